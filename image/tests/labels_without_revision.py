"""Checks the metadata of an image layout made with no commit known and told
where its source is: every label and annotation but the revision, each under
its own name.

    labels_without_revision.py LAYOUT SOURCE_URL
"""
import json
import os
import sys

if len(sys.argv) != 3:
    sys.exit("usage: labels_without_revision.py LAYOUT SOURCE_URL")
layout = sys.argv[1]
prefix = "org.opencontainers.image."
expected = {"title", "description", "version", "source", "licenses", "created"}
fixed = {"title": "hello", "licenses": "MIT", "source": sys.argv[2]}
documents = 0
blobs = os.path.join(layout, "blobs", "sha256")
for name in sorted(os.listdir(blobs)):
    try:
        with open(os.path.join(blobs, name), encoding="utf-8") as f:
            document = json.load(f)
    except (UnicodeDecodeError, ValueError):
        continue  # a layer
    for where, labels in (("annotations", document.get("annotations")),
                          ("labels", (document.get("config") or {}).get("Labels"))):
        if labels is None:
            continue
        documents += 1
        keys = {key[len(prefix):] for key in labels if key.startswith(prefix)}
        if keys != expected or len(labels) != len(expected):
            sys.exit(f"{name} {where}: {sorted(labels)}, not {sorted(expected)}")
        for key, value in fixed.items():
            if labels[prefix + key] != value:
                sys.exit(f"{name} {where}: {key} is {labels[prefix + key]!r}, not {value!r}")
if documents == 0:
    sys.exit(f"no labels or annotations in {layout}")
print(f"{documents} sets of labels and annotations, none with a revision")
