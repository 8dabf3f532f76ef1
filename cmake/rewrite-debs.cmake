# Run by cpack after it made a package (CPACK_POST_BUILD_SCRIPTS); it also
# adds the Multi-Arch field (below). cpack's
# Installed-Size adds up the sizes the file system gives every entry, 4 KiB
# for each directory on most, so that it is several times the truth and
# changes with the file system the package was staged on. This rebuilds the
# .deb with the size counted as dpkg-gencontrol counts it: each regular file
# in 1 KiB units, rounded up, and 1 KiB for every other entry. Its directories
# become 0755, as Debian wants, whatever umask they were staged under.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  find_program(dpkg_deb dpkg-deb)
  if(NOT dpkg_deb)
    message(WARNING "hello: dpkg-deb not found: ${package} keeps cpack's Installed-Size, "
      "which counts every directory at its size on this file system")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/deb-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${dpkg_deb}" --raw-extract "${package}" "${tree}"
    COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  set(kib 1) # the tree's top
  foreach(entry IN LISTS entries)
    string(FIND "${entry}/" "${tree}/DEBIAN/" at)
    if(at EQUAL 0) # the control files, which are not installed
      continue()
    endif()
    if(IS_SYMLINK "${entry}")
      math(EXPR kib "${kib} + 1")
    elseif(IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
      file(CHMOD "${entry}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control
    "${control}")
  # The program's interface is the same on every processor: a package of
  # another architecture satisfies a dependency on it. cpack has no setting
  # for this field.
  if(NOT control MATCHES "(^|\n)Multi-Arch: ")
    string(REGEX REPLACE "(^|\n)Architecture: ([^\n]*)\n"
      "\\1Architecture: \\2\nMulti-Arch: foreign\n" control "${control}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  # cpack's own choices: gzip, entries owned by root. dpkg-deb also takes its
  # times from SOURCE_DATE_EPOCH, set for cpack by package-contents.cmake.
  execute_process(COMMAND "${dpkg_deb}" --root-owner-group -Zgzip --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
