# The library as it is shipped (label lib): the exports and needs of libdbmod.so and
# libdbmod.a, the example on the demo module, and a consumer built against the installed
# header and dbmod.pc alone. Included by tests/CMakeLists.txt; lib/packaging.cmake makes the
# targets (none in a tree without a C library to build programs against).
if(NOT TARGET dbmod_static OR NOT TARGET dbmod_example)
    return()
endif()
if(NOT Python3_Interpreter_FOUND)
    message(WARNING "python3 not found: the library's package tests are not run")
    return()
endif()
set(package_dir ${CMAKE_CURRENT_SOURCE_DIR}/package)


# Plain trees only: a sanitized library needs the sanitizer runtime and exports its hooks.
if(NOT DBM_SANITIZE)
    add_test(NAME LibraryPackage.Exports
             COMMAND ${Python3_EXECUTABLE} ${package_dir}/check_library.py
                     --shared $<TARGET_FILE:dbmod> --static $<TARGET_FILE:dbmod_static>
                     --nm ${CMAKE_NM} --readelf ${CMAKE_READELF})
    set_tests_properties(LibraryPackage.Exports PROPERTIES LABELS lib)
endif()

add_test(NAME LibraryPackage.Example
         COMMAND ${Python3_EXECUTABLE} ${package_dir}/run_example.py
                 --emulator "${DBM_TEST_EMULATOR}" $<TARGET_FILE:dbmod_example>
                 ${PROJECT_SOURCE_DIR}/examples/demo.dbm
                 ${CMAKE_CURRENT_BINARY_DIR}/dbmod_example.wav)
set_tests_properties(LibraryPackage.Example PROPERTIES LABELS lib)
add_dependencies(tsan_programs dbmod_example)

# The library's C tests (tests/lib, one program lib_NAME per test lib.NAME): the consumer test
# builds each again from its C sources and definitions against the installed files, with the
# archives of the C++ fixture writer; and they are the ThreadSanitizer pass's tests (make
# test-tsan runs the labels lib and tsan).
set(DBMOD_CONSUMER_PROGRAMS "")
set(lib_tests "")
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/lib/CMakeLists.txt)
    get_property(lib_tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/lib PROPERTY TESTS)
endif()
foreach(test IN LISTS lib_tests)
    string(REGEX REPLACE "^lib\\." "lib_" program ${test})
    if(NOT TARGET ${program})
        continue()
    endif()
    add_dependencies(tsan_programs ${program})
    get_target_property(sources ${program} SOURCES)
    get_target_property(definitions ${program} COMPILE_DEFINITIONS)
    set(items "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.c$")
            list(APPEND items ${source})
        endif()
    endforeach()
    if(definitions)
        foreach(definition IN LISTS definitions)
            list(APPEND items "-D${definition}")
        endforeach()
    endif()
    foreach(archive lib_fixtures test_support)
        if(TARGET ${archive})
            list(APPEND items $<TARGET_FILE:${archive}>)
        endif()
    endforeach()
    list(JOIN items "," items)
    list(APPEND DBMOD_CONSUMER_PROGRAMS "${program}=${items}")
endforeach()

# The consumer compiles with the tree's sanitizer options, which its programs then need.
set(consumer_flags "")
if(DBM_SANITIZE STREQUAL "thread")
    set(consumer_flags "-fsanitize=thread")
elseif(DBM_SANITIZE)
    set(consumer_flags "-fsanitize=address,undefined -fno-sanitize-recover=all")
endif()
if(NOT DBM_SANITIZE STREQUAL "thread")
    add_test(NAME LibraryPackage.Consumer
             COMMAND ${CMAKE_COMMAND} -E env NM=${CMAKE_NM}
                     bash ${package_dir}/consumer_test.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_CURRENT_BINARY_DIR}/consumer ${CMAKE_C_COMPILER}
                     ${CMAKE_CXX_COMPILER} "${DBM_TEST_EMULATOR}" "${consumer_flags}"
                     ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/examples/demo.dbm
                     ${DBMOD_JOINED_OBJECT}
                     ${DBMOD_CONSUMER_PROGRAMS})
    set_tests_properties(LibraryPackage.Consumer PROPERTIES LABELS lib)
endif()
