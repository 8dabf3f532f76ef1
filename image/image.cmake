# Builds the OCI image of the program alone, run by the image target:
#   cmake -Dplatforms=amd64,arm64,... -Dprogram_amd64=PATH ... [-Dmissing=ARCH:TRIPLE,...]
#     -Dversion=X.Y.Z -Duser=UID:GID -Ddescription=TEXT [-Dsource_url=URL] [-Drevision=COMMIT]
#     -Dwriter=TOOL -Dsource_date_epoch=SECONDS -Dsource_dir=DIR -Dcompiler_amd64=PATH ...
#     -Djson_header=PATH -Dbuilder_id=URI -Droots=DIR -Doutput_dir=DIR -P image.cmake
# It makes OUTPUT_DIR/image, an OCI layout whose one tag, hello:VERSION, is an
# image index with one image per platform, OUTPUT_DIR/hello-VERSION.oci.tar,
# the same layout as an oci-archive, and for each platform
# OUTPUT_DIR/hello-VERSION-ARCH.docker.tar, a docker-archive of that platform's
# image alone, tagged hello:VERSION and hello:latest. Each ARCH is Debian's
# name for it. Beside them, OUTPUT_DIR/image-referrers is an OCI layout whose
# one tag, sha256-HEX (HEX the index's digest), is the image index a registry
# without the referrers API serves in its place: it lists two artifact
# manifests with the index as their subject, one holding an SPDX 2.3 document
# of the image, the other an in-toto statement of its SLSA provenance. It is
# a layout apart from image/, whose index.json keeps its one entry for podman.
#
# This script finds the facts: each layer's bytes (tar and gzip), the time,
# and the Debian packages of the tools that built the programs. The writer
# (writer.cpp, -Dwriter=PATH) writes every document from them, and the
# archives are tar's again.
#
# The blobs are written here rather than by an image tool: umoci 0.4.7 makes
# one image per layout and sets no media type in its manifests. Every time in
# them is the source date that configure chose (see cmake/source-date.cmake),
# so that the bytes depend on the programs and the tools alone: no path of
# the build tree, no host name.
cmake_policy(VERSION 3.25) # a script has no policy set
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/processors.cmake)
find_program(tar tar REQUIRED)
find_program(gzip gzip REQUIRED)
find_program(dpkg_query dpkg-query)

# A kubelet takes only a numeric user for the non-root one a Pod may demand.
if(NOT user MATCHES "^[1-9][0-9]*:[0-9]+$")
  message(FATAL_ERROR "image.cmake needs -Duser=UID:GID, numeric and not root, not \"${user}\"")
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "image.cmake needs -Dsource_date_epoch=SECONDS, not \"${source_date_epoch}\"")
endif()
if(NOT EXISTS "${writer}")
  message(FATAL_ERROR "hello: the image is written with nlohmann-json, and the build "
    "has no image writer (\"${writer}\"): apt-get install nlohmann-json3-dev, then configure again")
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
set(referrers "${output_dir}/image-referrers")
# The layout's one name, an image reference: its tag is the version.
set(reference "hello:${version}")
set(archive "${output_dir}/hello-${version}.oci.tar")
file(GLOB docker_archives "${output_dir}/hello-${version}-*.docker.tar")
file(REMOVE_RECURSE "${work}" "${layout}" "${referrers}" "${archive}" ${docker_archives})
file(MAKE_DIRECTORY "${work}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(facts --layout=${layout} --referrers=${referrers} --work=${work} --version=${version}
  --user=${user} --description=${description} --created=${created} --cmake=${CMAKE_VERSION})
# A tree with no known commit has no revision, and a build that was not told
# where its source is published has no source.
if(NOT revision STREQUAL "")
  list(APPEND facts --revision=${revision})
endif()
if(NOT source_url STREQUAL "")
  list(APPEND facts --source=${source_url})
endif()
file(STRINGS "${source_dir}/LICENSE" copyright REGEX "^Copyright ")
list(APPEND facts "--copyright=${copyright}")

