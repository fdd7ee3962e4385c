# The render server program wln_server: start-up, transport binding and
# shutdown, the overload plug-in loader and the main loop.

# Built-in overload plug-ins and their configuration files.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(WLN_OVERLOAD_ARCH "x64")
else()
  set(WLN_OVERLOAD_ARCH "x86")
endif()
set(WLN_OVERLOAD_EXAMPLES_DIR "/opt/Quvera/kel/wln/examples/overload" CACHE PATH
    "Folder of the built-in overload plug-ins and their configuration files")
set(WLN_GOOGLEEARTH_PLUGIN
    "${WLN_OVERLOAD_EXAMPLES_DIR}/googleearth/${WLN_OVERLOAD_ARCH}/earth_shader_fix.so")
set(WLN_GOOGLEEARTH_CONFIG "${WLN_OVERLOAD_EXAMPLES_DIR}/googleearth/earth_shader_fix.cfg")
set(WLN_STEREO_PLUGIN "${WLN_OVERLOAD_EXAMPLES_DIR}/stereo/${WLN_OVERLOAD_ARCH}/stereo_split.so")
set(WLN_STEREO_CONFIG "${WLN_OVERLOAD_EXAMPLES_DIR}/stereo/stereo.cfg")

target_sources(wln_coding PRIVATE
  wlnModeFlags.cpp
  wlnDisplayListHooks.cpp
  wlnOverloadLoader.cpp
  wlnTransportBinding.cpp
  wlnServerMain.cpp)
set_source_files_properties(wlnOverloadLoader.cpp PROPERTIES COMPILE_DEFINITIONS
  "WLN_GOOGLEEARTH_PLUGIN=\"${WLN_GOOGLEEARTH_PLUGIN}\";WLN_GOOGLEEARTH_CONFIG=\"${WLN_GOOGLEEARTH_CONFIG}\";WLN_STEREO_PLUGIN=\"${WLN_STEREO_PLUGIN}\";WLN_STEREO_CONFIG=\"${WLN_STEREO_CONFIG}\"")
target_link_libraries(wln_coding PUBLIC wln_transport_framework)

# Plug-ins use the program's exported tables and flags.
add_executable(wln_server wlnServer.cpp)
target_link_libraries(wln_server PRIVATE wln_coding)
set_target_properties(wln_server PROPERTIES ENABLE_EXPORTS ON)
