#!/bin/sh
# Each manual page given, as configured, linted by groff, which exits 0 even
# when it warns: what it says is the verdict.
#   sh manual_lint.sh PAGE...
if ! command -v groff >/dev/null; then
  echo "manual_lint: groff not found (apt-get install ${HELLO_PACKAGE:?})" >>"${HELLO_SKIP_LOG:?}"
  exit 77
fi
for page in "$@"; do
  out=$(groff -man -ww -z "$page" 2>&1) && [ -z "$out" ] || { echo "$page: $out"; exit 1; }
done
