# dv_test(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable; its cases are registered with CTest one by one.
# A case that runs away ends as a failure after five minutes instead of
# holding up the whole run.  A program whose name holds "benchmark" prints
# figures: it carries the CTest label "benchmark" and is left out of the
# sanitizer configuration, where its figures would mean nothing.
# The test framework and the JSON header are precompiled once and shared by
# every test program.
function(dv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  set(labels "")
  if(name MATCHES "benchmark")
    if(DV_SANITIZE)
      return()
    endif()
    set(labels benchmark)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  dv_test_flags(${name})
  if(DV_PCH)
    target_link_libraries(${name} PRIVATE dv_test_pch)
    target_precompile_headers(${name} REUSE_FROM dv_test_pch)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${PROJECT_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 LABELS "${labels}")
endfunction()

# The compile settings every test program shares (the shared precompiled
# header must be built with the same ones).
function(dv_test_flags target)
  target_compile_definitions(${target} PRIVATE DV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" DV_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# dv_test_pch_target(): the object library that holds the precompiled test
# framework and JSON header.
function(dv_test_pch_target)
  if(NOT DV_PCH)
    return()
  endif()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(dv_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/pch.cpp)
  target_link_libraries(dv_test_pch PUBLIC GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
  dv_test_flags(dv_test_pch)
  target_precompile_headers(dv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
endfunction()

# dv_check_system_links()
# No library of a system folder links the simulated PC, directly or through
# another library: only the executables under programs/ link a backend.
function(dv_check_system_links)
  set(offences "")
  foreach(folder hw ctlr ata sata upgrade enumerate)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      set(todo ${t})
      set(seen "")
      while(todo)
        list(POP_FRONT todo cur)
        if(cur IN_LIST seen OR NOT TARGET ${cur})
          continue()
        endif()
        list(APPEND seen ${cur})
        get_target_property(aliased ${cur} ALIASED_TARGET)
        if(aliased)
          set(cur ${aliased})
        endif()
        if(cur STREQUAL "sim")
          list(APPEND offences "${folder}/${t}")
          break()
        endif()
        foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
          get_target_property(deps ${cur} ${prop})
          if(deps)
            list(APPEND todo ${deps})
          endif()
        endforeach()
      endwhile()
    endforeach()
  endforeach()
  if(offences)
    list(JOIN offences ", " offences)
    message(FATAL_ERROR "system libraries that link the simulated PC: ${offences}")
  endif()
endfunction()
