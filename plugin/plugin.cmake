# digibooster.oxp: the plugin's exports over the engine (see plugin/*.cpp).
# The file is loaded by a host that offers nothing but the C library, so the link drops the
# compiler's default libraries (libstdc++, libm, libgcc_s) and exports only the seven entry
# points listed in exports.map. The host services and the loading from a host file in plugin/
# come in through their own object libraries, so they are taken out of the plugin's own sources.
file(GLOB DBM_PLUGIN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/plugin/*.cpp)
get_target_property(DBM_HOST_SERVICES_SOURCES dbm_host_services SOURCES)
get_target_property(DBM_MODULE_FILE_SOURCES dbm_module_file SOURCES)
list(REMOVE_ITEM DBM_PLUGIN_SOURCES ${DBM_HOST_SERVICES_SOURCES} ${DBM_MODULE_FILE_SOURCES})
set(DBM_PLUGIN_EXPORTS ${PROJECT_SOURCE_DIR}/plugin/exports.map)

add_library(digibooster_plugin MODULE ${DBM_PLUGIN_SOURCES}
    $<TARGET_OBJECTS:dbm_base> $<TARGET_OBJECTS:dbm_module> $<TARGET_OBJECTS:dbm_nodes>
    $<TARGET_OBJECTS:dbm_player> $<TARGET_OBJECTS:dbm_host_services>
    $<TARGET_OBJECTS:dbm_module_file>)
target_include_directories(digibooster_plugin PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(digibooster_plugin PRIVATE ${DBM_ENGINE_FLAGS})
set_target_properties(digibooster_plugin PROPERTIES
    OUTPUT_NAME digibooster
    PREFIX ""
    SUFFIX ".oxp"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${DBM_PLUGIN_EXPORTS})
target_link_options(digibooster_plugin PRIVATE
    -Wl,--version-script=${DBM_PLUGIN_EXPORTS} -Wl,--exclude-libs,ALL
    -Wl,--undefined=DbmVersionTag)
if(NOT DBM_SANITIZE)
    # -z defs turns any reference outside the C library into a link error. The sanitized
    # plugin needs the sanitizer runtime instead and is loaded only by sanitized programs.
    target_link_options(digibooster_plugin PRIVATE -nodefaultlibs -Wl,-z,defs)
    target_link_libraries(digibooster_plugin PRIVATE c)
endif()
