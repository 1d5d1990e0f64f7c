find_package(GTest REQUIRED)
include(GoogleTest)

# quenta_add_test(NAME SOURCES src... [LIBS lib...]): one GoogleTest binary, its cases in CTest.
function(quenta_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # The kit's test variant, with its switches (hostkit/CMakeLists.txt).
  set_target_properties(${name} PROPERTIES QUENTA_TEST_KIT ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
