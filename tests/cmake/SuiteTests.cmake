# ws_discover_tests(target [DISCOVERY_TIMEOUT s] [TEST_FILTER filter] [PROPERTIES name value ...])
#
# Registers a GoogleTest program's tests with CTest, taking the arguments of
# gtest_discover_tests. By default each test is a CTest test of its own, run
# in a process of its own. With WEBSERVICES_TESTS_PER_SUITE on (the sanitizer
# builds of scripts/test.sh), each test suite is one CTest test and its tests
# run in one process (a large suite in parts of a dozen): under the
# sanitizers, starting a process and setting up TLS and the seeded peer again
# costs more than most tests themselves, and every program passes with its
# tests in any order (--gtest_shuffle) anyway. A part's time-out is its
# tests' time-out times their number (at most an hour); a skipped test inside
# a part counts as passed.
option(WEBSERVICES_TESTS_PER_SUITE "Run each GoogleTest suite in one process instead of each test" OFF)
set(WS_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SuiteTestsAdd.cmake)

function(ws_discover_tests target)
  if(NOT WEBSERVICES_TESTS_PER_SUITE)
    gtest_discover_tests(${target} ${ARGN})
    return()
  endif()
  cmake_parse_arguments(arg "" "DISCOVERY_TIMEOUT;TEST_FILTER" "PROPERTIES" ${ARGN})
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 30)
  endif()
  # A program may be registered more than once, with different filters.
  get_property(count GLOBAL PROPERTY WS_SUITE_TESTS_${target})
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY WS_SUITE_TESTS_${target} ${count})
  set(prefix "${target}/")
  if(count GREATER 1)
    set(prefix "${target}#${count}/")
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${count}.cmake")
  # Read when CTest runs: the program lists its tests then.
  file(GENERATE OUTPUT "${ctest_file}" CONTENT "set(ws_exe [==[$<TARGET_FILE:${target}>]==])
set(ws_prefix [==[${prefix}]==])
set(ws_filter [==[${arg_TEST_FILTER}]==])
set(ws_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ws_discovery_timeout ${arg_DISCOVERY_TIMEOUT})
set(ws_properties [==[${arg_PROPERTIES}]==])
include([==[${WS_SUITE_TESTS_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${ctest_file}")
endfunction()
