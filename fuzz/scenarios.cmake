# The fuzz scenarios, oracles and seeds as a library: linked into the fuzz targets (fuzz/)
# and into the regression replay (tests/regressions/). Needs the host stand-in and the DBM
# writer: the targets host_standin and test_support when they exist, else their sources; and
# the C library's objects (dbmod_objects) for the library scenario.
function(dbm_fuzz_scenario_library name)
    set(dir ${PROJECT_SOURCE_DIR}/fuzz)
    add_library(${name} STATIC
        ${dir}/module_checks.cpp ${dir}/player_input.cpp ${dir}/seed_corpus.cpp
        ${dir}/loader_scenario.cpp ${dir}/plugin_scenario.cpp ${dir}/player_scenario.cpp
        ${dir}/library_scenario.cpp)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(TARGET host_standin)
        target_link_libraries(${name} PUBLIC host_standin)
    else()
        file(GLOB standin_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/standin/*.cpp)
        target_sources(${name} PRIVATE ${standin_sources})
    endif()
    if(TARGET test_support)
        target_link_libraries(${name} PUBLIC test_support)
    else()
        file(GLOB writer_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
        target_sources(${name} PRIVATE ${writer_sources})
    endif()
    target_link_libraries(${name} PUBLIC dbmod_objects dbmengine)
endfunction()
