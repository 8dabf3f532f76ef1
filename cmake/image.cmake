# Builds the OCI image of the program alone, run by the image target:
#   cmake -Dprogram=PATH -Dversion=X.Y.Z -Dsource_date_epoch=SECONDS -Doutput_dir=DIR
#     -P image.cmake
# It makes OUTPUT_DIR/image (an OCI layout, tag hello:VERSION) and
# OUTPUT_DIR/hello-VERSION.oci.tar (the same layout as an oci-archive).
#
# Every time in it is the source date that configure chose (see
# source-date.cmake), so that the bytes depend on the program alone.
find_program(umoci umoci)
if(NOT umoci)
  message(FATAL_ERROR "the image target needs umoci, which was not found (apt-get install umoci)")
endif()
find_program(tar tar REQUIRED)

if(NOT source_date_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "image.cmake needs -Dsource_date_epoch=SECONDS, not \"${source_date_epoch}\"")
endif()
set(epoch "${source_date_epoch}")
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH in place of the clock.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

file(REAL_PATH "${output_dir}" output_dir)
file(REAL_PATH "${program}" program)
set(work "${output_dir}/image-work")
set(layout "${output_dir}/image")
set(image "${layout}:hello:${version}")
set(archive "${output_dir}/hello-${version}.oci.tar")
file(REMOVE_RECURSE "${work}" "${layout}" "${archive}")
file(MAKE_DIRECTORY "${work}/root")
file(COPY_FILE "${program}" "${work}/root/hello")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# GNU tar for the layer: umoci 0.4.7's own insert leaves out the end-of-archive blocks.
run("${tar}" --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mode=0755
  "--mtime=@${epoch}" -C root -cf layer.tar hello)
run("${umoci}" init --layout "${layout}")
run("${umoci}" new --image "${image}")
run("${umoci}" raw add-layer --image "${image}" --history.created "${created}" layer.tar)
run("${umoci}" config --image "${image}" --config.entrypoint /hello --created "${created}"
  --no-history)
run("${umoci}" gc --layout "${layout}")

# The index names the platform too, for tools that choose by it before reading the config.
file(READ "${layout}/index.json" index)
string(JSON index SET "${index}" manifests 0 platform [[{"architecture": "amd64", "os": "linux"}]])
file(WRITE "${layout}/index.json" "${index}")

run("${tar}" --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
  "--mtime=@${epoch}" -C "${layout}" -cf "${archive}" oci-layout index.json blobs)
file(REMOVE_RECURSE "${work}")

# The sizes, said here rather than written down anywhere they could drift.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${layout}/*")
list(LENGTH files count)
set(bytes 0)
foreach(file IN LISTS files)
  file(SIZE "${file}" size)
  math(EXPR bytes "${bytes} + ${size}")
endforeach()
file(READ "${layout}/index.json" index)
string(JSON manifest GET "${index}" manifests 0 digest)
string(REPLACE "sha256:" "" manifest "${manifest}")
file(READ "${layout}/blobs/sha256/${manifest}" manifest)
string(JSON layer GET "${manifest}" layers 0 size)
file(SIZE "${archive}" archive_size)
message(STATUS "hello: image ${image}: layer ${layer} B compressed, layout ${bytes} B in "
  "${count} files; ${archive}: ${archive_size} B; all times ${created}")
