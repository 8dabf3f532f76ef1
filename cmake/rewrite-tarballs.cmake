# Run by cpack after it made a package (CPACK_POST_BUILD_SCRIPTS). cpack 3.25's
# archives record the building user's uid, gid and names, and the modes the
# umask left on the staged files, so that a normal user's .tar.gz differs
# from root's. This rewrites each .tar.gz with GNU tar: owner 0:0 with no
# names, every entry rw-r--r-- or, where anything may execute it, rwxr-xr-x,
# in name order, every time the source date, and gzip without name or time.
#
# The source archive (package_source) also gets, in cmake/source-revision.txt,
# the commit and its time that `git archive` would write there, where the
# tree is that commit's: HEAD is the commit configure saw and no tracked file
# differs from it. Otherwise the file keeps what the tree holds.
find_program(tar tar)
find_program(gzip gzip)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  if(NOT tar OR NOT gzip)
    message(WARNING "hello: tar or gzip not found: ${package} keeps the owners and modes "
      "of the user who built it")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/archive-tree")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND "${tar}" -xzf "${package}" -C "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  # CPACK_INSTALLED_DIRECTORIES is set for the source archive alone.
  set(revision_file "${tree}/${CPACK_PACKAGE_FILE_NAME}/cmake/source-revision.txt")
  if(CPACK_INSTALLED_DIRECTORIES AND EXISTS "${revision_file}"
      AND CPACK_HELLO_SOURCE_REVISION MATCHES "^[0-9a-f]+$")
    file(STRINGS "${revision_file}" archived LIMIT_COUNT 1)
    find_program(git git)
    if(NOT archived MATCHES "^[0-9a-f]+$" AND git)
      execute_process(COMMAND "${git}" -C "${CPACK_HELLO_SOURCE_DIR}" log -1 --format=%H:%ct HEAD
        OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(time "")
      if(head MATCHES "^([0-9a-f]+):([0-9]+)$")
        set(head "${CMAKE_MATCH_1}")
        set(time "${CMAKE_MATCH_2}")
      endif()
      execute_process(COMMAND "${git}" -C "${CPACK_HELLO_SOURCE_DIR}" diff --quiet HEAD --
        RESULT_VARIABLE changed OUTPUT_QUIET ERROR_QUIET)
      if(head STREQUAL CPACK_HELLO_SOURCE_REVISION AND changed EQUAL 0)
        file(WRITE "${revision_file}" "${head}\n${time}\n")
      else()
        message(STATUS "hello: ${package} names no commit in cmake/source-revision.txt: "
          "the tree is not commit ${CPACK_HELLO_SOURCE_REVISION} as configure saw it")
      endif()
    endif()
  endif()

  file(GLOB top RELATIVE "${tree}" "${tree}/*")
  list(SORT top)
  set(unpacked "${CPACK_TOPLEVEL_DIRECTORY}/archive.tar")
  execute_process(COMMAND "${tar}" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
      --mode=u=rwX,go=rX "--mtime=@${CPACK_HELLO_SOURCE_DATE_EPOCH}" -C "${tree}"
      -cf "${unpacked}" ${top}
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${gzip}" -9 --no-name --stdout "${unpacked}" OUTPUT_FILE "${package}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}" "${unpacked}")
endforeach()
