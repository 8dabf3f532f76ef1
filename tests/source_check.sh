# The source archive (package_source) against what `git archive` gives of the
# commit the build was configured from.
. "$(dirname "$0")/checks.sh"

case_archive() {
  need git
  source=$(realpath "${HELLO_SOURCE_DIR:?}")
  top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) && [ "$(realpath "$top")" = "$source" ] ||
    skip "$source is not the top of a git work tree that git reads: nothing to compare with"
  head=$(git -C "$source" rev-parse HEAD)
  [ "$head" = "${HELLO_SOURCE_REVISION:-}" ] ||
    skip "the build was configured at commit ${HELLO_SOURCE_REVISION:-unknown}, HEAD is $head: build again"
  # The archive holds the tree, which is the commit only when nothing differs.
  changed=$(git -C "$source" status --porcelain --untracked-files=all)
  [ -z "$changed" ] ||
    skip "the tree differs from HEAD, so the archive is not the commit's: $(echo "$changed" | head -n 3 | tr '\n' ' ')"

  version=${HELLO_VERSION:?}
  build=${HELLO_BUILD_DIR:?}
  same "source archives" "hello-$version.tar.gz" \
    "$(cd "$build" && ls | grep -E "^hello-$version\.(tar|zip|7z)|-Source\." | sort)"
  work=$(scratch)
  mkdir "$work/cpack" "$work/git"
  tar -xzf "$build/hello-$version.tar.gz" -C "$work/cpack"
  git -C "$source" archive --prefix="hello-$version/" HEAD | tar -x -C "$work/git"
  same "source archive's entries" "$(entries "$work/git")" "$(entries "$work/cpack")"
  same "source archive's executables" "$(cd "$work/git" && find . -type f -perm -u+x | sort)" \
    "$(cd "$work/cpack" && find . -type f -perm -u+x | sort)"
  # Every file's bytes too, cmake/source-revision.txt's commit among them (export-subst).
  same "source archive's files" "$(digests "$work/git")" "$(digests "$work/cpack")"
}

"case_$1"
