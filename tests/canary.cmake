# The suite's canary (canary.cpp): the program's entry point and exit around
# one instruction of what the processor's baseline lacks (its row's canary),
# built as the program is, so that the suite can show the row's qemu CPU
# model refusing it. Only when a suite asks for it: it is no part of the
# program.
hello_processor(${hello_arch} hello_canary canary insn)
if(hello_canary)
  # The lines of assembly as a C string, one statement a line.
  set(text "")
  foreach(line IN LISTS hello_canary)
    string(REPLACE "\\" "\\\\" line "${line}")
    string(REPLACE "\"" "\\\"" line "${line}")
    string(APPEND text "\"${line}\\n\\t\"\n")
  endforeach()
  file(CONFIGURE OUTPUT canary.inc CONTENT "${text}")
  add_executable(canary EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/canary.cpp)
  hello_like_the_program(canary)
  target_include_directories(canary PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endif()
