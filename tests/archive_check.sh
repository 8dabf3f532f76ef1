# Every archive the build writes: entries owned by 0:0, with the modes each
# kind of archive is made with, whoever built it under whatever umask.
. "$(dirname "$0")/checks.sh"

version=${HELLO_VERSION:?}
build=${HELLO_BUILD_DIR:?}
dir=${HELLO_PACKAGE_DIR:?}
arch=${HELLO_ARCH:?}

# Fails unless every entry of every archive named is owned by 0/0 and has one
# of the MODES (sorted, space-separated).
check() {
  what=$1 modes=$2
  shift 2
  [ $# -gt 0 ] || fail "no $what found"
  present "$@"
  for archive in "$@"; do
    same "$archive's owners" "0/0" "$(owners "$archive")"
    same "$archive's modes" "$(echo $modes | tr ' ' '\n')" "$(modes "$archive")"
  done
}

# The packages of $HELLO_PACKAGE_DIR: the .tar.gz, and the .deb's files.
case_packages() {
  need tar
  need dpkg-deb
  tree="-rw-r--r-- -rwxr-xr-x drwxr-xr-x"
  check ".tar.gz package" "$tree" "$dir/hello-static-$version-linux-$arch.tar.gz"
  data=$(scratch)/data.tar
  dpkg-deb --fsys-tarfile "$dir/hello-static_${version}_$arch.deb" >"$data"
  check ".deb's files" "$tree" "$data"
}

# This build's too: the source archive, the image's layers (the layout's
# gzip blobs), its oci-archive and each platform's docker-archive.
case_all() {
  case_packages
  need gzip
  check "source archive" "-rw-r--r-- -rwxr-xr-x drwxr-xr-x" "$build/hello-$version.tar.gz"
  layers=""
  for blob in "$build"/image/blobs/sha256/*; do
    if gzip -t "$blob" 2>/dev/null; then layers="$layers $blob"; fi
  done
  check "image layer" "-rwxr-xr-x" $layers
  check "oci-archive" "-rw-r--r-- drwxr-xr-x" "$build/hello-$version.oci.tar"
  check "docker-archive" "-rw-r--r--" "$build/hello-$version"-*.docker.tar
}

"case_$1"
