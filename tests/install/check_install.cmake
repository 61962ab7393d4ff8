# Installs the build into a fresh prefix and runs the installed programs from there, as someone who
# installed them would: zel-runner in both ways on the example test card (the same bytes both ways),
# and the composition's licence listing. Run by CTest (tests/CMakeLists.txt) with BUILD_DIR, PREFIX and
# EXAMPLES set.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

function(run_installed)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY "${PREFIX}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nexit ${rc}\n${out}${err}")
  endif()
  set(installed_output "${out}" PARENT_SCOPE)
endfunction()

foreach(way child in-process)
  set(options --quiet)
  if(way STREQUAL "in-process")
    list(APPEND options --in-process)
  endif()
  run_installed("${PREFIX}/bin/zel-runner" warp ${options} --mesh "${EXAMPLES}/fisheye.data"
                "${EXAMPLES}/test-card.png" "${PREFIX}/warped-${way}.png")
endforeach()
file(SHA256 "${PREFIX}/warped-child.png" child)
file(SHA256 "${PREFIX}/warped-in-process.png" inProcess)
if(NOT child STREQUAL inProcess)
  message(FATAL_ERROR "the installed zel-runner warps differently in its two ways")
endif()

run_installed("${PREFIX}/bin/Fisheye.Orvane" --zel-licenses)
if(NOT installed_output MATCHES "\n=== ")
  message(FATAL_ERROR "--zel-licenses listed no licence from the install tree:\n${installed_output}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
