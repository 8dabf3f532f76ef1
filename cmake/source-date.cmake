# The one instant that every artefact carries (the image's times, the
# packages' file times, the changelog's date), fixed at configure so that the
# bytes depend on the source alone, and said once:
#   SOURCE_DATE_EPOCH when set;
#   else the commit time of HEAD, where the source directory is the top of a
#     git work tree that git will read;
#   else the newest modification time of the source files, which is what
#     `git archive` stamps every file with, so that a tarball of a commit
#     gives the same date as its clone.
# Sets HELLO_SOURCE_DATE_EPOCH (seconds), HELLO_SOURCE_DATE (ISO 8601, UTC)
# and HELLO_SOURCE_DATE_RFC5322 (the same instant as Debian's changelog writes it).
#
# And the commit the source is, HELLO_SOURCE_REVISION, whatever the date came
# from: HEAD's where the source directory is the top of a git work tree; else
# the one `git archive` wrote into cmake/source-revision.txt (export-subst, see
# .gitattributes), so that a tarball of a commit names it as its clone does;
# else empty.
block(SCOPE_FOR VARIABLES PROPAGATE HELLO_SOURCE_DATE_EPOCH HELLO_SOURCE_DATE
  HELLO_SOURCE_DATE_RFC5322 HELLO_SOURCE_REVISION)
set(hello_source_dir "${PROJECT_SOURCE_DIR}")
file(REAL_PATH "${hello_source_dir}" hello_source_dir)

unset(HELLO_SOURCE_DATE_EPOCH)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "hello: SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a count "
      "of seconds since 1970-01-01 UTC: set it to one, or unset it")
  endif()
  set(HELLO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(hello_source_date_from "SOURCE_DATE_EPOCH")
endif()

set(HELLO_SOURCE_REVISION "")
find_program(HELLO_GIT git NO_CACHE)
if(HELLO_GIT)
  # A tree unpacked inside some other repository is not that repository's
  # commit; git refusing the tree (another user's clone: "dubious ownership")
  # fails here and falls through.
  execute_process(COMMAND "${HELLO_GIT}" -C "${hello_source_dir}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
    ERROR_VARIABLE refused)
  # What git said when it refused a work tree, and the command it offers.
  if(failed AND refused MATCHES "(fatal: detected dubious ownership[^\n]*)")
    set(hello_git_refused "${CMAKE_MATCH_1}")
    if(refused MATCHES "(git config --global --add safe\\.directory [^\n]*)")
      set(hello_git_allow "${CMAKE_MATCH_1}")
    else()
      set(hello_git_allow "git config --global --add safe.directory ${hello_source_dir}")
    endif()
  endif()
  if(NOT failed AND NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT failed AND top STREQUAL hello_source_dir)
    execute_process(COMMAND "${HELLO_GIT}" -C "${hello_source_dir}" log -1 --format=%ct:%H HEAD
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND commit MATCHES "^([0-9]+):([0-9a-f]+)$")
      set(HELLO_SOURCE_REVISION "${CMAKE_MATCH_2}")
      if(NOT DEFINED HELLO_SOURCE_DATE_EPOCH)
        set(HELLO_SOURCE_DATE_EPOCH "${CMAKE_MATCH_1}")
        set(hello_source_date_from "the commit time of HEAD")
      endif()
      # A new commit or another checkout moves the date and the commit: configure again then.
      execute_process(COMMAND "${HELLO_GIT}" -C "${hello_source_dir}" rev-parse
        --path-format=absolute --git-path HEAD
        OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND "${HELLO_GIT}" -C "${hello_source_dir}" symbolic-ref -q HEAD
        OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT branch STREQUAL "")
        execute_process(COMMAND "${HELLO_GIT}" -C "${hello_source_dir}" rev-parse
          --path-format=absolute --git-path "${branch}"
          OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      endif()
      foreach(file IN ITEMS "${head}" "${ref}")
        if(NOT file STREQUAL "" AND EXISTS "${file}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
        endif()
      endforeach()
    endif()
  endif()
endif()

if(HELLO_SOURCE_REVISION STREQUAL "")
  set(file "${hello_source_dir}/cmake/source-revision.txt")
  if(EXISTS "${file}")
    file(STRINGS "${file}" archived LIMIT_COUNT 1)
    # Outside git archive the file holds git's placeholder, not a commit.
    if(archived MATCHES "^[0-9a-f]+$")
      set(HELLO_SOURCE_REVISION "${archived}")
    endif()
  endif()
endif()

if(NOT DEFINED HELLO_SOURCE_DATE_EPOCH)
  # The whole tree, so that a file in a directory added later counts too, less
  # what is not source: git's own files and the build directories.
  file(REAL_PATH "${PROJECT_BINARY_DIR}" binary_dir)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${hello_source_dir}/*")
  set(HELLO_SOURCE_DATE_EPOCH 0)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${hello_source_dir}" "${file}")
    # A symbolic link's time would be its target's, which may lie outside the tree.
    if(relative MATCHES "^(\\.git|build|build-[^/]*)(/|$)" OR IS_SYMLINK "${file}")
      continue()
    endif()
    string(FIND "${file}/" "${binary_dir}/" at)
    if(at EQUAL 0)
      continue()
    endif()
    file(TIMESTAMP "${file}" mtime "%s" UTC)
    if(mtime GREATER HELLO_SOURCE_DATE_EPOCH)
      set(HELLO_SOURCE_DATE_EPOCH "${mtime}")
    endif()
    # Editing a file moves the date: configure again then.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  set(hello_source_date_from "the newest source file's modification time")
endif()

# string(TIMESTAMP) reads SOURCE_DATE_EPOCH in place of the clock.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${HELLO_SOURCE_DATE_EPOCH}")
string(TIMESTAMP HELLO_SOURCE_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
# Debian's changelog wants RFC 5322's form.
string(TIMESTAMP HELLO_SOURCE_DATE_RFC5322 "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(DEFINED saved)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
message(STATUS "hello: source date ${HELLO_SOURCE_DATE}, from ${hello_source_date_from}")
if(HELLO_SOURCE_REVISION STREQUAL "" AND DEFINED hello_git_refused)
  message(STATUS "hello: source revision unknown: git refused the work tree (\"${hello_git_refused}\": "
    "it is another user's), so the date and revision are not the commit's; to allow it, "
    "${hello_git_allow} (as the user who configures), then configure again")
elseif(HELLO_SOURCE_REVISION STREQUAL "")
  message(STATUS "hello: source revision unknown: neither a git work tree nor a git archive")
else()
  message(STATUS "hello: source revision ${HELLO_SOURCE_REVISION}")
endif()
endblock()
