# Builds the OCI image of the program alone, run by the image target:
#   cmake -Dplatforms=amd64,arm64,... -Dprogram_amd64=PATH ... [-Dmissing=ARCH:TRIPLE,...]
#     -Dversion=X.Y.Z -Duser=UID:GID -Ddescription=TEXT [-Dsource_url=URL] [-Drevision=COMMIT]
#     -Djson=TOOL -Dsource_date_epoch=SECONDS -Dsource_dir=DIR -Dcompiler_amd64=PATH ...
#     -Djson_header=PATH -Doutput_dir=DIR -P image.cmake
# It makes OUTPUT_DIR/image, an OCI layout whose one tag, hello:VERSION, is an
# image index with one image per platform, OUTPUT_DIR/hello-VERSION.oci.tar,
# the same layout as an oci-archive, and for each platform
# OUTPUT_DIR/hello-VERSION-ARCH.docker.tar, a docker-archive of that platform's
# image alone, tagged hello:VERSION and hello:latest. Each ARCH is Debian's
# name for it. Then image-referrers.cmake attaches the SBOM and provenance.
#
# The blobs are written here rather than by an image tool: umoci 0.4.7 makes
# one image per layout and sets no media type in its manifests. Every time in
# them is the source date that configure chose (see source-date.cmake), so
# that the bytes depend on the programs alone.
include(${CMAKE_CURRENT_LIST_DIR}/processors.cmake)
find_program(tar tar REQUIRED)
find_program(gzip gzip REQUIRED)

# A kubelet takes only a numeric user for the non-root one a Pod may demand.
if(NOT user MATCHES "^[1-9][0-9]*:[0-9]+$")
  message(FATAL_ERROR "image.cmake needs -Duser=UID:GID, numeric and not root, not \"${user}\"")
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "image.cmake needs -Dsource_date_epoch=SECONDS, not \"${source_date_epoch}\"")
endif()
set(epoch "${source_date_epoch}")
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH in place of the clock.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

string(REPLACE "," ";" platforms "${platforms}")
string(REPLACE "," ";" missing "${missing}")
file(REAL_PATH "${output_dir}" output_dir)
set(work "${output_dir}/image-work")
set(layout "${output_dir}/image")
set(tag "hello:${version}")
set(archive "${output_dir}/hello-${version}.oci.tar")
file(GLOB docker_archives "${output_dir}/hello-${version}-*.docker.tar")
file(REMOVE_RECURSE "${work}" "${layout}" "${output_dir}/image-referrers" "${archive}"
  ${docker_archives})
file(MAKE_DIRECTORY "${work}" "${layout}/blobs/sha256")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# JSON is written by nlohmann-json, through the build's image-json tool
# (-Djson=PATH): compact, an object's keys in the order given, every value
# checked as JSON, every string escaped by the library.
if(NOT EXISTS "${json}")
  message(FATAL_ERROR "hello: the image's JSON is written with nlohmann-json, and the build "
    "has no image-json tool (\"${json}\"): apt-get install nlohmann-json3-dev, then configure again")
