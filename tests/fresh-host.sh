#!/usr/bin/env bash
# Runs a command as root on this host as if no container tool had ever run
# here, and fails naming every file it wrote outside the temporary directory
# and the tree it runs in.
#
#   tests/fresh-host.sh COMMAND [ARG...]
#
# In a mount namespace of its own, /etc, /var, /run and /root are overlays
# whose writes land in a scratch directory under /tmp instead (but for the
# tree and $TMPDIR, where they are under one), without the container tools'
# shared state (/run/containers, /var/lib/containers, what /var/tmp holds,
# crun's, runc's, containerd's and Docker's state in /run, podman's alias
# cache and CNI's lock), and /dev/shm is empty. What a command writes there
# is what a fresh machine's run would race on or leave behind for the next:
# it is listed at the end, and the script then exits 1. Otherwise it exits as
# the command did.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "fresh-host: needs root (it mounts)" >&2; exit 2; }

# The tree it runs in and the temporary directory stay as they are, even
# where they are under a watched directory.
kept=("$(pwd -P)")
[ -z "${TMPDIR:-}" ] || kept+=("$(cd "$TMPDIR" && pwd -P)")

# Under /tmp, which no watched directory holds.
scratch=$(mktemp -d /tmp/fresh-host-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --propagation private bash -euo pipefail -c '
  scratch=$1; shift
  mount -t tmpfs fresh-host "$scratch"
  for dir in /etc /var /run /root; do
    # As it was, to tell a directory made from one only copied up because
    # something in it changed.
    mkdir -p "$scratch/lower$dir" "$scratch/upper$dir" "$scratch/work$dir"
    mount --bind "$dir" "$scratch/lower$dir"
    mount -t overlay fresh-host -o "lowerdir=$dir,upperdir=$scratch/upper$dir,workdir=$scratch/work$dir" "$dir"
  done
  # Gone from the view: removed in the overlay, leaving only whiteouts.
  rm -rf /run/containers /run/crun /run/runc /run/containerd /run/docker /run/netns \
    /var/lib/containers /var/cache/containers /etc/cni/net.d/cni.lock
  find /var/tmp -mindepth 1 -delete
  for keep in "$@"; do
    [ "$keep" = -- ] && break
    for dir in /etc /var /run /root; do
      case $keep/ in "$dir"/*)
        mkdir -p "$keep"
        mount -n --bind "$scratch/lower$keep" "$keep" ;;
      esac
    done
  done
  while [ "$1" != -- ]; do shift; done
  shift
  mount -n -t tmpfs fresh-host /dev/shm
  status=0
  "$@" || status=$?
  # Written: each file in an upper directory but the whiteouts (character
  # devices 0/0), and each directory there that was not there before.
  written=$(cd "$scratch/upper" && find . -mindepth 1 ! -type c ! -type d -printf "/%P\n"
    find . -mindepth 1 -type d -printf "%P\n" | while read -r dir; do
      [ -e "$scratch/lower/$dir" ] || echo "/$dir/"
    done
    cd /dev/shm && find . -mindepth 1 -printf "/dev/shm/%P\n")
  if [ -n "$written" ]; then
    echo "fresh-host: written outside the temporary directory and the tree:" >&2
    echo "$written" | sort >&2
    exit 1
  fi
  exit "$status"
' fresh-host "$scratch" "${kept[@]}" -- "$@"
