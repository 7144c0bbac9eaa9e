# Cross build for 64-bit ARM Linux with Debian's cross toolchain (g++-aarch64-linux-gnu).
# The test programs run under user-mode emulation with the cross sysroot: CTest, test
# discovery and try_run all go through CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake/build-gtest-aarch64.sh      # GoogleTest for aarch64, once
#   cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(DBM_AARCH64_SYSROOT /usr/aarch64-linux-gnu)

# GoogleTest for aarch64 is built from Debian's sources into this prefix; the host's
# libgtest-dev is x86-64 only and must never be found here.
if(DEFINED ENV{DBM_AARCH64_DEPS})
    set(DBM_AARCH64_DEPS $ENV{DBM_AARCH64_DEPS})
else()
    get_filename_component(DBM_AARCH64_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-aarch64-deps/install
                           ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH ${DBM_AARCH64_SYSROOT} ${DBM_AARCH64_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;${DBM_AARCH64_SYSROOT})
