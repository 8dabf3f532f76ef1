#!/bin/sh
# The skip summary of a long run (a normal user's may pass 100 KB): every case
# listed, each reason counted, and a summary that cannot be written fails.
#   sh skip_summary.sh SKIPPED.SH DIR
summary=$1 log=$2/skip-summary.txt
awk 'BEGIN { for (i = 0; i < 1500; i++) printf "Case%04d.Row: %s\n", i,
  i % 3 ? "under emulation (x): the emulator takes it; [a] \\ b" : "needs root" }' >"$log"
out=$(sh "$summary" "$log") || { echo "the summary failed"; exit 1; }
[ "$(printf '%s\n' "$out" | grep -c '^  Case')" = 1500 ] || { echo "not every case listed"; exit 1; }
printf '%s\n' "$out" | grep -qxF '  1000: under emulation (x): the emulator takes it; [a] \ b' &&
  printf '%s\n' "$out" | grep -qxF '  500: needs root' ||
  { echo "reasons not counted: $out" | tail -5; exit 1; }
if sh "$summary" "$log" >/dev/full 2>/dev/null; then
  echo "a summary not written passed"
  exit 1
fi
