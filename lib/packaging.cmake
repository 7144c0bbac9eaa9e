# Packaging of the library, included at the end of lib/CMakeLists.txt once the targets
# dbmod_objects and dbmod (libdbmod.so.0) exist: the static archive libdbmod.a made from the
# same objects, dbmod.pc for pkg-config, the install rules (cmake --install) and the example.
#
# The static archive holds one relocatable object: every object of libdbmod.so linked together
# (ld -r), then with every hidden symbol made local (objcopy --localize-hidden). The engine is
# compiled with -fvisibility=hidden and only the dbmod_ functions have default visibility, so
# a program that links libdbmod.a sees the dbmod_ names alone and may use any engine name for
# its own. Section groups are dissolved in that link (--force-group-allocation): a group whose
# key symbol has become local would otherwise still be merged with a program's group of the
# same name, and the linker could drop our copy of an inline function while our code calls it.
if(NOT TARGET dbmod)
    return()
endif()
# A freestanding tree (the Android link gate) has no C library to build programs against, and
# a tree that is not ELF (wasm32) has no objcopy for its objects: the shared library alone.
if(CMAKE_CXX_FLAGS MATCHES "-ffreestanding" OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
endif()

include(GNUInstallDirs)

# The library's version: the one libdbmod.so carries (its VERSION property), else the one its
# header declares.
get_target_property(DBMOD_PACKAGE_VERSION dbmod VERSION)
if(NOT DBMOD_PACKAGE_VERSION)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/dbmod.h dbmod_version_lines
         REGEX "^#define DBMOD_VERSION_(MAJOR|MINOR|PATCH) ")
    foreach(part MAJOR MINOR PATCH)
        string(REGEX REPLACE ".*DBMOD_VERSION_${part} ([0-9]+).*" "\\1" dbmod_${part}
               "${dbmod_version_lines}")
    endforeach()
    set(DBMOD_PACKAGE_VERSION ${dbmod_MAJOR}.${dbmod_MINOR}.${dbmod_PATCH})
endif()

# The object libraries that make up libdbmod.so: those it names as $<TARGET_OBJECTS:...> among
# its sources and those it links directly (whose objects CMake links in).
set(dbmod_object_libraries "")
get_target_property(dbmod_sources dbmod SOURCES)
foreach(source IN LISTS dbmod_sources)
    if(source MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
        list(APPEND dbmod_object_libraries ${CMAKE_MATCH_1})
    endif()
endforeach()
get_target_property(dbmod_links dbmod LINK_LIBRARIES)
foreach(link IN LISTS dbmod_links)
    if(TARGET ${link})
        get_target_property(link_type ${link} TYPE)
        if(link_type STREQUAL "OBJECT_LIBRARY")
            list(APPEND dbmod_object_libraries ${link})
        endif()
    endif()
endforeach()
list(REMOVE_DUPLICATES dbmod_object_libraries)
if(NOT dbmod_object_libraries)
    message(FATAL_ERROR "libdbmod.so is made of no object library: no static archive to make")
endif()
set(dbmod_objects_list "")
foreach(library IN LISTS dbmod_object_libraries)
    list(APPEND dbmod_objects_list $<TARGET_OBJECTS:${library}>)
endforeach()

# The relocatable link through the compiler driver, which knows the target's linker (the cross
# one in the aarch64 tree). lld has no --force-group-allocation: without it the groups stay,
# and configure says what that risks.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--force-group-allocation" DBMOD_HAVE_FORCE_GROUP_ALLOCATION)
set(dbmod_relocatable_flags -r -nostdlib)
if(DBMOD_HAVE_FORCE_GROUP_ALLOCATION)
    list(APPEND dbmod_relocatable_flags -Wl,--force-group-allocation)
else()
    message(WARNING
            "The linker (lld, or one that refuses --force-group-allocation) cannot dissolve the "
            "section groups of libdbmod.a's joined object. A program that links libdbmod.a and "
            "has its own copy of an inline function or template the library also uses may have "
            "the linker keep the program's copy and drop the library's, so the library could "
            "call code of the program's; prefer libdbmod.so, or GNU ld for the static archive.")
endif()
if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy not found: libdbmod.a cannot have its engine names localised")
endif()
# The joined object before localising is kept: the consumer test defines its names again.
set(DBMOD_JOINED_OBJECT ${CMAKE_CURRENT_BINARY_DIR}/dbmod_joined.o CACHE INTERNAL
    "The library's objects in one, engine names still global")
set(dbmod_joined ${DBMOD_JOINED_OBJECT})
set(dbmod_localised ${CMAKE_CURRENT_BINARY_DIR}/dbmod_static.o)
add_custom_command(
    OUTPUT ${dbmod_localised}
    COMMAND ${CMAKE_CXX_COMPILER} ${dbmod_relocatable_flags} -o ${dbmod_joined}
            ${dbmod_objects_list}
    COMMAND ${CMAKE_OBJCOPY} --localize-hidden ${dbmod_joined} ${dbmod_localised}
    DEPENDS ${dbmod_objects_list} ${dbmod_object_libraries}
    COMMENT "Joining the library's objects into dbmod_static.o, engine names local"
    COMMAND_EXPAND_LISTS VERBATIM)
add_library(dbmod_static STATIC ${dbmod_localised})
set_target_properties(dbmod_static PROPERTIES OUTPUT_NAME dbmod LINKER_LANGUAGE C)
target_include_directories(dbmod_static INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})

# dbmod.pc, relocatable: its prefix is found from where the file lies, so an install into any
# prefix (cmake --install --prefix DIR) works without a second configure.
file(RELATIVE_PATH dbmod_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" dbmod_pc_to_prefix "${dbmod_pc_to_prefix}")
set(DBMOD_PC_PREFIX "\${pcfiledir}/${dbmod_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/dbmod.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dbmod.pc @ONLY)

install(TARGETS dbmod dbmod_static
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/dbmod.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dbmod.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The example program in C, built in the tree against the shared library; the consumer test
# builds it once more against the installed files. It loads a file, so a library built
# without file loading has none.
if(DEFINED DBMOD_FILE_LOADING AND NOT DBMOD_FILE_LOADING)
    return()
endif()
enable_language(C)
add_executable(dbmod_example ${PROJECT_SOURCE_DIR}/examples/dbmod_example.c)
set_target_properties(dbmod_example PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                                               C_EXTENSIONS OFF)
target_include_directories(dbmod_example PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dbmod_example PRIVATE dbmod)
