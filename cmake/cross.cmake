# Cross build for Linux on another processor with Debian's g++ for it, which
# brings its own linker and that processor's kernel UAPI headers: the
# processor, by Debian's name, is HELLO_PROCESSOR (each cross preset sets it),
# and all the rest comes from its row of arch/processors.json.
include(${CMAKE_CURRENT_LIST_DIR}/processors.cmake)
if(NOT HELLO_PROCESSOR IN_LIST hello_processors)
  list(JOIN hello_processors ", " known)
  message(FATAL_ERROR "cross.cmake needs -DHELLO_PROCESSOR=NAME, one of ${known}; "
    "not \"${HELLO_PROCESSOR}\"")
endif()
# The compiler checks' own projects read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HELLO_PROCESSOR HELLO_ROOTS)
hello_processor(${HELLO_PROCESSOR} triplet triplet)
hello_processor(${HELLO_PROCESSOR} CMAKE_SYSTEM_PROCESSOR system_processor)
hello_processor(${HELLO_PROCESSOR} CMAKE_CROSSCOMPILING_EMULATOR qemu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# Where the compiler is a later Debian's, in a root of the build's own: the
# one its host build made (HELLO_ROOTS), or this build's.
hello_processor(${HELLO_PROCESSOR} root root suite)
if(root)
  include(${CMAKE_CURRENT_LIST_DIR}/roots.cmake)
  if(NOT HELLO_ROOTS)
    set(HELLO_ROOTS ${CMAKE_BINARY_DIR}/roots CACHE PATH "Where the roots of the compilers are")
  endif()
  hello_root(${HELLO_PROCESSOR} ${HELLO_ROOTS} CMAKE_CXX_COMPILER why)
  if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "hello: no compiler for ${HELLO_PROCESSOR}: ${why}")
  endif()
endif()