set(imaged "") # the platforms the index holds
foreach(arch IN LISTS platforms)
  # The platform as the index and the config name it, after Go rather than
  # Debian (arch/processors.json); a processor the image format has no name
  # for has no place in the index.
  hello_image_platform(${arch} name)
  if(name STREQUAL "none")
    message(STATUS "hello: no ${arch} image: the image format has no name for ${arch}")
    continue()
  endif()
  list(APPEND imaged ${arch})
  list(APPEND facts --platform=${arch}:${name})
  set(name_${arch} ${name})

  # The layer: one ustar entry, ending with the two zero blocks and no padding
  # to tar's 10 KiB record, in a gzip stream with neither name nor time.
  set(root "${work}/${arch}")
  file(MAKE_DIRECTORY "${root}")
  file(COPY_FILE "${program_${arch}}" "${root}/hello")
  run("${tar}" --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mode=0755
    "--mtime=@${epoch}" --record-size=512 -C "${root}" -cf "${work}/${arch}.tar" hello)
  file(SIZE "${root}/hello" program_size_${arch})
  file(SIZE "${work}/${arch}.tar" tar_size)
  math(EXPR expected "512 + (${program_size_${arch}} + 511) / 512 * 512 + 1024")
  if(NOT tar_size EQUAL expected)
    message(FATAL_ERROR "the ${arch} layer's tar is ${tar_size} B, not ${expected} B: "
      "this tar pads or adds entries")
  endif()
  execute_process(COMMAND "${gzip}" -9 --no-name --stdout "${work}/${arch}.tar"
    OUTPUT_FILE "${work}/${arch}.tar.gz" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The Debian packages that hold FILES, each NAME|VERSION|ARCH, sorted. A
# file no package holds (a compiler under /usr/local, a host without dpkg)
# is said, not named.
function(debian_packages out) # FILE ...
  set(paths "")
  foreach(file IN LISTS ARGN)
    file(REAL_PATH "${file}" path)
    list(APPEND paths "${path}")
    # dpkg knows a merged /usr's files by the names its packages ship.
    if(path MATCHES "^/usr(/(s?bin|lib[^/]*)/.*)$")
      list(APPEND paths "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES paths)
  set(owners "")
  set(held "")
  if(dpkg_query)
    execute_process(COMMAND "${dpkg_query}" --search ${paths} OUTPUT_VARIABLE lines ERROR_QUIET)
    string(REGEX MATCHALL "[^\n]+" lines "${lines}")
    foreach(line IN LISTS lines)
      string(FIND "${line}" ": /" at)
      if(line MATCHES "^diversion " OR at EQUAL -1)
        continue()
      endif()
      string(SUBSTRING "${line}" 0 ${at} names)
      math(EXPR at "${at} + 2")
      string(SUBSTRING "${line}" ${at} -1 path)
      list(APPEND held "${path}")
      string(REPLACE ", " ";" names "${names}")
      list(APPEND owners ${names})
    endforeach()
  endif()
  foreach(file IN LISTS ARGN)
    file(REAL_PATH "${file}" path)
    string(REGEX REPLACE "^/usr(/(s?bin|lib[^/]*)/)" "\\1" alias "${path}")
    list(FIND held "${path}" at)
    list(FIND held "${alias}" alias_at)
    if(at EQUAL -1 AND alias_at EQUAL -1)
      message(STATUS "hello: no Debian package holds ${path}: the SBOM and provenance do not name it")
    endif()
  endforeach()
  set(packages "")
  if(owners)
    list(REMOVE_DUPLICATES owners)
    execute_process(COMMAND "${dpkg_query}" --show "--showformat=\${Package}|\${Version}|\${Architecture}\n"
      ${owners} OUTPUT_VARIABLE lines COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]+" packages "${lines}")
    list(SORT packages)
    list(REMOVE_DUPLICATES packages)
  endif()
  set(${out} "${packages}" PARENT_SCOPE)
endfunction()

# The packages of a root of cmake/roots.cmake's (ROOTS/SUITE) that hold
# FILES, paths in the root, each NAME|VERSION|ARCH, from its record of each
# package's files: the root has no dpkg database.
function(root_packages out files_index) # FILE ...
  set(packages "")
  foreach(path IN LISTS ARGN)
    cmake_path(NORMAL_PATH path)
    set(names "${path}")
    # A merged /usr's files, by the names their packages ship.
    if(path MATCHES "^/usr(/(s?bin|lib[^/]*)/.*)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(path MATCHES "^/(s?bin|lib[^/]*)/")
      list(APPEND names "/usr${path}")
    endif()
    set(found "")
    foreach(name IN LISTS names)
      string(REGEX REPLACE "([][+.*()^$?|])" "\\\\\\1" pattern "${name}")
      file(STRINGS "${files_index}" lines REGEX " ${pattern}$")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE " .*" "" entry "${line}")
        list(APPEND found "${entry}")
      endforeach()
    endforeach()
    if(NOT found)
      message(STATUS "hello: no package of the root holds ${path}: the SBOM and provenance do not name it")
    endif()
    list(APPEND packages ${found})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
  set(${out} "${packages}" PARENT_SCOPE)
endfunction()

# What the SBOM and provenance name, for each platform: the packages of what
# its compile and link run (the compiler's driver, the programs it runs as
# -### shows them, and the linker that collect2 runs in turn), and of the
# headers its main.cpp includes as that compiler finds them (the kernel's
# UAPI headers, which hold its system calls' numbers); and the configure
# options that can change its bytes, as its build's cache holds them. Then
# the packages that wrote the image (nlohmann-json's, -Djson_header, for the
# writer), and the digest of each package's .deb where apt's lists know it.
set(packages_named "")
foreach(arch IN LISTS imaged)
  set(cxx "${compiler_${arch}}")
  hello_processor(${arch} arch_file arch_file)
  hello_processor(${arch} compile compile)
  hello_processor(${arch} link link)
  execute_process(COMMAND "${cxx}" ${compile} ${link} -ffreestanding -nostdlib -static
      "-DHELLO_ARCH_FILE=\"${arch_file}\"" "-###" -o hello main.cpp
    WORKING_DIRECTORY "${source_dir}" ERROR_VARIABLE commands OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "\n [^ \n]+" ran "\n${commands}")
  list(TRANSFORM ran REPLACE "^\n \"?([^\"]*)\"?$" "\\1")
  # A compiler of a root (cmake/roots.cmake) runs there, and names the
  # root's files; its packages are of the root's Debian release.
  hello_processor(${arch} suite root suite)
  set(tool_files "${cxx}")
  if(suite)
    hello_processor(${arch} root_compiler root compiler)
    set(tool_files "/usr/bin/${root_compiler}")
  endif()
  foreach(prog IN LISTS ran)
    if(prog MATCHES "/collect2$")
      execute_process(COMMAND "${cxx}" -print-prog-name=ld OUTPUT_VARIABLE ld
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND ran "${ld}")
    endif()
  endforeach()
  foreach(prog IN LISTS ran)
    if(suite)
      list(APPEND tool_files "${prog}")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${prog}")
      # The compiler runs it from PATH.
      find_program(found "${prog}" NO_CACHE)
      set(prog "${found}")
      unset(found)
    endif()
    if(EXISTS "${prog}")
      list(APPEND tool_files "${prog}")
    endif()
  endforeach()
  execute_process(COMMAND "${cxx}" ${compile} -ffreestanding "-DHELLO_ARCH_FILE=\"${arch_file}\""
    -M main.cpp WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE depends COMMAND_ERROR_IS_FATAL ANY)
  # A make rule: the project's own files are named relative to the source
  # directory, the system's absolutely, and a backslash continues a line
  # (left in a list, it would escape the ";" after it).
  string(REPLACE "\\" " " depends "${depends}")
  string(REGEX MATCHALL "[^ \n]+" header_files "${depends}")
  list(FILTER header_files INCLUDE REGEX "^/")
  if(suite)
    root_packages(tools "${roots}/${suite}.files" ${tool_files})
    root_packages(headers "${roots}/${suite}.files" ${header_files})
    # The root's release, as its base-files says it; and its .debs' digests.
    file(STRINGS "${roots}/${suite}.versions" record)
    list(REMOVE_AT record 0)
    foreach(line IN LISTS record)
      string(REPLACE " " ";" line "${line}")
      list(GET line 0 name)
      list(JOIN line "|" joined)
      if(name STREQUAL "base-files")
        list(GET line 1 release)
        string(REGEX REPLACE "^([0-9]+).*" "\\1" release "${release}")
        list(APPEND facts "--distro=${arch}|debian-${release}")
      endif()
      list(LENGTH line fields)
      if(fields EQUAL 4)
        list(APPEND facts "--deb-digest=${joined}")
      endif()
    endforeach()
  else()
    debian_packages(tools ${tool_files})
    debian_packages(headers ${header_files})
  endif()
  foreach(kind IN ITEMS tool header)
    foreach(entry IN LISTS ${kind}s)
      list(APPEND facts "--${kind}=${arch}|${entry}")
      list(APPEND packages_named "${entry}")
    endforeach()
  endforeach()

  get_filename_component(build_dir "${program_${arch}}" DIRECTORY)
  file(STRINGS "${build_dir}/CMakeCache.txt" cache
    REGEX "^CMAKE_(BUILD_TYPE|CXX_FLAGS|EXE_LINKER_FLAGS)(_[A-Z]+)?:[A-Z]+=")
  set(build_type "")
  foreach(line IN LISTS cache)
    if(line MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=(.*)$")
      string(TOUPPER "${CMAKE_MATCH_1}" build_type)
    endif()
  endforeach()
  foreach(line IN LISTS cache)
    string(REGEX MATCH "^([A-Z_]+):[A-Z]+=(.*)$" line "${line}")
    set(key "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    if(key MATCHES "^CMAKE_(BUILD_TYPE|CXX_FLAGS|EXE_LINKER_FLAGS)(_${build_type})?$")
      list(APPEND facts "--option=${arch}|${key}|${value}")
    endif()
  endforeach()
endforeach()
debian_packages(builders "${CMAKE_COMMAND}" "${tar}" "${gzip}" "${json_header}")
foreach(entry IN LISTS builders)
  list(APPEND facts "--builder=${entry}")
endforeach()
list(APPEND packages_named ${builders})
list(REMOVE_DUPLICATES packages_named)
find_program(apt_cache apt-cache)
if(apt_cache AND packages_named)
  set(wanted "")
  foreach(entry IN LISTS packages_named)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 package_version)
    list(GET entry 2 package_arch)
    if(package_arch STREQUAL "all")
      list(APPEND wanted "${name}=${package_version}")
    else()
      list(APPEND wanted "${name}:${package_arch}=${package_version}")
    endif()
  endforeach()
  # A package apt no longer knows leaves the others' records as they are.
  execute_process(COMMAND "${apt_cache}" show ${wanted} OUTPUT_VARIABLE records ERROR_QUIET)
  string(REPLACE ";" "," records "${records}")
  string(REPLACE "\n\n" ";" records "${records}")
  foreach(record IN LISTS records)
    string(STRIP "${record}" record)
    if(record MATCHES "^Package: ([^\n]+)")
      set(name "${CMAKE_MATCH_1}")
      string(REGEX MATCH "\nVersion: ([^\n]+)" ignored "${record}")
      set(package_version "${CMAKE_MATCH_1}")
      string(REGEX MATCH "\nArchitecture: ([^\n]+)" ignored "${record}")
      set(package_arch "${CMAKE_MATCH_1}")
      string(REGEX MATCH "\nSHA256: ([0-9a-f]+)" ignored "${record}")
      set(digest "${CMAKE_MATCH_1}")
      if(digest AND "${name}|${package_version}|${package_arch}" IN_LIST packages_named)
        list(APPEND facts "--deb-digest=${name}|${package_version}|${package_arch}|${digest}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES facts)
endif()
list(APPEND facts "--builder-id=${builder_id}")

run("${writer}" ${facts})

# Each docker-archive: the writer's manifest, and the config and layer blobs
# it names, from the layout.
set(sizes "")
foreach(arch IN LISTS imaged)
  file(READ "${work}/docker-${arch}/manifest.json" docker_manifest)
  string(JSON config_blob GET "${docker_manifest}" 0 Config)
  string(JSON layer_blob GET "${docker_manifest}" 0 Layers 0)
  set(docker_archive "${output_dir}/hello-${version}-${arch}.docker.tar")
  run("${tar}" --format=ustar --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
    "--mtime=@${epoch}" --record-size=512 -cf "${docker_archive}"
    -C "${work}/docker-${arch}" manifest.json -C "${layout}" "${config_blob}" "${layer_blob}")
  file(SIZE "${layout}/${layer_blob}" layer_size)
  file(SIZE "${docker_archive}" docker_size)
  string(CONCAT line "${name_${arch}}: program ${program_size_${arch}} B, "
    "layer ${layer_size} B compressed, docker-archive ${docker_size} B")
  list(APPEND sizes "${line}")
endforeach()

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
file(READ "${layout}/index.json" top)
string(JSON index_digest GET "${top}" manifests 0 digest)
message(STATUS "hello: image ${layout}:${reference}, index ${index_digest}")
foreach(line IN LISTS sizes)
  message(STATUS "hello:   ${line}")
endforeach()
message(STATUS "hello: layout ${bytes} B in ${count} files; ${archive}: ${archive_size} B; "
  "all times ${created}")
file(READ "${referrers}/index.json" top)
string(JSON referrers_digest GET "${top}" manifests 0 digest)
string(REPLACE "sha256:" "" index_hex "${index_digest}")
message(STATUS "hello: SBOM and provenance ${referrers}:sha256-${index_hex}, "
  "their index ${referrers_digest}")
file(REMOVE_RECURSE "${work}")
