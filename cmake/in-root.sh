#!/bin/sh
# Runs a program of a root that cmake/roots.cmake made, with each DIR seen in
# the root at its own path and the working directory kept where it is one of
# them:
#
#   sh cmake/in-root.sh ROOT DIR... -- PROGRAM [ARG...]
#
# A user namespace of its own lets any user bind the directories and enter
# the root; the rest of the host stays out of the root's sight, and nothing of
# the host is changed. Root needs none, and in a chroot, where the kernel
# refuses one, can do without. The root holds no shell, so the entry is
# unshare's.
set -eu
user=--map-root-user
[ "$(id -u)" != 0 ] || user=
exec unshare $user --mount sh -c '
set -eu
root=$1
shift
here=/
while [ "$1" != -- ]; do
  mkdir -p "$root$1"
  mount --bind "$1" "$root$1"
  case $PWD/ in "$1"/*) here=$PWD ;; esac
  shift
done
shift
exec unshare --root="$root" --wd="$here" "$@"' sh "$@"
