# Fault sweeps through the plugin's exports (faults_tests) and the valgrind memcheck runs
# (label memcheck). Included by tests/CMakeLists.txt.
if(TARGET digibooster_plugin AND TARGET host_standin AND TARGET test_support)
    dbm_test_area(faults test_support host_standin dbm_host_services ${CMAKE_DL_LIBS})
    target_sources(faults_tests PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/faults/allocation_interposer.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/faults/stream_run.cpp)
    # The interposed allocator must stay a plain call to the real one, and it runs before the
    # sanitizer runtime is ready, so it is not instrumented.
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/faults/allocation_interposer.cpp
                                PROPERTIES COMPILE_OPTIONS "-fno-builtin;-fno-sanitize=all")
    # The plugin, loaded with dlopen, finds the program's allocator before the C library's.
    target_link_options(faults_tests PRIVATE
        -Wl,--export-dynamic-symbol=malloc -Wl,--export-dynamic-symbol=calloc
        -Wl,--export-dynamic-symbol=realloc -Wl,--export-dynamic-symbol=free)
    target_compile_definitions(faults_tests PRIVATE
                               DBM_PLUGIN_PATH="$<TARGET_FILE:digibooster_plugin>")
    add_dependencies(faults_tests digibooster_plugin)
endif()

# valgrind memcheck over the programs that drive the plugin, on the plain native build only
# (the sanitizers and valgrind exclude each other). The programs are looked up once the whole
# tests directory is read, since other areas define theirs after this file is included.
function(dbm_add_memcheck_tests)
    find_program(DBM_VALGRIND valgrind)
    if(NOT DBM_VALGRIND)
        message(WARNING "valgrind not found: the memcheck tests are not run")
        return()
    endif()
    foreach(program plugin_tests regressions_tests faults_tests)
        if(TARGET ${program})
            add_test(NAME memcheck.${program}
                     COMMAND ${DBM_VALGRIND} --tool=memcheck --error-exitcode=99
                             --leak-check=full --errors-for-leak-kinds=definite,indirect
                             --show-leak-kinds=definite,indirect
                             $<TARGET_FILE:${program}>
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            set_tests_properties(memcheck.${program} PROPERTIES LABELS memcheck TIMEOUT 1500)
        endif()
    endforeach()
endfunction()
if(NOT DBM_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
    cmake_language(DEFER CALL dbm_add_memcheck_tests)
endif()
