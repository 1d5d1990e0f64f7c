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

# quenta_add_vector_path_runs(TARGET): the whole test program again on each
# narrower vector path, forced with QUENTA_VECTOR_PATH (engine/vector_path.h),
# as one test each (TARGET.on_sse2, TARGET.on_avx2); the program's own cases
# run on the widest path the processor has. A path the processor lacks runs
# the widest it has instead.
set(QUENTA_FORCED_VECTOR_PATHS sse2 avx2)
function(quenta_add_vector_path_runs target)
  foreach(path IN LISTS QUENTA_FORCED_VECTOR_PATHS)
    add_test(NAME ${target}.on_${path} COMMAND ${target})
    set_tests_properties(${target}.on_${path} PROPERTIES ENVIRONMENT "QUENTA_VECTOR_PATH=${path}" TIMEOUT 300)
  endforeach()
endfunction()
