# The install tree, as a packager (DESTDIR) and a user (--prefix) make it.
. "$(dirname "$0")/checks.sh"

# The program, its manual and the license; nothing of the .deb's own.
case_tree() {
  work=$(scratch)
  DESTDIR="$work/dest" cmake --install "$HELLO_BUILD_DIR" --prefix /usr >/dev/null
  same "DESTDIR install" "$(printf '%s\n' ./usr/bin/hello ./usr/share/doc/hello-static/LICENSE \
    ./usr/share/man/man1/hello.1)" "$(files "$work/dest")"
  same "DESTDIR install's program's output" "Hello World" "$(output_of "$work/dest/usr/bin/hello")"
  cmake --install "$HELLO_BUILD_DIR" --prefix "$work/prefix" >/dev/null
  same "--prefix install" "$(printf '%s\n' ./bin/hello ./share/doc/hello-static/LICENSE \
    ./share/man/man1/hello.1)" "$(files "$work/prefix")"
  same "--prefix install's program's output" "Hello World" "$(output_of "$work/prefix/bin/hello")"
}

# The installed manual's version and date are the project's and the source date.
case_manual() {
  work=$(scratch)
  DESTDIR="$work/dest" cmake --install "$HELLO_BUILD_DIR" --prefix /usr >/dev/null
  same "installed manual's title line" "$(title_line HELLO)" \
    "$(head -n 1 "$work/dest/usr/share/man/man1/hello.1")"
}

"case_$1"
