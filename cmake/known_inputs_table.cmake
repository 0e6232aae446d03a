# The known-inputs table: a text file that lists the accepted input files by size and SHA-256.
# One row a line; "#" starts a comment that runs to the end of the line; blank lines are skipped;
# fields are separated by spaces or tabs.
#
#   file  <name>   <size>    <sha256>   an accepted file: its size in bytes (decimal) and its
#                                       SHA-256 as 64 lower-case hex digits
#   other <module> <version> <sha256>   a module's decryption from another system software
#                                       version (base name without ".prx", version like 4.89)
#
# "unknown" stands for a size or digest that has not been filled in yet. Every file of
# VKMR_KNOWN_FILES must have exactly one "file" row, and every module of VKMR_KNOWN_OTHERS exactly
# one "other" row, of version VKMR_KNOWN_OTHER_VERSION; no other rows are allowed.
#
# Included, this defines vkmr_known_table(). Run as a script it turns a table into the
# known_inputs_table.inc that src/common/known_inputs.cpp includes:
#   cmake -DTABLE=<table.txt> -DOUT=<known_inputs_table.inc> [-DREQUIRE_KNOWN=ON] -P known_inputs_table.cmake
# The output is rewritten only when its content changes.
cmake_policy(VERSION 3.25)

set(VKMR_KNOWN_MODULES
  libsre libsail libpamf libdmux libdmuxpamf libadec libvpost libatrac3plus libatxdec libat3dec
  libspurs_jq)
set(VKMR_KNOWN_FILES EBOOT.elf flashATRAC.pic flashMP3.pic)
# The modules whose decryption from the other system software version is recognised.
set(VKMR_KNOWN_OTHERS libsre libsail libadec)
set(VKMR_KNOWN_OTHER_VERSION 4.89)
foreach(m IN LISTS VKMR_KNOWN_MODULES)
  list(APPEND VKMR_KNOWN_FILES ${m}.prx)
endforeach()

# Reads and checks `table`; stores the .inc text in `out_var`. Stops with an error naming the
# line for a malformed table, and for any unknown value when `require_known` is true.
function(vkmr_known_table table require_known out_var)
  if(NOT EXISTS "${table}")
    message(FATAL_ERROR "known-inputs table not found: ${table}")
  endif()
  file(READ "${table}" text)
  string(REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  # CMake lists would split or merge lines at these; no valid row holds them.
  if(text MATCHES "[][;\\\"]")
    message(FATAL_ERROR "${table}: a row holds one of the characters ; [ ] \\ \" (only comments may)")
  endif()
  string(REPLACE "\n" ";" lines "${text}")

  set(inc "// Made from ${table} by known_inputs_table.cmake: edit the table, not this file.\n")
  set(seen "")
  set(seen_others "")
  set(unknown "")
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 4)
      message(FATAL_ERROR "${table}:${n}: expected four fields (file <name> <size> <sha256> or other <module> <version> <sha256>): ${line}")
    endif()
    list(GET fields 0 kind)
    list(GET fields 1 name)
    list(GET fields 2 third)
    list(GET fields 3 sha)

    string(LENGTH "${sha}" sha_len)
    if(sha STREQUAL "unknown")
      list(APPEND unknown ${n})
      set(sha_c "unknown")
    elseif(sha_len EQUAL 64 AND sha MATCHES "^[0-9a-f]+$")
      set(sha_c "${sha}")
    else()
      message(FATAL_ERROR "${table}:${n}: the SHA-256 must be 64 lower-case hex digits or unknown: ${sha}")
    endif()

    if(kind STREQUAL "file")
      if(NOT name IN_LIST VKMR_KNOWN_FILES)
        message(FATAL_ERROR "${table}:${n}: not one of the accepted files: ${name}")
      endif()
      if(name IN_LIST seen)
        message(FATAL_ERROR "${table}:${n}: a second row for ${name}")
      endif()
      list(APPEND seen ${name})
      string(LENGTH "${third}" size_len)
      if(third STREQUAL "unknown")
        list(APPEND unknown ${n})
        set(size_c 0)
      elseif(third MATCHES "^[0-9]+$" AND size_len LESS_EQUAL 19)
        set(size_c "${third}")
      else()
        message(FATAL_ERROR "${table}:${n}: the size must be a decimal byte count or unknown: ${third}")
      endif()
      string(APPEND inc "VKX_FILE(\"${name}\", ${size_c}ull, \"${sha_c}\")\n")
    elseif(kind STREQUAL "other")
      if(NOT name IN_LIST VKMR_KNOWN_OTHERS)
        string(REPLACE ";" ", " allowed "${VKMR_KNOWN_OTHERS}")
        message(FATAL_ERROR "${table}:${n}: only ${allowed} have other-version rows, not ${name}")
      endif()
      if(name IN_LIST seen_others)
        message(FATAL_ERROR "${table}:${n}: a second other-version row for ${name}")
      endif()
      list(APPEND seen_others ${name})
      if(NOT third STREQUAL VKMR_KNOWN_OTHER_VERSION)
        message(FATAL_ERROR "${table}:${n}: the other version is ${VKMR_KNOWN_OTHER_VERSION}, not ${third}")
      endif()
      string(APPEND inc "VKX_OTHER(\"${name}\", \"${third}\", \"${sha_c}\")\n")
    else()
      message(FATAL_ERROR "${table}:${n}: a row begins with file or other, not ${kind}")
    endif()
  endforeach()

  set(missing ${VKMR_KNOWN_FILES})
  list(REMOVE_ITEM missing ${seen})
  if(missing)
    string(REPLACE ";" ", " missing "${missing}")
    message(FATAL_ERROR "${table}: no row for ${missing}")
  endif()
  set(missing ${VKMR_KNOWN_OTHERS})
  list(REMOVE_ITEM missing ${seen_others})
  if(missing)
    string(REPLACE ";" ", " missing "${missing}")
    message(FATAL_ERROR "${table}: no other-version row for ${missing}")
  endif()
  if(unknown AND require_known)
    list(REMOVE_DUPLICATES unknown)
    string(REPLACE ";" ", " unknown "${unknown}")
    message(FATAL_ERROR "${table}: sizes or digests are still unknown on lines ${unknown}. A release "
      "build needs every value, filled in by a maintainer from verified reference dumps.")
  endif()
  set(${out_var} "${inc}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT TABLE OR NOT OUT)
    message(FATAL_ERROR "usage: cmake -DTABLE=<table.txt> -DOUT=<file.inc> [-DREQUIRE_KNOWN=ON] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT DEFINED REQUIRE_KNOWN)
    set(REQUIRE_KNOWN OFF)
  endif()
  vkmr_known_table("${TABLE}" ${REQUIRE_KNOWN} inc)
  file(WRITE "${OUT}.tmp" "${inc}")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
endif()
