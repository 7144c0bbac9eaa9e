# The WebAssembly library and the web player, tested in node and in headless Chromium (label
# web). The built site comes from the WebAssembly tree (`make web`, in DBM_WEB_BUILD); the
# fixtures are the golden modules and the demo with the native library's renders of them,
# written by write_web_fixtures. Without node, Chromium or the wasm build the tests say they are skipped
# (exit 77), and fail when CI is set.
set(DBM_WEB_BUILD ${PROJECT_SOURCE_DIR}/build-wasm CACHE PATH
    "The WebAssembly build tree whose web/ the web tests load")
add_executable(write_web_fixtures ${CMAKE_CURRENT_LIST_DIR}/write_web_fixtures.cpp)
target_include_directories(write_web_fixtures PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(write_web_fixtures PRIVATE test_support dbmod)

set(DBM_WEB_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/web-fixtures)
add_test(NAME Web.Fixtures COMMAND write_web_fixtures ${DBM_WEB_FIXTURES}
                                   ${PROJECT_SOURCE_DIR}/examples/demo.dbm)
set_tests_properties(Web.Fixtures PROPERTIES LABELS web FIXTURES_SETUP web_fixtures)

# dbm_web_test(NAME NEEDS SCRIPT ARGS...): node runs tests/web/SCRIPT ARGS... on the site and
# the fixtures;
# NEEDS is what run_web_test.sh checks for (node, chromium).
function(dbm_web_test name needs script)
    add_test(NAME Web.${name}
             COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run_web_test.sh ${needs}
                     ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script} ${ARGN} ${DBM_WEB_BUILD}/site
                     ${DBM_WEB_FIXTURES})
    set_tests_properties(Web.${name} PROPERTIES
        LABELS web FIXTURES_REQUIRED web_fixtures SKIP_RETURN_CODE 77 TIMEOUT 600
        ENVIRONMENT DBM_WEB_RUNNER_MODULES=${DBM_WEB_BUILD}/runner/node_modules)
    # Chromium is started by one browser test at a time, so that none waits on a busy machine.
    if(needs MATCHES chromium)
        set_tests_properties(Web.${name} PROPERTIES RESOURCE_LOCK web_chromium)
    endif()
endfunction()

dbm_web_test(LibraryNode node library_test.mjs node)
dbm_web_test(LibraryBrowser node,chromium library_test.mjs browser)
dbm_web_test(Worklet node,chromium worklet_test.mjs)
