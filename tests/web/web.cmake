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

# The player page (web/index.html): its output worklet's queue in node, and the page used as a
# person uses it in headless Chromium. The Chromium run leaves its screenshot in
# this tree (web-player.png, the README's docs/web-player.png). No native code takes part, so
# the sanitized tree leaves them out.
if(NOT DBM_SANITIZE)
    add_executable(page_heavy_module ${CMAKE_CURRENT_LIST_DIR}/page_heavy_module.cpp)
    target_link_libraries(page_heavy_module PRIVATE test_support)
    add_test(NAME Web.PageHeavyModule COMMAND page_heavy_module ${DBM_WEB_FIXTURES}/heavy.dbm)
    set_tests_properties(Web.PageHeavyModule PROPERTIES LABELS web FIXTURES_REQUIRED web_fixtures
                         FIXTURES_SETUP page_heavy_module)
    dbm_web_test(PageWorklet node page_worklet_test.mjs)
    dbm_web_test(Page node,chromium page_test.mjs)
    set_property(TEST Web.Page APPEND PROPERTY ENVIRONMENT
                 DBM_PAGE_SCREENSHOT=${CMAKE_CURRENT_BINARY_DIR}/web-player.png)
    set_property(TEST Web.Page APPEND PROPERTY FIXTURES_REQUIRED page_heavy_module)
    # The same test in headless Firefox is run by hand (DBM_PAGE_BROWSER=firefox, see the
    # README): in about one run in three a call into the page gets no answer, so it is not
    # part of make test.
endif()
