# Helpers that keep each directory's CMakeLists.txt to a line or two.

# Warnings as errors on our own code only.
function(zel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

# zel_add_library(<name> [SHARED|STATIC] DIRS <dir>... [DEPS <target>...] [PRIVATE_DEPS <target>...])
# Sources are every *.c / *.cc in the listed directories (not recursive); directories with headers only
# give a header-only (interface) library. A missing directory, or one with neither sources nor headers,
# stops the configuration: a mistyped path would otherwise give a library that quietly holds nothing.
# Headers in a directory's internal/ subdirectory belong to the library itself (see below).
function(zel_add_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC" "" "DIRS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIRS)
    message(FATAL_ERROR "zel_add_library(${name}): no DIRS given")
  endif()
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "zel_add_library(${name}): no directory ${dir}")
    endif()
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/*.c)
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
    if(NOT found AND NOT headers)
      message(FATAL_ERROR "zel_add_library(${name}): no source or header in ${dir}")
    endif()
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
  if(ARG_SHARED)
    # Installed side by side in lib/: each finds the others it needs beside itself (a run path is
    # not inherited by the libraries an executable loads).
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  set(internal_dirs)
  foreach(dir IN LISTS ARG_DIRS)
    target_include_directories(${name} PUBLIC ${dir})
    if(IS_DIRECTORY ${dir}/internal)
      list(APPEND internal_dirs ${dir}/internal)
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # What the library's units share among themselves lives in internal/ beside them: seen by the library,
  # and through <name>_internal by the library's own tests, not by its dependants.
  if(internal_dirs)
    target_include_directories(${name} PRIVATE ${internal_dirs})
    add_library(${name}_internal INTERFACE)
    target_include_directories(${name}_internal INTERFACE ${internal_dirs})
    target_link_libraries(${name}_internal INTERFACE ${name})
  endif()
endfunction()

# zel_sanitizer_suppressions(<executable>): in a sanitizer build, compiles the suppressions of
# cmake/ZelSanitizerSuppressions.cc into the executable (nothing otherwise).
function(zel_sanitizer_suppressions exe)
  if(ZEL_SANITIZE)
    target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/ZelSanitizerSuppressions.cc)
  endif()
endfunction()

# zel_add_tests(<dir> DEPS <target>...): one GoogleTest executable per test_*.cc in <dir>.
# Each test is labelled with its directory so that `ctest -L <label>` picks a suite. Every test runs
# with Mesa's rasteriser limited to ZEL_TEST_LP_NUM_THREADS threads (CTest runs test processes side by
# side, one per core). Every executable carries the sanitizer suppressions (zel_sanitizer_suppressions).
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
    zel_sanitizer_suppressions(${exe})
    set(properties LABELS ${label})
    if(NOT ZEL_TEST_LP_NUM_THREADS STREQUAL "")
      list(APPEND properties ENVIRONMENT "LP_NUM_THREADS=${ZEL_TEST_LP_NUM_THREADS}")
    endif()
    gtest_discover_tests(${exe} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# zel_embed_glsl(<target> DIR <dir> FUNCTION <name>): compiles the text of every .glsl file in <dir> into
# <target> at build time, as a table of ZelGlslLibraryFile (ZelGlslLibrary.h) returned by the C++
# function <name>. Adding, removing or changing a file regenerates the table; nothing is read from disk
# at run time.
set(ZEL_GLSL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZelGlslEmbed.cmake)
function(zel_embed_glsl target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "" ${ARGN})
  if(NOT IS_DIRECTORY ${ARG_DIR})
    message(FATAL_ERROR "zel_embed_glsl(${target}): no directory ${ARG_DIR}")
  endif()
  file(GLOB files CONFIGURE_DEPENDS ${ARG_DIR}/*.glsl)
  if(NOT files)
    message(FATAL_ERROR "zel_embed_glsl(${target}): no .glsl file in ${ARG_DIR}")
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION}.cc)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DDIR=${ARG_DIR} -DOUTPUT=${output} -DFUNCTION=${ARG_FUNCTION}
            -P ${ZEL_GLSL_EMBED_SCRIPT}
    DEPENDS ${files} ${ZEL_GLSL_EMBED_SCRIPT}
    COMMENT "Embedding the GLSL files of ${ARG_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
