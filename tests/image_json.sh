#!/bin/sh
# The image's JSON writer ($1): compact, keys in the order given, strings
# escaped; and a key without its value, a value that is not JSON, or a key
# given twice refused rather than written: a shifted pair would otherwise go
# unseen in the image.
json=$1
expect() {
  got=$("$json" "$@" 2>&1) || { echo "image-json $*: refused: $got"; exit 1; }
}
same() {
  [ "$got" = "$1" ] || { echo "image-json wrote $got, not $1"; exit 1; }
}
expect object b 2 a '{"y":[1,"x"],"x":null}'
same '{"b":2,"a":{"y":[1,"x"],"x":null}}'
expect string 'a "quoted" \ line'
same '"a \"quoted\" \\ line"'
expect array '"a"' 1
same '["a",1]'
for refused in "object a" "object a ''" "object a not-json" "object a 1 a 2" "string"; do
  if eval "\"\$json\" $refused" >/dev/null 2>&1; then
    echo "image-json took: $refused"
    exit 1
  fi
done
