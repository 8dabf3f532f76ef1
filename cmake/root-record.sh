#!/bin/sh
# mmdebstrap's extract hook for a root of roots.cmake's, run while the
# downloaded packages are still there: for each, its name, version,
# architecture and the SHA-256 of its .deb on one line of VERSIONS, and each
# file it holds, after its NAME|VERSION|ARCH, on a line of FILES, which is
# what tells the SBOM which package holds a file of the root (the root has no
# dpkg database: nothing was installed, only unpacked).
#   sh root-record.sh ROOT VERSIONS FILES
set -eu
root=$1 versions=$2 files=$3
: >"$versions"
: >"$files"
for deb in "$root"/var/cache/apt/archives/*.deb; do
  id=$(dpkg-deb --show --showformat='${Package}|${Version}|${Architecture}' "$deb")
  digest=$(sha256sum <"$deb")
  echo "$id" "${digest%% *}" | tr '|' ' ' >>"$versions"
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e '/\/$/d' -e "s#^#$id #" >>"$files"
done
