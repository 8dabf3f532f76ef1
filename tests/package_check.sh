# The packages cpack made in one build ($HELLO_PACKAGE_DIR): this processor's,
# or another's from its cross build.
. "$(dirname "$0")/checks.sh"

dir=${HELLO_PACKAGE_DIR:?}
arch=${HELLO_ARCH:?}
version=${HELLO_VERSION:?}
deb=$dir/hello-static_${version}_$arch.deb
tgz_top=hello-static-$version-linux-$arch
tgz=$dir/$tgz_top.tar.gz
case $1 in
  files) ;;
  tgz_*) present "$tgz" ;;
  *) present "$deb" ;;
esac

# A fresh copy of the .deb's files.
deb_tree() {
  tree=$(scratch)/tree
  dpkg-deb -x "$deb" "$tree"
  echo "$tree"
}

# Named for the version and the processor, and nothing else.
case_files() {
  same "cpack's packages" "$(printf '%s\n' "$tgz_top.tar.gz" "hello-static_${version}_$arch.deb")" \
    "$(cd "$dir" && ls hello-static*.deb hello-static*.tar* hello-static*.sh 2>/dev/null | sort)"
}

# The command as hello-static (Debian's unrelated hello owns /usr/bin/hello),
# its manual and changelog compressed, the license as the copyright file, and
# lintian's overrides where the table of processors gives some.
case_deb_contents() {
  need dpkg-deb
  overrides=""
  [ "${HELLO_LINTIAN_OVERRIDES:?}" = 0 ] || overrides=./usr/share/lintian/overrides/hello-static
  same ".deb contents" "$(printf '%s\n' ./usr/bin/hello-static \
    ./usr/share/doc/hello-static/changelog.gz ./usr/share/doc/hello-static/copyright \
    $overrides ./usr/share/man/man1/hello-static.1.gz)" \
    "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
}

# Nothing conflicts with it or is replaced by it: the command does not clash
# with Debian's hello. It depends on nothing, not even the C library.
case_deb_fields() {
  need dpkg-deb
  for field in Package=hello-static "Version=$version" "Architecture=$arch" Multi-Arch=foreign \
    Conflicts= Replaces= Depends= "Maintainer=${HELLO_MAINTAINER:?}"; do
    same ".deb field ${field%%=*}" "${field#*=}" "$(dpkg-deb -f "$deb" "${field%%=*}")"
  done
}

# As dpkg-gencontrol counts it: regular files in KiB rounded up, 1 for
# anything else, the tree's top included.
case_deb_installed_size() {
  need dpkg-deb
  tree=$(deb_tree)
  same ".deb Installed-Size" "$(find "$tree" -printf '%y %s\n' |
    awk '{ kib += $1 == "f" ? int(($2 + 1023) / 1024) : 1 } END { print kib }')" \
    "$(dpkg-deb -f "$deb" Installed-Size)"
}

case_deb_program() {
  need dpkg-deb
  tree=$(deb_tree)
  same "the .deb's program's output" "Hello World" "$(output_of "$tree/usr/bin/hello-static")"
}

# The .deb's manual is the command's as that package installs it.
case_deb_manual() {
  need dpkg-deb
  need gzip
  tree=$(deb_tree)
  page=$tree/usr/share/man/man1/hello-static.1.gz
  same ".deb manual's title and name" "$(title_line HELLO-STATIC; echo; printf '%s\n' '.SH NAME' \
    'hello-static \- write the greeting line to standard output')" "$(gzip -dc "$page" | head -n 3)"
  same ".deb manual's mentions of the command as plain hello" "" \
    "$(gzip -dc "$page" | grep -E '^(\.B hello|\$ hello)( |$)' || true)"
}

case_tgz_contents() {
  need tar
  same ".tar.gz contents" "$(printf '%s\n' "$tgz_top/bin/hello" \
    "$tgz_top/share/doc/hello-static/LICENSE" "$tgz_top/share/man/man1/hello.1")" \
    "$(tar -tzf "$tgz" | grep -v '/$' | sort)"
}

case_tgz_manual() {
  need tar
  same ".tar.gz manual's title line" "$(title_line HELLO)" \
    "$(tar -xOzf "$tgz" "$tgz_top/share/man/man1/hello.1" | head -n 1)"
}

# lintian warns against running as root (a package is untrusted input): root
# runs it as an unprivileged user, on a copy that user can read.
case_lintian() {
  need lintian
  run=""
  if [ "$(id -u)" = 0 ]; then
    need runuser
    for user in hello-ci nobody; do
      if id "$user" >/dev/null 2>&1; then
        run="runuser -u $user --"
        break
      fi
    done
    [ -n "$run" ] || skip "lintian is not run as root, and there is no user hello-ci or nobody to run it"
  fi
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  chmod 755 "$copy"
  cp "$deb" "$copy/"
  chmod 644 "$copy/${deb##*/}"
  (cd "$copy" && $run env HOME="$copy" lintian --fail-on error,warning "${deb##*/}") ||
    fail "lintian found errors or warnings in ${deb##*/} (above)"
}

"case_$1"
