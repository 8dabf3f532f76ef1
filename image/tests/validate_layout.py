#!/usr/bin/env python3
"""Checks an OCI image layout against the image format's JSON schemas.

    validate_layout.py SCHEMA_DIR LAYOUT

SCHEMA_DIR holds the schemas as the image-spec sources ship them (Debian:
golang-github-opencontainers-image-spec-dev). From index.json down, every
document is checked against its schema, and every descriptor against what it
names: the blob exists, its size and digest are the descriptor's, and a
document's own mediaType (which index.json, each index and each manifest must
set) is the descriptor's. Each gzip layer's uncompressed digest must be its
config's diff_id. A manifest with an artifactType (an SBOM, a provenance
statement) has the empty config and layers of any type, checked as blobs; its
subject is another layout's. A blob that nothing names is an error too: it
would go out with the image unseen. Prints one line per fault and exits 1, or says what it
checked and exits 0.
"""

import gzip
import hashlib
import json
import os
import sys
import urllib.parse
import warnings

import jsonschema

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER_GZIP = "application/vnd.oci.image.layer.v1.tar+gzip"
EMPTY = "application/vnd.oci.empty.v1+json"


class Layout:
    def __init__(self, schema_dir, root):
        self.schema_dir = schema_dir
        self.root = root
        self.faults = []
        self.named = set()
        self.checked = 0

    def schema(self, name):
        with open(os.path.join(self.schema_dir, name), encoding="utf-8") as f:
            return json.load(f)

    def validate(self, document, schema_name, where):
        schema = self.schema(schema_name)

        # The schemas name each other by URL (https://opencontainers.org/schema/...),
        # resolved against ids that differ in depth: the file is the URL's last part.
        def local(uri):
            return self.schema(urllib.parse.urlparse(uri).path.rsplit("/", 1)[-1])

        with warnings.catch_warnings():
            # Newer jsonschema releases deprecate RefResolver; Debian 12's has no other.
            warnings.simplefilter("ignore", DeprecationWarning)
            resolver = jsonschema.RefResolver(
                schema.get("id", ""), schema, handlers={"https": local, "http": local}
            )
            checker = getattr(jsonschema.Draft4Validator, "FORMAT_CHECKER", None)
            if checker is None:
                checker = jsonschema.draft4_format_checker
            validator = jsonschema.Draft4Validator(
                schema, resolver=resolver, format_checker=checker
            )
            for error in sorted(validator.iter_errors(document), key=str):
                path = "/".join(str(p) for p in error.absolute_path)
                self.fault(f"{where}: {schema_name}: at /{path}: {error.message}")
        self.checked += 1

    def fault(self, text):
        self.faults.append(text)

    def load_json(self, data, where):
        try:
            return json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            self.fault(f"{where}: not JSON: {e}")
            return None

    def blob(self, descriptor, where):
        """The bytes a descriptor names, once its digest and size are checked."""
        digest = descriptor.get("digest", "")
        algorithm, _, encoded = digest.partition(":")
        if algorithm not in ("sha256", "sha512") or not encoded:
            self.fault(f"{where}: digest {digest!r} is not sha256 or sha512")
            return None
        path = os.path.join(self.root, "blobs", algorithm, encoded)
        self.named.add(os.path.relpath(path, self.root))
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            self.fault(f"{where}: {digest}: no blob: {e.strerror}")
            return None
        actual = hashlib.new(algorithm, data).hexdigest()
        if actual != encoded:
            self.fault(f"{where}: blob {digest} holds bytes of digest {algorithm}:{actual}")
        if descriptor.get("size") != len(data):
            self.fault(f"{where}: size {descriptor.get('size')!r}, the blob is {len(data)} B")
        return data

    def own_media_type(self, document, expected, where):
        if not isinstance(document, dict):
            return
        if "mediaType" not in document:
            self.fault(f"{where}: no mediaType (expected {expected})")
        elif document["mediaType"] != expected:
            self.fault(f"{where}: mediaType {document['mediaType']!r}, but named as {expected}")

    def index(self, document, where):
        self.validate(document, "image-index-schema.json", where)
        self.own_media_type(document, INDEX, where)
        if not isinstance(document, dict):
            return
        for i, descriptor in enumerate(document.get("manifests") or []):
            self.descriptor(descriptor, f"{where} manifests[{i}]")

    def manifest(self, document, where):
        self.validate(document, "image-manifest-schema.json", where)
        self.own_media_type(document, MANIFEST, where)
        if not isinstance(document, dict):
            return
        if "artifactType" in document:
            self.artifact(document, where)
            return
        config_descriptor = document.get("config") or {}
        config = None
        if config_descriptor.get("mediaType") != CONFIG:
            self.fault(f"{where} config: mediaType {config_descriptor.get('mediaType')!r}, not {CONFIG}")
        data = self.blob(config_descriptor, f"{where} config")
        if data is not None:
            config = self.load_json(data, f"{where} config")
            if config is not None:
                self.validate(config, "config-schema.json", f"{where} config")
        diff_ids = []
        if isinstance(config, dict):
            diff_ids = (config.get("rootfs") or {}).get("diff_ids") or []
        layers = document.get("layers") or []
        if len(layers) != len(diff_ids):
            self.fault(f"{where}: {len(layers)} layers, but {len(diff_ids)} diff_ids in the config")
        for i, layer in enumerate(layers):
            at = f"{where} layers[{i}]"
            if layer.get("mediaType") != LAYER_GZIP:
                self.fault(f"{at}: mediaType {layer.get('mediaType')!r}, not {LAYER_GZIP}")
                continue
            data = self.blob(layer, at)
            if data is None:
                continue
            try:
                tar = gzip.decompress(data)
            except (OSError, EOFError) as e:
                self.fault(f"{at}: not gzip: {e}")
                continue
            diff_id = "sha256:" + hashlib.sha256(tar).hexdigest()
            if i < len(diff_ids) and diff_ids[i] != diff_id:
                self.fault(f"{at}: uncompressed {diff_id}, but the config's diff_id is {diff_ids[i]}")

    def artifact(self, document, where):
        config = document.get("config") or {}
        if config.get("mediaType") != EMPTY:
            self.fault(f"{where} config: mediaType {config.get('mediaType')!r}, not {EMPTY}")
        if self.blob(config, f"{where} config") not in (None, b"{}"):
            self.fault(f"{where} config: not the empty document {{}}")
        for i, layer in enumerate(document.get("layers") or []):
            self.blob(layer, f"{where} layers[{i}]")

    def descriptor(self, descriptor, where):
        if not isinstance(descriptor, dict):
            return
        media_type = descriptor.get("mediaType")
        if media_type not in (INDEX, MANIFEST):
            self.fault(f"{where}: mediaType {media_type!r}, neither an index nor a manifest")
            return
        data = self.blob(descriptor, where)
        if data is None:
            return
        document = self.load_json(data, where)
        if document is None:
            return
        if isinstance(document, dict) and descriptor.get("artifactType") != document.get("artifactType"):
            self.fault(f"{where}: artifactType {descriptor.get('artifactType')!r}, "
                       f"but the manifest's is {document.get('artifactType')!r}")
        where = f"{where} ({descriptor.get('digest', '')[:19]})"
        (self.index if media_type == INDEX else self.manifest)(document, where)

    def check(self):
        try:
            with open(os.path.join(self.root, "oci-layout"), "rb") as f:
                layout = self.load_json(f.read(), "oci-layout")
            if layout is not None:
                self.validate(layout, "image-layout-schema.json", "oci-layout")
            with open(os.path.join(self.root, "index.json"), "rb") as f:
                top = self.load_json(f.read(), "index.json")
        except OSError as e:
            self.fault(f"{e.filename}: {e.strerror}")
            return
        if top is not None:
            self.index(top, "index.json")
        blobs = os.path.join(self.root, "blobs")
        for directory, _, files in os.walk(blobs):
            for name in files:
                path = os.path.relpath(os.path.join(directory, name), self.root)
                if path not in self.named:
                    self.fault(f"{path}: a blob that nothing names")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: validate_layout.py SCHEMA_DIR LAYOUT")
    layout = Layout(sys.argv[1], sys.argv[2])
    layout.check()
    for fault in layout.faults:
        print(fault)
    if layout.faults:
        sys.exit(1)
    print(f"valid: {layout.checked} documents against their schemas, {len(layout.named)} blobs")


if __name__ == "__main__":
    main()
