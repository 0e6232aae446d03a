# The table of accepted input files, compiled into the library vkx_known_inputs that the
# launcher links. VKMR_INPUTS chooses the table:
#   testbed  (default) test and demo builds: the testbed's synthetic files at their small sizes,
#            written at build time by testbed-gen.exe under Wine;
#   release  data/known-inputs.txt, which the maintainer fills in; refused while it holds an
#            unknown value or any row but the accepted ones.
# vkx_known_inputs_bench is the same library compiled from the testbed's table at realistic
# sizes, for the benchmarks (built only when something links it).
# Each table becomes known_inputs_table.inc through cmake/known_inputs_table.cmake.
set(VKMR_INPUTS testbed CACHE STRING "known-inputs table: testbed (tests and demos) or release")
set_property(CACHE VKMR_INPUTS PROPERTY STRINGS testbed release)

set(VKMR_KNOWN_TABLE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/known_inputs_table.cmake)
include(${VKMR_KNOWN_TABLE_SCRIPT})
set(VKMR_HAVE_TESTBED FALSE)
if(EXISTS ${CMAKE_SOURCE_DIR}/testbed/CMakeLists.txt)
  set(VKMR_HAVE_TESTBED TRUE)
endif()

# A static library `target` compiled from the table text `table` (a file, or the output of a
# custom command).
function(vkmr_known_inputs_library target table require_known)
  set(dir ${CMAKE_BINARY_DIR}/known_inputs/${target})
  add_custom_command(OUTPUT ${dir}/known_inputs_table.inc
    COMMAND ${CMAKE_COMMAND} -DTABLE=${table} -DOUT=${dir}/known_inputs_table.inc
            -DREQUIRE_KNOWN=${require_known} -P ${VKMR_KNOWN_TABLE_SCRIPT}
    DEPENDS ${table} ${VKMR_KNOWN_TABLE_SCRIPT}
    COMMENT "Compiling the known-inputs table ${table}"
    VERBATIM)
  add_library(${target} STATIC ${CMAKE_SOURCE_DIR}/src/common/known_inputs.cpp
                               ${dir}/known_inputs_table.inc)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src/common PRIVATE ${dir})
endfunction()

# The testbed's table text at the given sizes ("small" or "realistic"), written by its generator.
function(vkmr_testbed_table sizes out_var)
  set(dir ${CMAKE_BINARY_DIR}/known_inputs)
  set(args table testbed-${sizes}.txt)
  if(sizes STREQUAL "realistic")
    list(APPEND args --realistic)
  endif()
  # wine-run keeps Wine's background services off this command's output, so ninja is not held.
  add_custom_command(OUTPUT ${dir}/testbed-${sizes}.txt
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:testbed-gen> ${args}
    DEPENDS testbed-gen
    WORKING_DIRECTORY ${dir}
    COMMENT "Writing the testbed's known-inputs table (${sizes} sizes)"
    VERBATIM)
  file(MAKE_DIRECTORY ${dir})
  set(${out_var} ${dir}/testbed-${sizes}.txt PARENT_SCOPE)
endfunction()

if(VKMR_INPUTS STREQUAL "release")
  set(table ${CMAKE_SOURCE_DIR}/data/known-inputs.txt)
  vkmr_known_table(${table} ON inc)  # stops the configure while a value is unknown
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  vkmr_known_inputs_library(vkx_known_inputs ${table} ON)
elseif(VKMR_INPUTS STREQUAL "testbed")
  if(NOT VKMR_HAVE_TESTBED)
    message(FATAL_ERROR "VKMR_INPUTS=testbed needs the testbed folder; configure with -DVKMR_INPUTS=release")
  endif()
  vkmr_testbed_table(small table)
  vkmr_known_inputs_library(vkx_known_inputs ${table} OFF)
  # The tests compare the compiled-in table with the testbed's own.
  target_compile_definitions(vkx_known_inputs INTERFACE VKMR_INPUTS_TESTBED=1)
else()
  message(FATAL_ERROR "VKMR_INPUTS must be testbed or release, not ${VKMR_INPUTS}")
endif()

if(VKMR_HAVE_TESTBED)
  vkmr_testbed_table(realistic bench_table)
  vkmr_known_inputs_library(vkx_known_inputs_bench ${bench_table} OFF)
  set_target_properties(vkx_known_inputs_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
