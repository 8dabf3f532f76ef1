# doc/containers.md's steps as a user takes them: every block of sh from
# "Running it, step by step" on, in order, in one shell that stops at the
# first command that fails (the blocks marked "sh by-hand" need what this
# machine lacks). They run as root on a host of their own making: a mount
# namespace whose /etc, /var and /root are overlays writing into the case's
# directory (podman's store a directory there) and whose /run and /dev/shm
# are empty, a network namespace of
# their own (the registry's fixed port then clashes with nothing) and a PID
# namespace, which holds whatever they leave running.
. "$(dirname "$0")/checks.sh"

version=${HELLO_VERSION:?}
build=${HELLO_BUILD_DIR:?}

case_steps() {
  [ "$(id -u)" = 0 ] || skip "needs root: the steps are root's"
  [ "${HELLO_ARCH:?}" = amd64 ] || skip "the steps are an amd64 host's"
  [ -d /sys/fs/cgroup/unified ] || skip "the steps are for a host with hybrid cgroups"
  for tool in podman runc crun skopeo umoci catatonit docker-registry dockerd docker curl ip; do
    need $tool
  done
  dir=$(scratch)
  # The steps' source tree: its CMakeLists.txt for the version, its build/
  # the build's, and no entry named hello (kube play would build it).
  mkdir "$dir/tree"
  # The steps' temporary directory is the system's: containerd's sockets are
  # made under it, and a socket's path may not pass 107 bytes.
  steps_tmp=$(mktemp -d)
  cp "${HELLO_SOURCE_DIR:?}/CMakeLists.txt" "$dir/tree/"
  ln -s "$build" "$dir/tree/build"
  awk '/^## Running it, step by step$/ { on = 1 }
    on && /^```sh$/ { copy = 1; next }
    copy && /^```$/ { copy = 0; next }
    copy' "$HELLO_SOURCE_DIR/doc/containers.md" >"$dir/steps.sh"
  runs=$(grep -cE '^(podman|docker) run |crun run |^podman logs ' "$dir/steps.sh")
  [ "$runs" -gt 0 ] || fail "no step runs the image"

  # shellcheck disable=SC2016 # expanded by the inner shell
  status=0
  unshare --mount --net --pid --fork --mount-proc --propagation private sh -c '
    dir=$1
    ip link set lo up
    for top in /etc /var /root; do
      mkdir -p "$dir/host/upper$top" "$dir/host/work$top"
      mount -n -t overlay steps -o "lowerdir=$top,upperdir=$dir/host/upper$top,workdir=$dir/host/work$top" "$top"
    done
    # podman stores no image on an overlay: its store is a directory of the case'"'"'s.
    mkdir -p "$dir/storage" /var/lib/containers
    mount -n --bind "$dir/storage" /var/lib/containers
    mount -n -t tmpfs steps /run
    mount -n -t tmpfs steps /dev/shm
    cd "$dir/tree"
    TMPDIR=$2 sh -e "$dir/steps.sh" || exit
    echo "steps: done"
    echo "steps: images $(podman images --all --quiet | wc -l)," \
      "containers $(podman ps --all --quiet | wc -l), pods $(podman pod ps --quiet | wc -l)"
    # This shell is the namespace'"'"'s first process; anything else is left.
    for pid in $(ls /proc | grep -E "^[0-9]+$"); do
      [ "$pid" = 1 ] || [ "$pid" = $$ ] || [ ! -e /proc/$pid/cmdline ] ||
        echo "steps: left running: $(tr "\0" " " </proc/$pid/cmdline)"
    done
  ' steps "$dir" "$steps_tmp" >"$dir/out" 2>"$dir/err" || status=$?
  left=$(ls -A "$steps_tmp")
  rm -rf "$steps_tmp"
  [ "$status" = 0 ] ||
    fail "the steps stopped with status $status: $(tail -n 20 "$dir/err")"
  grep -qx "steps: done" "$dir/out" || fail "the steps did not end: $(tail -n 20 "$dir/err")"
  same "the lines the runs wrote" "$runs" "$(grep -cx "Hello World" "$dir/out")"
  grep -qx "exited 0" "$dir/out" || fail "the Pod's container did not exit 0: $(cat "$dir/out")"
  same "what the steps left behind" "steps: images 0, containers 0, pods 0" \
    "$(grep '^steps: images\|^steps: left' "$dir/out")"
  same "what the steps left in the temporary directory" "" "$left"
  for made in bundle image-host; do
    [ ! -e "$build/$made" ] || fail "the steps left build/$made"
  done
}

"case_$1"
