# The one instant that every artefact carries (the image's times, the
# packages' file times, the changelog's date), fixed at configure so that the
# bytes depend on the source alone, and said once:
#   the parent build's, for a build made inside another (the cross builds:
#     HELLO_SOURCE_DATE_FILE names the file the parent wrote);
#   else SOURCE_DATE_EPOCH when set;
#   else the commit time of HEAD, where the source directory is the top of a
#     git work tree that git will read;
#   else the commit time that `git archive` wrote into
#     cmake/source-revision.txt (export-subst, see .gitattributes; cpack's
#     source archive writes it too), so that a tarball of a commit gives the
#     same date as its clone;
#   else the newest modification time of the source files (source-files.cmake:
#     what builds made and installed in the tree is not source).
# Sets HELLO_SOURCE_DATE_EPOCH (seconds), HELLO_SOURCE_DATE (ISO 8601, UTC)
# and HELLO_SOURCE_DATE_RFC5322 (the same instant as Debian's changelog writes it).
#
# hello_source_date_file names the file that says them, for the builds made
# inside this one (see HELLO_SOURCE_DATE_FILE).
#
# And the commit the source is, HELLO_SOURCE_REVISION, whatever the date came
# from: the parent build's; else HEAD's where the source directory is the top
# of a git work tree; else the one `git archive` wrote into
# cmake/source-revision.txt, so that a tarball of a commit names it as its
# clone does; else empty.
include(${CMAKE_CURRENT_LIST_DIR}/source-files.cmake)
block(SCOPE_FOR VARIABLES PROPAGATE HELLO_SOURCE_DATE_EPOCH HELLO_SOURCE_DATE
  HELLO_SOURCE_DATE_RFC5322 HELLO_SOURCE_REVISION hello_source_date_file)
set(hello_source_dir "${PROJECT_SOURCE_DIR}")
file(REAL_PATH "${hello_source_dir}" hello_source_dir)
# What this build says of its date and commit, for the builds made inside it.
set(hello_source_date_file "${PROJECT_BINARY_DIR}/source-date.txt")

unset(HELLO_SOURCE_DATE_EPOCH)
set(HELLO_SOURCE_REVISION "")
if(HELLO_SOURCE_DATE_FILE)
  file(STRINGS "${HELLO_SOURCE_DATE_FILE}" parent)
  list(GET parent 0 HELLO_SOURCE_DATE_EPOCH)
  list(GET parent 1 hello_source_date_from)
  list(LENGTH parent lines)
  if(lines GREATER 2)
    list(GET parent 2 HELLO_SOURCE_REVISION)
  endif()
  string(APPEND hello_source_date_from ", as ${HELLO_SOURCE_DATE_FILE} says")
  # The parent rewrites it when its date or commit moves: configure again then.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${HELLO_SOURCE_DATE_FILE}")
endif()

if(NOT DEFINED HELLO_SOURCE_DATE_EPOCH AND DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "hello: SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a count "
      "of seconds since 1970-01-01 UTC: set it to one, or unset it")
  endif()
  set(HELLO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(hello_source_date_from "SOURCE_DATE_EPOCH")
endif()

if(NOT HELLO_SOURCE_DATE_FILE)
  hello_git_tree(HELLO_GIT "${hello_source_dir}")
  # What git said when it refused a work tree, and the command it offers.
  if(HELLO_GIT_refused MATCHES "(fatal: detected dubious ownership[^\n]*)")
    set(hello_git_refused "${CMAKE_MATCH_1}")
    if(HELLO_GIT_refused MATCHES "(git config --global --add safe\\.directory [^\n]*)")
      set(hello_git_allow "${CMAKE_MATCH_1}")
    else()
      set(hello_git_allow "git config --global --add safe.directory ${hello_source_dir}")
    endif()
  endif()
endif()
if(HELLO_GIT)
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

if(NOT HELLO_SOURCE_DATE_FILE AND HELLO_SOURCE_REVISION STREQUAL "")
  # The commit and its time, one a line; outside an archive, git's placeholders.
  set(file "${hello_source_dir}/cmake/source-revision.txt")
  if(EXISTS "${file}")
    file(STRINGS "${file}" archived LIMIT_COUNT 2)
    list(LENGTH archived lines)
    if(lines EQUAL 2)
      list(GET archived 0 commit)
      list(GET archived 1 time)
      if(commit MATCHES "^[0-9a-f]+$" AND time MATCHES "^[0-9]+$")
        set(HELLO_SOURCE_REVISION "${commit}")
        if(NOT DEFINED HELLO_SOURCE_DATE_EPOCH)
          set(HELLO_SOURCE_DATE_EPOCH "${time}")
          set(hello_source_date_from "the commit time in cmake/source-revision.txt")
        endif()
      endif()
    endif()
  endif()
endif()

if(NOT DEFINED HELLO_SOURCE_DATE_EPOCH)
  hello_source_files(files "${hello_source_dir}" "${PROJECT_BINARY_DIR}")
  set(HELLO_SOURCE_DATE_EPOCH 0)
  foreach(file IN LISTS files)
    # A symbolic link's time would be its target's, which may lie outside the tree.
    if(IS_SYMLINK "${file}")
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
file(CONFIGURE OUTPUT "${hello_source_date_file}" CONTENT
  "${HELLO_SOURCE_DATE_EPOCH}\n${hello_source_date_from}\n${HELLO_SOURCE_REVISION}\n")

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
find_program(hello_git_found git NO_CACHE)
if(HELLO_SOURCE_REVISION STREQUAL "" AND DEFINED hello_git_refused)
  message(STATUS "hello: source revision unknown: git refused the work tree (\"${hello_git_refused}\": "
    "it is another user's), so the date and revision are not the commit's; to allow it, "
    "${hello_git_allow} (as the user who configures), then configure again")
elseif(HELLO_SOURCE_REVISION STREQUAL "" AND NOT HELLO_SOURCE_DATE_FILE
    AND EXISTS "${hello_source_dir}/.git" AND NOT hello_git_found)
  message(STATUS "hello: git not found: ${hello_source_dir} is a git work tree, but without git "
    "its commit's name and time cannot be read: the source date is the files' and the build names "
    "no commit, so its packages and image are not the commit's (apt-get install git, then "
    "configure again)")
elseif(HELLO_SOURCE_REVISION STREQUAL "")
  message(STATUS "hello: source revision unknown: neither a git work tree nor a git archive")
else()
  message(STATUS "hello: source revision ${HELLO_SOURCE_REVISION}")
endif()
endblock()
