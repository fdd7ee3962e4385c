# Test support: GoogleTest from the system, or from its packaged sources for the
# 32-bit build (Debian ships the sources in /usr/src/googletest).
option(WLN_GTEST_FROM_SOURCE "Build GoogleTest from /usr/src/googletest" OFF)
option(WLN_BUILD_TESTS "Build the tests" ON)
# A build whose test run selects labels (ctest -L/-LE) need not build the test
# programs that run would leave out: such a program stays out of "all" and
# registers no tests. Regular expressions as ctest takes them; empty selects all.
set(WLN_TEST_LABELS "" CACHE STRING "Build only the test programs with a label matching this")
set(WLN_TEST_LABELS_EXCLUDE "" CACHE STRING "Build no test program with a label matching this")
# Optimisation and debug flags for the test programs' own sources and the
# fixtures of testing/, after the build type's: the code under test keeps the
# build type's flags, while the tests, which mostly set up and wait, compile in
# a fraction of the time (for example "-O0;-g1"). Empty: the build type's.
set(WLN_TEST_CODE_FLAGS "" CACHE STRING "Compile flags of the test programs and fixtures")

if(WLN_BUILD_TESTS)
  enable_testing()
  if(WLN_GTEST_FROM_SOURCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

# wln_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [TIMEOUT <seconds>] [TEST_PREFIX <prefix>])
# One GoogleTest program; every test case becomes a ctest test with the labels
# and a timeout (60 s unless given), named behind the prefix when one is given.
function(wln_add_gtest name)
  if(NOT WLN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;TEST_PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  set(selected TRUE)
  if(NOT WLN_TEST_LABELS STREQUAL "")
    set(selected FALSE)
    foreach(label ${ARG_LABELS})
      if(label MATCHES "${WLN_TEST_LABELS}")
        set(selected TRUE)
      endif()
    endforeach()
  endif()
  if(NOT WLN_TEST_LABELS_EXCLUDE STREQUAL "")
    foreach(label ${ARG_LABELS})
      if(label MATCHES "${WLN_TEST_LABELS_EXCLUDE}")
        set(selected FALSE)
      endif()
    endforeach()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${WLN_TEST_CODE_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} wln_test_session GTest::gtest_main GTest::gtest Threads::Threads)
  if(NOT selected)
    # Still a target, so that the caller's further settings for it apply.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${ARG_TEST_PREFIX}"
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  # The discovery passes only the first of several labels on; the full list is
  # set once the discovered tests exist.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()
