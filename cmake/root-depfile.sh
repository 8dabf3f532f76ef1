#!/bin/sh
# The make rule a compiler in a root (cmake/in-root.sh) wrote, as the host
# sees it: each header of the root's it names is under the root's directory
# here, and a name the host cannot find would make ninja build it again
# every time. The directories the root sees at their own paths keep theirs.
#   sh root-depfile.sh ROOT DEPFILE DIR...
set -eu
root=$1 depfile=$2
shift 2
awk -v root="$root" -v kept="$*" '
  function own(path,   n, dirs, i) {
    n = split(kept, dirs, " ")
    for (i = 1; i <= n; i++)
      if (index(path, dirs[i] "/") == 1)
        return 1
    return 0
  }
  {
    for (i = 1; i <= NF; i++)
      if ($i ~ /^\// && !own($i))
        $i = root $i
    print
  }' "$depfile" >"$depfile.host"
mv "$depfile.host" "$depfile"
