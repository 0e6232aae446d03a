# The check of the known-inputs table, as a release configure runs it: the good table passes,
# every way a maintainer's table can differ from the accepted rows stops it with its reason.
#   cmake -DSCRIPT=<cmake/known_inputs_table.cmake> -DTABLE_TXT=<data/known-inputs.txt> -DWORK=<dir> -P known_inputs_table_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SCRIPT})  # VKMR_KNOWN_FILES, VKMR_KNOWN_OTHERS, VKMR_KNOWN_OTHER_VERSION
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

string(REPEAT "a" 64 sha)
set(good "")
foreach(f IN LISTS VKMR_KNOWN_FILES)
  string(APPEND good "file ${f} 1234 ${sha}\n")
endforeach()
set(other_rows "other libsre 4.89 ${sha}\nother libsail 4.89 ${sha}\nother libadec 4.89 ${sha}\n")

# Runs the table script on `text` and checks the outcome: an empty `expect` means it must pass,
# anything else is a part of the error it must stop with.
function(check name text require expect)
  file(WRITE ${WORK}/${name}.txt "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${WORK}/${name}.txt -DOUT=${WORK}/${name}.inc
                          -DREQUIRE_KNOWN=${require} -P ${SCRIPT}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  string(REPLACE "\n" " " err "${err}")
  string(REGEX REPLACE " +" " " err "${err}")
  if(expect STREQUAL "")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${name}: refused: ${err}")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "${name}: accepted, expected: ${expect}")
  else()
    string(FIND "${err}" "${expect}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: refused for another reason: ${err} (expected: ${expect})")
    endif()
  endif()
endfunction()

check(good "${good}${other_rows}" ON "")
file(STRINGS ${WORK}/good.inc others REGEX "^VKX_OTHER")
list(LENGTH others count)
if(NOT count EQUAL 3)
  message(SEND_ERROR "good: ${count} other-version rows compiled, expected 3")
endif()

# The other-version rows: exactly libsre, libsail and libadec, each once, of 4.89.
check(other_module "${good}${other_rows}other libpamf 4.89 ${sha}\n" ON "only libsre, libsail, libadec have other-version rows, not libpamf")
check(other_prx_name "${good}other libsre.prx 4.89 ${sha}\nother libsail 4.89 ${sha}\nother libadec 4.89 ${sha}\n" ON "not libsre.prx")
check(other_twice "${good}${other_rows}other libsail 4.89 ${sha}\n" ON "a second other-version row for libsail")
check(other_missing "${good}other libsre 4.89 ${sha}\nother libsail 4.89 ${sha}\n" ON "no other-version row for libadec")
check(other_none "${good}" ON "no other-version row for libsre, libsail, libadec")
check(other_version "${good}other libsre 4.89 ${sha}\nother libsail 4.90 ${sha}\nother libadec 4.89 ${sha}\n" ON "the other version is 4.89, not 4.90")
check(other_digest "${good}other libsre 4.89 ${sha}\nother libsail 4.89 ABC\nother libadec 4.89 ${sha}\n" ON "64 lower-case hex digits")
# The file rows: each accepted file once, nothing else.
check(file_missing "file EBOOT.elf 1 ${sha}\n${other_rows}" ON "no row for")
check(file_twice "${good}file flashMP3.pic 1 ${sha}\n${other_rows}" ON "a second row for flashMP3.pic")
check(file_unknown_name "${good}file libfoo.prx 1 ${sha}\n${other_rows}" ON "not one of the accepted files: libfoo.prx")
# Unknown values: refused only by a release build.
string(REPLACE "1234 ${sha}" "unknown unknown" unknown_values "${good}")
check(unknown_for_tests "${unknown_values}${other_rows}" OFF "")
check(unknown_for_release "${unknown_values}${other_rows}" ON "still unknown")

# The table in the sources: right in form, not yet filled in.
file(READ ${TABLE_TXT} shipped)
check(shipped "${shipped}" OFF "")
check(shipped_release "${shipped}" ON "still unknown")
