#!/bin/sh
# Fetches each processor's Debian kernel, as arch/processors.json names it,
# for the suite's virtual machines (kernel_test.cpp):
#
#   sh tests/fetch-kernels.sh DIR [NAME...]
#
# (NAME...: those processors alone; by default every one that has a kernel.)
# DIR/NAME/ gets the kernel (vmlinuz), the device tree where the row names one
# (dtb), and `package`: the package, its version and its SHA-256. apt fetches
# them from Debian's archive with a configuration of this script's own under
# DIR/apt (its own lists and cache, the package's architecture alone), and
# checks the archive's signature as it always does, against Debian's keyring;
# the host's sources, architectures and packages are not touched. A kernel
# already in DIR is not fetched again.
set -eu

dir=${1:?usage: fetch-kernels.sh DIR [NAME...]}
shift
only=" $* "
here=$(dirname "$0")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { echo "fetch-kernels: no $keyring (apt-get install debian-archive-keyring)" >&2; exit 1; }
mirror=${HELLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
mkdir -p "$dir"

cmake -DHELLO_PRINT=kernels -P "$here/../cmake/processors.cmake" |
  while read -r name package architecture suite dtb; do
    [ "$only" = "  " ] || case $only in *" $name "*) ;; *) continue ;; esac
    wanted="$package $architecture $suite $dtb"
    if [ -f "$dir/$name/package" ] && [ "$(head -n1 "$dir/$name/package")" = "$wanted" ]; then
      echo "fetch-kernels: $name: $(sed -n 2p "$dir/$name/package") (fetched before)"
      continue
    fi
    # Another processor's kernel may be this one's too (x32 boots amd64's).
    for other in "$dir"/*/package; do
      [ -f "$other" ] && [ "$(head -n1 "$other")" = "$wanted" ] || continue
      rm -rf "$dir/$name"
      cp -R "$(dirname "$other")" "$dir/$name"
      echo "fetch-kernels: $name: $(sed -n 2p "$other") (as $(basename "$(dirname "$other")"))"
      continue 2
    done
    apt=$dir/apt/$suite-$architecture
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/preferences"
    echo "deb [signed-by=$keyring] $mirror $suite main" >"$apt/sources.list"
    set -- -o "Dir::State=$apt" -o "Dir::State::Lists=$apt/lists" -o Dir::State::status=/dev/null \
      -o "Dir::Cache=$apt/cache" -o "Dir::Etc::SourceList=$apt/sources.list" \
      -o "Dir::Etc::SourceParts=$apt/parts" -o Dir::Etc::Preferences=/dev/null \
      -o "Dir::Etc::PreferencesParts=$apt/preferences" -o "APT::Architecture=$architecture" \
      -o "APT::Architectures::=$architecture" -o APT::Sandbox::User=root -qq
    apt-get "$@" update
    # The metapackage names the kernel of the day: linux-image-6.1.0-N-FLAVOUR.
    kernel=$(apt-cache "$@" depends "$package" | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n1)
    [ -n "$kernel" ] || { echo "fetch-kernels: $name: $package depends on no linux-image" >&2; exit 1; }
    rm -rf "$dir/$name" "$apt/deb"
    mkdir -p "$apt/deb" "$dir/$name"
    (cd "$apt/deb" && apt-get "$@" download "$kernel")
    deb=$(ls "$apt/deb"/*.deb)
    version=$(dpkg-deb --field "$deb" Version)
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$apt/deb" --wildcards './boot/vmlinu*' ${dtb:+"./usr/lib/linux-image-*/$dtb"}
    for image in "$apt/deb"/boot/vmlinu*; do cp "$image" "$dir/$name/vmlinuz"; done
    [ -z "$dtb" ] || cp "$apt/deb"/usr/lib/linux-image-*/"$dtb" "$dir/$name/dtb"
    printf '%s\n%s %s %s\n' "$wanted" "$kernel" "$version" \
      "$(sha256sum "$deb" | cut -d' ' -f1)" >"$dir/$name/package"
    rm -rf "$apt/deb"
    echo "fetch-kernels: $name: $kernel $version"
  done
