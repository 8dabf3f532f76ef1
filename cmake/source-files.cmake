# What the source is, whatever a user made beside it: read by configure for
# the source date and by cpack for the source archive.

# hello_git_tree(<out> <source_dir>): the git command where <source_dir> is
# the top of a git work tree that git will read, else "". A tree unpacked
# inside some other repository is not that repository's commit; git refusing
# the tree (another user's clone: "dubious ownership") is not read either,
# and <out>_refused then holds what git said.
function(hello_git_tree out source_dir)
  set(${out} "" PARENT_SCOPE)
  set(${out}_refused "" PARENT_SCOPE)
  find_program(git git NO_CACHE)
  if(NOT git)
    return()
  endif()
  execute_process(COMMAND "${git}" -C "${source_dir}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
    ERROR_VARIABLE refused)
  if(failed)
    set(${out}_refused "${refused}" PARENT_SCOPE)
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source_dir}" source_dir)
  if(top STREQUAL source_dir)
    set(${out} "${git}" PARENT_SCOPE)
  endif()
endfunction()

# hello_source_files(<out> <source_dir> <binary_dir>): the source files, as
# absolute paths. In a git work tree that git reads, the files git tracks
# that are there. Elsewhere every regular file less git's own and what builds
# made: each CMake build tree inside the tree (a directory holding a
# CMakeCache.txt, whatever its name, and <binary_dir>, which may not hold one
# yet) and the files those trees installed into it (DESTDIR, as their
# install_manifest*.txt list them). A tree copied without its git files, or a
# tarball that `git archive` did not write, has no list of its files: what
# a user put there besides goes in too.
function(hello_source_files out source_dir binary_dir)
  file(REAL_PATH "${source_dir}" source_dir)
  hello_git_tree(git "${source_dir}")
  set(files "")
  if(git)
    execute_process(COMMAND "${git}" -C "${source_dir}" -c core.quotepath=off ls-files
      OUTPUT_VARIABLE tracked RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "hello: git ls-files failed in ${source_dir}")
    endif()
    string(REGEX REPLACE "\n$" "" tracked "${tracked}")
    string(REPLACE "\n" ";" tracked "${tracked}")
    foreach(file IN LISTS tracked)
      # A tracked file removed from the tree is not in the source either.
      if(EXISTS "${source_dir}/${file}" AND NOT IS_DIRECTORY "${source_dir}/${file}")
        list(APPEND files "${source_dir}/${file}")
      endif()
    endforeach()
    set(${out} "${files}" PARENT_SCOPE)
    return()
  endif()
  file(GLOB_RECURSE all LIST_DIRECTORIES false "${source_dir}/*")
  set(trees "")
  if(EXISTS "${binary_dir}")
    file(REAL_PATH "${binary_dir}" binary_dir)
    list(APPEND trees "${binary_dir}")
  endif()
  list(APPEND trees "${source_dir}/.git")
  foreach(file IN LISTS all)
    if(file MATCHES "/CMakeCache\\.txt$")
      cmake_path(GET file PARENT_PATH tree)
      list(APPEND trees "${tree}")
    endif()
  endforeach()
  # A manifest names each file as installed under the prefix, without DESTDIR:
  # a file in the tree whose path ends so is an install's.
  set(installed "")
  foreach(tree IN LISTS trees)
    file(GLOB manifests "${tree}/install_manifest*.txt")
    foreach(manifest IN LISTS manifests)
      file(STRINGS "${manifest}" lines)
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" line "${line}")
        list(APPEND installed "${line}")
      endforeach()
    endforeach()
  endforeach()
  list(JOIN installed "|" installed)
  foreach(file IN LISTS all)
    set(made OFF)
    foreach(tree IN LISTS trees)
      string(FIND "${file}" "${tree}/" at)
      if(at EQUAL 0)
        set(made ON)
        break()
      endif()
    endforeach()
    if(NOT made AND NOT (installed AND file MATCHES "(${installed})$"))
      list(APPEND files "${file}")
    endif()
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
