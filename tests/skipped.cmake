# Run by ctest after the tests (CTestCustom.cmake): lists the cases that
# skipped, and why, one line each. Prints nothing when none did. ctest shows
# only what this writes to standard output, which message() does not use; a
# failure here fails the test run.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${log}")
  return()
endif()
file(READ "${log}" text)
# Each line of the log is one case, whatever its reason says: the characters
# that CMake's lists give a meaning (";" splits, "[" and "]" group, "\"
# escapes) stand aside as control characters while the lines are a list.
string(ASCII 1 backslash)
string(ASCII 2 semicolon)
string(ASCII 3 open)
string(ASCII 4 close)
string(REPLACE "\\" "${backslash}" text "${text}")
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "[" "${open}" text "${text}")
string(REPLACE "]" "${close}" text "${text}")
string(REPLACE "\n" ";" cases "${text}")
list(FILTER cases EXCLUDE REGEX "^[ \t\r]*$")
list(SORT cases)
list(LENGTH cases count)
if(count EQUAL 0)
  return()
endif()

# Whatever a normal user is refused here (root's alone, or not permitted),
# root may well be allowed.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(for_root 0)
set(lines "")
foreach(entry IN LISTS cases)
  string(APPEND lines "\n  ${entry}")
  if(NOT uid STREQUAL "0" AND entry MATCHES "needs root|as root|Operation not permitted|Permission denied")
    math(EXPR for_root "${for_root} + 1")
  endif()
endforeach()
string(REPLACE "${backslash}" "\\" lines "${lines}")
string(REPLACE "${semicolon}" ";" lines "${lines}")
string(REPLACE "${open}" "[" lines "${lines}")
string(REPLACE "${close}" "]" lines "${lines}")

if(count EQUAL 1)
  set(text "hello: 1 test case skipped, so the suite did not check it here:")
else()
  set(text "hello: ${count} test cases skipped, so the suite did not check these here:")
endif()
string(APPEND text "${lines}")
# And how many skipped for each reason, so that no count need be written down.
set(reasons "")
foreach(entry IN LISTS cases)
  string(REGEX MATCH "^[^:]*: (.*)" reason "${entry}")
  set(reason "${CMAKE_MATCH_1}")
  string(MD5 key "${reason}")
  if(NOT DEFINED count_${key})
    set(count_${key} 0)
    list(APPEND reasons "${reason}")
  endif()
  math(EXPR count_${key} "${count_${key}} + 1")
endforeach()
string(APPEND text "\nhello: the reasons, each with how many cases it kept from running:")
foreach(reason IN LISTS reasons)
  string(MD5 key "${reason}")
  string(APPEND text "\n  ${count_${key}}: ${reason}")
endforeach()
if(for_root EQUAL 1 AND count EQUAL 1)
  string(APPEND text "\nhello: a normal user may not run it here: run as root to include it")
elseif(for_root EQUAL count)
  string(APPEND text "\nhello: a normal user may not run these here: run as root to include them")
elseif(for_root GREATER 0)
  string(APPEND text "\nhello: a normal user may not run ${for_root} of these here: "
    "run as root to include them")
endif()
string(REPLACE "${backslash}" "\\" text "${text}")
string(REPLACE "${semicolon}" ";" text "${text}")
string(REPLACE "${open}" "[" text "${text}")
string(REPLACE "${close}" "]" text "${text}")
# Written, not passed as an argument: a long list (a normal user's may pass
# 100 KB) is more than one argument may hold. A write that fails is an error
# of file(), and fails the run.
file(APPEND /dev/stdout "${text}\n")