endif()
function(json kind out) # VALUES ...
  execute_process(COMMAND "${json}" ${kind} ${ARGN} OUTPUT_VARIABLE text
    COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(json_string out text)
  json(string value "${text}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(json_object out) # KEY VALUE ...
  json(object value ${ARGN})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(json_array out) # VALUE ...
  json(array value ${ARGN})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Stores a file as a blob and gives its descriptor: media type, digest, size,
# then any KEY VALUE members given.
function(add_blob out file media_type)
  file(SHA256 "${file}" hash)
  file(SIZE "${file}" size)
  file(COPY_FILE "${file}" "${layout}/blobs/sha256/${hash}")
  json_string(media_type "${media_type}")
  json_string(digest "sha256:${hash}")
  json_object(descriptor mediaType "${media_type}" digest "${digest}" size "${size}" ${ARGN})
  set(${out} "${descriptor}" PARENT_SCOPE)
endfunction()

function(add_json_blob out text media_type)
  string(SHA256 hash "${text}")
  file(WRITE "${work}/${hash}" "${text}")
  add_blob(descriptor "${work}/${hash}" "${media_type}" ${ARGN})
  set(${out} "${descriptor}" PARENT_SCOPE)
endfunction()

# Stores an image index and makes it the layout's one tag, TAG: index.json
# holds it as its only entry, since podman refuses a layout with more than
# one, and a runtime picks its platform from the index. Gives its descriptor.
function(tag_layout out index tag)
  json_string(tag_json "${tag}")
  json_object(ref org.opencontainers.image.ref.name "${tag_json}")
  add_json_blob(descriptor "${index}" ${media_index} annotations "${ref}")
  json_array(manifests "${descriptor}")
  json_object(top schemaVersion 2 mediaType "${media_index_json}" manifests "${manifests}")
  file(WRITE "${layout}/index.json" "${top}")
  file(WRITE "${layout}/oci-layout" [[{"imageLayoutVersion":"1.0.0"}]])
  set(${out} "${descriptor}" PARENT_SCOPE)
endfunction()

# The same metadata as config labels and as index and manifest annotations.
# A tree with no known commit has no revision, and a build that was not told
# where its source is published has no source: a made-up address would be
# false. (An empty value would not do either: list operations drop empty
# elements, and every key after it would shift.)
set(metadata title hello description "${description}" version "${version}")
if(NOT revision STREQUAL "")
  list(APPEND metadata revision "${revision}")
endif()
if(NOT source_url STREQUAL "")
  list(APPEND metadata source "${source_url}")
endif()
list(APPEND metadata licenses MIT created "${created}")
set(labels "")
while(metadata)
  list(POP_FRONT metadata key value)
  json_string(value "${value}")
  list(APPEND labels "org.opencontainers.image.${key}" "${value}")
endwhile()
json_object(labels ${labels})
json_string(created_json "${created}")

set(media_index application/vnd.oci.image.index.v1+json)
set(media_manifest application/vnd.oci.image.manifest.v1+json)
json_string(media_index_json ${media_index})
json_string(media_manifest_json ${media_manifest})

set(manifests "")
set(sizes "")
set(imaged "") # the platforms the index holds
foreach(arch IN LISTS platforms)
  # The platform as the index and the config name it, after Go rather than
  # Debian (arch/processors.json); a processor the image format has no name
  # for has no place in the index.
  hello_processor(${arch} architecture image architecture)
  hello_processor(${arch} variant image variant)
  if(NOT architecture)
    message(STATUS "hello: no ${arch} image: the image format has no name for ${arch}")
    continue()
  endif()
  list(APPEND imaged ${arch})
  json_string(architecture_json "${architecture}")
  json_string(os_json linux)
  set(platform architecture "${architecture_json}" os "${os_json}")
  set(name "linux/${architecture}")
  if(variant)
    json_string(variant_json "${variant}")
    list(APPEND platform variant "${variant_json}")
    string(APPEND name "/${variant}")
  endif()

  # The layer: one ustar entry, ending with the two zero blocks and no padding
  # to tar's 10 KiB record, in a gzip stream with neither name nor time.
  set(root "${work}/${arch}")
  file(MAKE_DIRECTORY "${root}")
  file(COPY_FILE "${program_${arch}}" "${root}/hello")
  run("${tar}" --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mode=0755
    "--mtime=@${epoch}" --record-size=512 -C "${root}" -cf "${work}/${arch}.tar" hello)
  file(SIZE "${root}/hello" program_size)
  file(SIZE "${work}/${arch}.tar" tar_size)
  math(EXPR expected "512 + (${program_size} + 511) / 512 * 512 + 1024")
  if(NOT tar_size EQUAL expected)
    message(FATAL_ERROR "the ${arch} layer's tar is ${tar_size} B, not ${expected} B: "
      "this tar pads or adds entries")
  endif()
  execute_process(COMMAND "${gzip}" -9 --no-name --stdout "${work}/${arch}.tar"
    OUTPUT_FILE "${work}/${arch}.tar.gz" COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 "${work}/${arch}.tar" diff_id)
  add_blob(layer "${work}/${arch}.tar.gz" application/vnd.oci.image.layer.v1.tar+gzip)

  json_string(entrypoint "/hello")
  json_array(entrypoint "${entrypoint}")
  json_string(user_json "${user}")
  json_object(config_config User "${user_json}" Entrypoint "${entrypoint}" Labels "${labels}")
  json_string(diff_id "sha256:${diff_id}")
  json_array(diff_ids "${diff_id}")
  json_string(layers_type "layers")
  json_object(rootfs type "${layers_type}" diff_ids "${diff_ids}")
  json_string(created_by "cmake -P cmake/image.cmake")
  json_object(history created "${created_json}" created_by "${created_by}")
  json_array(history "${history}")
  json_object(config created "${created_json}" ${platform} config "${config_config}"
    rootfs "${rootfs}" history "${history}")
  add_json_blob(config "${config}" application/vnd.oci.image.config.v1+json)

  json_array(layers "${layer}")
  json_object(manifest schemaVersion 2 mediaType "${media_manifest_json}" config "${config}"
    layers "${layers}" annotations "${labels}")
  json_object(platform ${platform})
  add_json_blob(manifest "${manifest}" ${media_manifest} platform "${platform}")
  list(APPEND manifests "${manifest}")

  # Docker 20.10 loads no oci-archive, and an archive of its own holds one
  # image: this platform's, with the same config and layer blobs, under both
  # names, since podman and Docker run a name given without a tag as latest.
  string(JSON config_digest GET "${config}" digest)
  string(JSON layer_digest GET "${layer}" digest)
  string(REPLACE "sha256:" "blobs/sha256/" config_blob "${config_digest}")
  string(REPLACE "sha256:" "blobs/sha256/" layer_blob "${layer_digest}")
  json_string(config_blob_json "${config_blob}")
  json_string(tag_version "hello:${version}")
  json_string(tag_latest "hello:latest")
  json_array(repo_tags "${tag_version}" "${tag_latest}")
  json_string(layer_blob_json "${layer_blob}")
  json_array(docker_layers "${layer_blob_json}")
  json_object(docker_image Config "${config_blob_json}" RepoTags "${repo_tags}"
    Layers "${docker_layers}")
  json_array(docker_manifest "${docker_image}")
  file(WRITE "${work}/docker-${arch}/manifest.json" "${docker_manifest}")
  set(docker_archive "${output_dir}/hello-${version}-${arch}.docker.tar")
  run("${tar}" --format=ustar --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
    "--mtime=@${epoch}" --record-size=512 -cf "${docker_archive}"
    -C "${work}/docker-${arch}" manifest.json -C "${layout}" "${config_blob}" "${layer_blob}")

  string(JSON layer_size GET "${layer}" size)
  file(SIZE "${docker_archive}" docker_size)
  list(APPEND sizes
    "${name}: program ${program_size} B, layer ${layer_size} B compressed, docker-archive ${docker_size} B")
endforeach()

json_array(manifests ${manifests})
json_object(index schemaVersion 2 mediaType "${media_index_json}" manifests "${manifests}"
  annotations "${labels}")
tag_layout(index "${index}" "${tag}")

run("${tar}" --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
  "--mtime=@${epoch}" --record-size=512 -C "${layout}" -cf "${archive}"
  oci-layout index.json blobs)

# What the index lacks, and the sizes, said here rather than written down
# anywhere they could drift.
foreach(entry IN LISTS missing)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 arch)
  list(GET entry 1 triple)
  hello_cross_package(${arch} package)
  message(STATUS "hello: no ${arch} image: configure found no ${triple}-g++ "
    "(apt-get install ${package}, then configure again)")
endforeach()
if(platforms STREQUAL "amd64" AND missing)
  message(STATUS "hello: the image index holds linux/amd64 alone")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${layout}/*")
list(LENGTH files count)
set(bytes 0)
foreach(file IN LISTS files)
  file(SIZE "${file}" size)
  math(EXPR bytes "${bytes} + ${size}")
endforeach()
file(SIZE "${archive}" archive_size)
string(JSON index_digest GET "${index}" digest)
message(STATUS "hello: image ${layout}:${tag}, index ${index_digest}")
foreach(line IN LISTS sizes)
  message(STATUS "hello:   ${line}")
endforeach()
message(STATUS "hello: layout ${bytes} B in ${count} files; ${archive}: ${archive_size} B; "
  "all times ${created}")

include(${CMAKE_CURRENT_LIST_DIR}/image-referrers.cmake)
file(REMOVE_RECURSE "${work}")
