# The render server program and its overload plug-in loader.

# Test overload plug-ins: A and B wrap the same slot; "noentry" lacks the entry.
foreach(tag A B noentry)
  add_library(wln_test_overload_${tag} MODULE server_test_overload.cpp)
  target_link_libraries(wln_test_overload_${tag} PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(wln_test_overload_${tag} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  if(tag STREQUAL "noentry")
    target_compile_definitions(wln_test_overload_${tag} PRIVATE WLN_TEST_NO_ENTRY)
  else()
    target_compile_definitions(wln_test_overload_${tag} PRIVATE WLN_TEST_TAG="${tag}")
  endif()
endforeach()

# A server transport plug-in with a factory and no release function.
add_library(wln_test_half_transport MODULE server_test_half_transport.cpp)
target_link_libraries(wln_test_half_transport PRIVATE wln_transport_framework)
set_target_properties(wln_test_half_transport PROPERTIES CXX_VISIBILITY_PRESET hidden)

set(WLN_TEST_OVERLOAD_DEFS
  WLN_TEST_OVERLOAD_A="$<TARGET_FILE:wln_test_overload_A>"
  WLN_TEST_OVERLOAD_B="$<TARGET_FILE:wln_test_overload_B>"
  WLN_TEST_OVERLOAD_NOENTRY="$<TARGET_FILE:wln_test_overload_noentry>")

wln_add_gtest(wln_overload_loader_test
  SOURCES overload_loader_test.cpp
  LIBS wln_coding wln_testing
  LABELS wln)
add_dependencies(wln_overload_loader_test wln_test_overload_A wln_test_overload_B
                 wln_test_overload_noentry)
target_compile_definitions(wln_overload_loader_test PRIVATE ${WLN_TEST_OVERLOAD_DEFS})

# The program as the tests run it: its fixed files lie under "wlnroot" in its
# working directory, so that every test gives it a temporary root.
add_executable(wln_server_testroot ${CMAKE_CURRENT_SOURCE_DIR}/../wlnServer.cpp)
target_link_libraries(wln_server_testroot PRIVATE wln_coding)
target_compile_definitions(wln_server_testroot PRIVATE WLN_INSTALL_ROOT="wlnroot")
set_target_properties(wln_server_testroot PROPERTIES ENABLE_EXPORTS ON)

find_library(WLN_TEST_MESA_GL NAMES libGL.so.1 GL)
if(WLN_TEST_MESA_GL AND TARGET GL_PXS_test AND TARGET wln_test_srv_script)
  wln_add_gtest(wln_server_test
    SOURCES server_test.cpp
    LIBS wln_test_transport wln_stream_testing wln_testing
    LABELS wln
    TIMEOUT 300)
  add_dependencies(wln_server_test wln_server_testroot wln_test_srv_script wln_test_half_transport
                   wln_test_overload_A wln_test_overload_B wln_test_overload_noentry GL_PXS_test)
  set(emulator "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
  endif()
  target_compile_definitions(wln_server_test PRIVATE ${WLN_TEST_OVERLOAD_DEFS}
    WLN_TEST_SERVER="$<TARGET_FILE:wln_server_testroot>"
    WLN_TEST_EMULATOR="${emulator}"
    WLN_TEST_SRV_SCRIPT="$<TARGET_FILE:wln_test_srv_script>"
    WLN_TEST_HALF_TRANSPORT="$<TARGET_FILE:wln_test_half_transport>"
    WLN_TEST_PXS_LIBRARY="$<TARGET_FILE:GL_PXS_test>"
    WLN_TEST_MESA_GL="${WLN_TEST_MESA_GL}")
endif()
