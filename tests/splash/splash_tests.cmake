# Tests of splash, included by splash/CMakeLists.txt (not by the 32-bit tree).
enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(splash_test_defs
  SPLASH_EXE="${splash_exe}"
  SPLASH_PICTURE_DIR="${picture_dir}"
  SPLASH_SOURCE_DIR="${splash_top}"
  SPLASH_SCREEN_PNG="${splash_screen_png}")

find_library(UNICORN_LIB unicorn REQUIRED)
add_executable(splash_emulator_test
  ${splash_tests}/real_mode_machine.cpp
  ${splash_tests}/splash_files.cpp
  ${splash_tests}/splash_run.cpp
  ${splash_tests}/splash_show_test.cpp
  ${splash_tests}/splash_hook_test.cpp)
target_link_libraries(splash_emulator_test PRIVATE splash_picture_lib ${UNICORN_LIB} GTest::gtest_main)
target_compile_definitions(splash_emulator_test PRIVATE ${splash_test_defs})
add_dependencies(splash_emulator_test splash)
gtest_discover_tests(splash_emulator_test DISCOVERY_MODE PRE_TEST)

add_executable(splash_file_test
  ${splash_tests}/splash_files.cpp
  ${splash_tests}/real_mode_machine.cpp
  ${splash_tests}/splash_layout_test.cpp
  ${splash_tests}/splash_picture_test.cpp)
target_link_libraries(splash_file_test PRIVATE splash_picture_lib ${UNICORN_LIB} GTest::gtest_main)
target_compile_definitions(splash_file_test PRIVATE ${splash_test_defs}
  SPLASH_PICTURE_TOOL="$<TARGET_FILE:splash_picture>")
add_dependencies(splash_file_test splash splash_screen splash_picture)
gtest_discover_tests(splash_file_test DISCOVERY_MODE PRE_TEST)

# The DOS side of the DOSBox test.
set(splcheck_com ${CMAKE_CURRENT_BINARY_DIR}/SPLCHECK.COM)
add_custom_command(
  OUTPUT ${splcheck_com}
  COMMAND ${NASM} -f bin -w+all -o ${splcheck_com} ${splash_tests}/splash_check.asm
  DEPENDS ${splash_tests}/splash_check.asm
  COMMENT "Assembling SPLCHECK.COM")
add_custom_target(splcheck ALL DEPENDS ${splcheck_com})

add_executable(splash_dosbox_test
  ${splash_tests}/dosbox_run.cpp
  ${splash_tests}/splash_files.cpp
  ${splash_tests}/real_mode_machine.cpp
  ${splash_tests}/splash_dosbox_test.cpp)
target_link_libraries(splash_dosbox_test PRIVATE splash_picture_lib ${UNICORN_LIB} GTest::gtest_main)
target_compile_definitions(splash_dosbox_test PRIVATE ${splash_test_defs} SPLCHECK_COM="${splcheck_com}")
add_dependencies(splash_dosbox_test splash splcheck)
gtest_discover_tests(splash_dosbox_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
