#!/bin/sh
# The image made where no commit is known (COMMAND... makes it), then its
# labels checked by python3 (HELLO_LABELS, on HELLO_LAYOUT).
#   sh image_without_revision.sh COMMAND...
if ! command -v python3 >/dev/null; then
  echo "image_without_revision: python3 not found (apt-get install ${HELLO_PACKAGE:?})" >>"${HELLO_SKIP_LOG:?}"
  exit 77
fi
"$@" >/dev/null && exec python3 "${HELLO_LABELS:?}" "${HELLO_LAYOUT:?}" https://source.test/hello
