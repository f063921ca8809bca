# Helpers every layer uses, so warnings, include paths and test discovery are the same everywhere.

set(QF_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# qf_add_layer(NAME <folder name> SOURCES ... DEPS ...)
# Builds the static library qf_<name> from the folder's sources; its tests (*_test.cpp)
# are listed with TESTS and become one test program per layer; TEST_PROPERTIES are added to each
# of its tests (a RESOURCE_LOCK, say).
function(qf_add_layer)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;TESTS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  set(target qf_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QF_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(QF_BUILD_TESTS AND ARG_TESTS)
    set(test_target ${target}_tests)
    add_executable(${test_target} ${ARG_TESTS})
    target_compile_options(${test_target} PRIVATE ${QF_WARNINGS})
    target_link_libraries(${test_target} PRIVATE ${target} ${ARG_TEST_DEPS} qf_test_main GTest::gmock)
    gtest_discover_tests(${test_target}
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QF_TEST_ROOT=${PROJECT_SOURCE_DIR}" ${ARG_TEST_PROPERTIES})
  endif()
endfunction()
