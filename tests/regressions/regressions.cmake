# The fuzz regression fixtures and the seed corpus replayed through the fuzz scenarios
# (regressions_tests). Included by tests/CMakeLists.txt.
if(TARGET digibooster_plugin AND TARGET host_standin AND TARGET test_support)
    include(${PROJECT_SOURCE_DIR}/fuzz/scenarios.cmake)
    dbm_fuzz_scenario_library(fuzz_scenarios)
    dbm_test_area(regressions fuzz_scenarios ${CMAKE_DL_LIBS})
    target_compile_definitions(regressions_tests PRIVATE
        DBM_PLUGIN_PATH="$<TARGET_FILE:digibooster_plugin>"
        DBM_FUZZ_REGRESSIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz_regressions")
    add_dependencies(regressions_tests digibooster_plugin)
endif()

# The fuzz entry points and the seed writer are also compiled by the ordinary compilers, so
# that they stay free of warnings and in the compilation database the linters read.
if(TARGET fuzz_scenarios)
    add_library(fuzz_entry_points OBJECT ${PROJECT_SOURCE_DIR}/fuzz/loader_fuzzer.cpp
                ${PROJECT_SOURCE_DIR}/fuzz/plugin_fuzzer.cpp
                ${PROJECT_SOURCE_DIR}/fuzz/player_fuzzer.cpp
                ${PROJECT_SOURCE_DIR}/fuzz/library_fuzzer.cpp)
    target_link_libraries(fuzz_entry_points PRIVATE fuzz_scenarios)
    add_executable(dbm_fuzz_seeds ${PROJECT_SOURCE_DIR}/fuzz/write_seeds.cpp)
    target_link_libraries(dbm_fuzz_seeds PRIVATE fuzz_scenarios)
endif()
