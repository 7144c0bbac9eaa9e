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
