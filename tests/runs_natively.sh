#!/bin/sh
# A program that no emulator runs, run by this kernel itself:
#   sh runs_natively.sh PROGRAM WHY CASE ARCH
# It must write the line and exit 0; where this kernel refuses it (Exec
# format error), the case skips, saying WHY (the row's native_only).
program=$1 why=$2 case=$3 arch=$4
out=$("$program" 2>&1; echo "status $?")
case $out in
*"Exec format error"*)
  echo "$case: under emulation ($arch): this kernel refuses it (Exec format error), and $why" |
    tee -a "${HELLO_SKIP_LOG:?}"
  exit 77 ;;
"Hello World
status 0") ;;
*)
  echo "$program did not write the line and exit 0: $out"
  exit 1 ;;
esac
