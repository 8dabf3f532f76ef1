#!/bin/sh
# A configure option that changes the program changes the provenance too:
# the source built twice, for this processor alone, with and without
# CMAKE_CXX_FLAGS=FLAG; the two indexes differ, and the two statements say
# which flags each build was given, besides naming their own index.
#   sh flags_recorded.sh SOURCE DIR FLAG
set -eu
source=$1 dir=$2 flag=$3
if ! command -v python3 >/dev/null; then
  echo "image_flags_recorded: python3 not found (apt-get install ${HELLO_PACKAGE:?})" >>"${HELLO_SKIP_LOG:?}"
  exit 77
fi
rm -rf "$dir"
mkdir -p "$dir"
for build in plain flagged; do
  set -- -DCMAKE_CXX_FLAGS=
  [ $build = plain ] || set -- "-DCMAKE_CXX_FLAGS=$flag"
  env -u CXXFLAGS cmake -S "$source" -B "$dir/$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DHELLO_CROSS_BUILDS=OFF "$@" >"$dir/$build.log" 2>&1 &&
    cmake --build "$dir/$build" --target image >>"$dir/$build.log" 2>&1 ||
    { cat "$dir/$build.log"; exit 1; }
done
python3 - "$dir" "$flag" <<'PY'
import json, sys

dir, flag = sys.argv[1:]


def blob(layout, digest):
    with open("%s/blobs/sha256/%s" % (layout, digest[len("sha256:"):])) as f:
        return f.read()


def statement(build):
    layout = "%s/%s/image-referrers" % (dir, build)
    with open(layout + "/index.json") as f:
        top = json.load(f)
    for entry in json.loads(blob(layout, top["manifests"][0]["digest"]))["manifests"]:
        if entry["artifactType"] == "application/vnd.in-toto+json":
            manifest = json.loads(blob(layout, entry["digest"]))
            return json.loads(blob(layout, manifest["layers"][0]["digest"]))


def index(build):
    with open("%s/%s/image/index.json" % (dir, build)) as f:
        return json.load(f)["manifests"][0]["digest"]


if index("plain") == index("flagged"):
    sys.exit("the flag %s changed no byte of the image" % flag)
plain, flagged = statement("plain"), statement("flagged")
for s, flags in ((plain, ""), (flagged, flag)):
    given = s["predicate"]["buildDefinition"]["externalParameters"]["configure"]
    if given.get("amd64", {}).get("CMAKE_CXX_FLAGS") != flags:
        sys.exit("the statement says CMAKE_CXX_FLAGS %r, not %r: %s" % (
            given.get("amd64", {}).get("CMAKE_CXX_FLAGS"), flags, json.dumps(given)))
for s in (plain, flagged):
    del s["subject"]
    del s["predicate"]["buildDefinition"]["externalParameters"]["configure"]
if plain != flagged:
    sys.exit("the statements differ beyond their subject and the flags given")
PY
rm -rf "$dir"
