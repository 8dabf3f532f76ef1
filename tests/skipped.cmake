# Run by ctest after the tests (CTestCustom.cmake): lists the cases that
# skipped, and why. Prints nothing when none did. ctest shows only what this
# writes to standard output, which message() does not use.
if(NOT EXISTS "${log}")
  return()
endif()
file(STRINGS "${log}" cases)
list(SORT cases)
list(LENGTH cases count)
set(text "hello: ${count} test cases skipped, so the suite did not check these here:")
foreach(entry IN LISTS cases)
  string(APPEND text "\n  ${entry}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${text}")
