# A processor whose cross compiler Debian 12 lacks has it from a root of a
# later Debian release that the build makes for itself, under ROOTS (its row's
# "root" says which release and packages):
#   hello_root(NAME ROOTS COMPILER WHY)  makes NAME's root once, ROOTS/SUITE,
#     and sets COMPILER to a program that runs the root's compiler, or to ""
#     and WHY to what stopped it; ROOTS/DEBUGGER runs the root's debugger,
#     where the row names one.
# ROOTS/SUITE.versions is the root's record: the request (suite, packages,
# mirror, and the record's own form) on its first line, then every package in
# it with its version, architecture and the SHA-256 of its .deb, as Debian's
# archive gave them the day it was made; ROOTS/SUITE.files says which package
# holds each file (cmake/root-record.sh). The archive keeps only a
# suite's newest versions, so the record is what a rebuild elsewhere needs to
# give the same bytes; a root whose request is unchanged is not made again.
# mmdebstrap only downloads the packages and unpacks them (no maintainer
# script runs), which needs no root; the compiler then runs in the root
# through a user namespace (cmake/in-root.sh).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/processors.cmake)

function(hello_root name roots out why)
  set(${out} "" PARENT_SCOPE)
  hello_processor(${name} suite root suite)
  hello_processor(${name} packages root packages)
  hello_processor(${name} compiler root compiler)
  hello_processor(${name} triplet triplet)
  set(mirror "$ENV{HELLO_DEBIAN_MIRROR}")
  if(NOT mirror)
    set(mirror http://deb.debian.org/debian)
  endif()
  find_program(mmdebstrap mmdebstrap NO_CACHE)
  if(NOT mmdebstrap)
    set(${why} "no mmdebstrap, which makes its root of Debian ${suite} (apt-get install mmdebstrap)"
      PARENT_SCOPE)
    return()
  endif()
  # As in-root.sh enters it: root in a mount namespace, anyone else in a
  # user namespace too.
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(user --map-root-user)
  if(uid STREQUAL "0")
    set(user "")
  endif()
  execute_process(COMMAND unshare ${user} --mount true
    RESULT_VARIABLE failed ERROR_VARIABLE error OUTPUT_QUIET)
  if(failed)
    string(STRIP "${error}" error)
    string(CONCAT text "this user may not make the namespace in which its compiler runs in its "
      "root of Debian ${suite} (unshare ${user} --mount: ${error})")
    set(${why} "${text}" PARENT_SCOPE)
    return()
  endif()
  list(JOIN packages "," include)
  set(request "${suite} ${include} ${mirror} sha256,files")
  set(root ${roots}/${suite})
  set(record ${roots}/${suite}.versions)
  set(made "")
  if(EXISTS ${record})
    file(STRINGS ${record} made LIMIT_COUNT 1)
  endif()
  if(NOT made STREQUAL request)
    message(STATUS "hello: making ${name}'s root of Debian ${suite} in ${root}")
    file(REMOVE_RECURSE ${root} ${record} ${roots}/${suite}.files)
    file(MAKE_DIRECTORY ${roots})
    # The hook runs while the downloaded packages are still there.
    execute_process(COMMAND ${mmdebstrap} --quiet --variant=extract --mode=chrootless
        --include=${include}
        "--extract-hook=sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/root-record.sh \"$1\" ${record}.new ${roots}/${suite}.files"
        ${suite} ${root} ${mirror}
      RESULT_VARIABLE failed ERROR_VARIABLE error OUTPUT_QUIET)
    if(failed)
      file(REMOVE_RECURSE ${root} ${record}.new ${roots}/${suite}.files)
      string(REGEX MATCHALL "E: [^\n]*" error "${error}")
      list(JOIN error "; " error)
      set(${why} "its root of Debian ${suite} could not be made from ${mirror} (mmdebstrap: ${error})"
        PARENT_SCOPE)
      return()
    endif()
    file(STRINGS ${record}.new versions)
    list(SORT versions)
    list(JOIN versions "\n" versions)
    file(WRITE ${record} "${request}\n${versions}\n")
    file(REMOVE ${record}.new)
  endif()
  # The source tree, the build tree that holds the roots and CMake's modules
  # (its compiler checks compile one of its files) are the only places the
  # compiler reads or writes, seen at their own paths.
  get_filename_component(build ${roots} DIRECTORY)
  get_filename_component(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR} DIRECTORY)
  set(program ${roots}/${triplet}-g++)
  # A make rule it writes (-MF) names the root's headers by their paths there.
  file(CONFIGURE OUTPUT ${program} @ONLY CONTENT [[#!/bin/sh
sh "@source@/cmake/in-root.sh" "@root@" "@source@" "@build@" "@CMAKE_ROOT@" -- /usr/bin/@compiler@ "$@" ||
  exit
while [ $# -gt 1 ]; do
  [ "$1" != -MF ] || exec sh "@source@/cmake/root-depfile.sh" "@root@" "$2" "@source@" "@build@" "@CMAKE_ROOT@"
  shift
done
]])
  file(CHMOD ${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  # Its debugger, where this Debian's knows nothing of the processor, reaches
  # the emulator's stub in the temporary directory as well.
  hello_processor(${name} debugger root debugger)
  if(debugger)
    file(CONFIGURE OUTPUT ${roots}/${debugger} @ONLY CONTENT [[#!/bin/sh
exec sh "@source@/cmake/in-root.sh" "@root@" "@source@" "@build@" "${TMPDIR:-/tmp}" -- /usr/bin/@debugger@ "$@"
]])
    file(CHMOD ${roots}/${debugger} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()
