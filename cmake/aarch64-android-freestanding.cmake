# The Android link gate: Debian's clang and lld targeting aarch64-linux-android24 without the
# NDK. The sysroot is one of our own that holds nothing but the stub usr/lib/libc.so
# (cmake/android-stub-libc.c), so the sources see only the compiler's freestanding headers
# (the host's /usr/include never leaks in), and the plugin is linked -nostdlib against the
# stub with -z defs: any undefined symbol other than the allowed C functions fails the link.
# The result cannot run here. cmake/android-link-gate.sh builds the stub, configures this
# tree and checks the plugin file. For a real device use the NDK's own toolchain file.
#
# DBM_ANDROID_SYSROOT: the stub sysroot (set by the gate script).
set(CMAKE_SYSTEM_NAME Linux) # not Android: CMake's Android platform insists on an NDK
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(DBM_ANDROID_TARGET aarch64-linux-android24)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${DBM_ANDROID_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${DBM_ANDROID_TARGET})

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DBM_ANDROID_SYSROOT)
if(DEFINED DBM_ANDROID_SYSROOT)
    set(CMAKE_SYSROOT ${DBM_ANDROID_SYSROOT})
    # Every link ends with the stub C library; an explicit -lc finds the stub too.
    set(CMAKE_CXX_STANDARD_LIBRARIES "-L${DBM_ANDROID_SYSROOT}/usr/lib -lc")
    set(CMAKE_C_STANDARD_LIBRARIES "-L${DBM_ANDROID_SYSROOT}/usr/lib -lc")
endif()

# Nothing can be linked into an executable without crt files, so the compiler checks build
# static libraries only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# clang turns the stack protector on by default for Android, and it would need
# __stack_chk_fail from the C library; the hosted builds go without it too.
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fno-stack-protector")
set(CMAKE_CXX_FLAGS_INIT "-ffreestanding -fno-stack-protector -DDBM_FREESTANDING")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,-z,defs")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,-z,defs")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,-z,defs")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
