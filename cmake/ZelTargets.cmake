# Helpers that keep each directory's CMakeLists.txt to a line or two.

# Warnings as errors on our own code only.
function(zel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

# zel_add_library(<name> [SHARED|STATIC] DIRS <dir>... [DEPS <target>...] [PRIVATE_DEPS <target>...])
# Sources are every *.c / *.cc in the listed directories (not recursive).
function(zel_add_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC" "" "DIRS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  endif()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    foreach(dir IN LISTS ARG_DIRS)
      target_include_directories(${name} INTERFACE ${dir})
    endforeach()
    return()
  endif()
  add_library(${name} ${kind} ${sources})
  zel_warnings(${name})
  foreach(dir IN LISTS ARG_DIRS)
    target_include_directories(${name} PUBLIC ${dir})
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zel_add_tests(<dir> DEPS <target>...): one GoogleTest executable per test_*.cc in <dir>.
# Each test is labelled with its directory so that `ctest -L <label>` picks a suite. Every test runs
# with Mesa's rasteriser limited to ZEL_TEST_LP_NUM_THREADS threads (CTest runs test processes side by
# side, one per core) and with the ThreadSanitizer suppressions of tests/tsan.supp.
function(zel_add_tests dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/test_*.cc)
  string(REPLACE "/" "_" label ${dir})
  string(REPLACE "." "_" label ${label})
  foreach(src IN LISTS found)
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${label}_${stem})
    add_executable(${exe} ${src})
    zel_warnings(${exe})
    target_link_libraries(${exe} PRIVATE zel_test_support ${ARG_DEPS} GTest::gtest_main GTest::gmock)
    set(properties LABELS ${label}
        ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=string_append::suppressions=${ZEL_TSAN_SUPPRESSIONS}")
    if(NOT ZEL_TEST_LP_NUM_THREADS STREQUAL "")
      list(APPEND properties ENVIRONMENT "LP_NUM_THREADS=${ZEL_TEST_LP_NUM_THREADS}")
    endif()
    gtest_discover_tests(${exe} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
