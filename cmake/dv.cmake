# dv_test(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable; its cases are registered with CTest one by one.
# A case that runs away ends as a failure after five minutes instead of
# holding up the whole run.
function(dv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE DV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" DV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${PROJECT_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
