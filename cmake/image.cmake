# Builds the OCI image of the program alone, run by the image target:
#   cmake -Dprogram=PATH -Dversion=X.Y.Z -Dsource_dir=DIR -Doutput_dir=DIR -P image.cmake
# It makes OUTPUT_DIR/image (an OCI layout, tag hello:VERSION) and
# OUTPUT_DIR/hello-VERSION.oci.tar (the same layout as an oci-archive).
#
# Every time in it is one instant: SOURCE_DATE_EPOCH when set, else the commit
# time of HEAD, else a fixed one, so that the bytes depend on the program alone.
find_program(umoci umoci)
if(NOT umoci)
  message(FATAL_ERROR "the image target needs umoci, which was not found (apt-get install umoci)")
endif()
find_program(tar tar REQUIRED)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 1767225600) # 2026-01-01, for a tree outside git
  endif()
endif()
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
message(STATUS "hello: image ${image} and ${archive}, all times ${created}")
