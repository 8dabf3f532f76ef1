# What the shell cases share (sourced, POSIX sh). Each case is a function
# case_CASE of its subject's script, which ends by calling the one its first
# argument names; ctest runs `sh SCRIPT CASE` with the facts it needs in the
# environment (see tests/CMakeLists.txt). A case fails by exiting 1 after
# saying what differs, and skips by exiting 77 after appending why to
# $HELLO_SKIP_LOG. CI's script sources it too, as the case "ci".
set -eu

# The case that runs, as ctest names it.
name=${HELLO_CASE:?}

fail() {
  printf '%s: %s\n' "$name" "$*" >&2
  exit 1
}

skip() {
  printf '%s: %s\n' "$name" "$*" >>"${HELLO_SKIP_LOG:?}"
  printf 'skipped: %s\n' "$*"
  exit 77
}

# tests/tools.txt's lines but its comments: WHAT|PACKAGE|WHAT GOES WITHOUT IT|root.
tools() { grep -v -e '^#' -e '^$' "${HELLO_SOURCE_DIR:?}/tests/tools.txt"; }

# Skips unless COMMAND is on PATH, saying which package has it.
need() {
  command -v "$1" >/dev/null 2>&1 && return
  package=$(tools | awk -F'|' -v tool="$1" '$1 == tool { print $2; exit }')
  [ -n "$package" ] || fail "$1 is not in tests/tools.txt"
  skip "$1 not found (apt-get install $package)"
}

# Fails, showing both, unless the two texts are the same.
same() {
  [ "$2" = "$3" ] ||
    fail "$(printf '%s differs\n--- expected\n%s\n--- got\n%s' "$1" "$2" "$3")"
}

# Fails unless each file named is there.
present() {
  for file in "$@"; do
    [ -f "$file" ] || fail "$file not found"
  done
}

# The regular files under a directory, one relative path a line.
files() { (cd "$1" && find . -type f | sort); }
# Every entry under a directory with its type.
entries() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort); }
# Every file under a directory with its digest.
digests() { (cd "$1" && find . -type f | sort | xargs -r sha256sum); }
# The owners (uid/gid) and the modes of a tar archive's entries, each once.
owners() { tar --numeric-owner -tvf "$1" | awk '{ print $2 }' | sort -u; }
modes() { tar -tvf "$1" | awk '{ print $1 }' | sort -u; }

# A fresh directory of this case's own, under the build tree.
scratch() {
  dir=${HELLO_BUILD_DIR:?}/tests/checks/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "$dir"
}

# What a program writes, run in a PID namespace and session of its own where
# it can be, so that a faulty build signalling -1 or its group reaches nothing
# else.
output_of() {
  if unshare -pf --kill-child true 2>/dev/null; then
    unshare -pf --kill-child setsid "$1"
  elif unshare -Urpf --kill-child true 2>/dev/null; then
    unshare -Urpf --kill-child setsid "$1"
  else
    setsid "$1"
  fi
}

# The manual's first line as the build writes it: NAME is HELLO, or HELLO-STATIC
# for the .deb's copy; its date is the source date's day.
title_line() {
  day=$(date -u -d "@${HELLO_SOURCE_DATE_EPOCH:?}" +%F)
  printf '.TH %s 1 %s "hello %s" "User Commands"' "$1" "$day" "${HELLO_VERSION:?}"
}

