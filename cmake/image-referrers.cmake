# What the image is, and how it was made, attached to its index: included by
# image.cmake once the index is written. It makes OUTPUT_DIR/image-referrers,
# an OCI layout whose one tag, sha256-HEX (HEX the index's digest), is the
# image index a registry without the referrers API serves in its place: it
# lists two artifact manifests, each with the empty config, one layer and the
# index as its subject, one holding an SPDX 2.3 document of the image, the
# other an in-toto statement of its SLSA provenance. It is a layout apart
# from image/, whose index.json keeps its one entry for podman. As in the
# image, every byte depends on the source and the tools alone: no path of the
# build tree, no host name, no time but the source date.
#
# The tools named are the Debian packages that hold them (dpkg-query), found
# here each time the image is made: each platform's compiler, its assembler
# and linker, and the headers its main.cpp includes, as that compiler finds
# them (the kernel's UAPI headers, which hold its system calls' numbers).
# Needs source_dir, json_header (nlohmann-json's, which the image-json tool
# is built from) and, for each ARCH of imaged, compiler_ARCH.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25) # image.cmake runs as a script, with no policy set
block(SCOPE_FOR VARIABLES)
# From here on add_blob stores its blobs in this layout.
set(layout "${output_dir}/image-referrers")
file(MAKE_DIRECTORY "${layout}/blobs/sha256")
string(JSON index_digest GET "${index}" digest)
string(JSON index_size GET "${index}" size)
string(REPLACE "sha256:" "" index_hex "${index_digest}")
find_program(dpkg_query dpkg-query)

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

# Each platform's compiler and what it ran and read for the program.
set(tool_files "")
set(header_files "")
foreach(arch IN LISTS imaged)
  set(cxx "${compiler_${arch}}")
  list(APPEND tool_files "${cxx}")
  foreach(prog IN ITEMS cc1plus as ld)
    execute_process(COMMAND "${cxx}" -print-prog-name=${prog} OUTPUT_VARIABLE path
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT IS_ABSOLUTE "${path}")
      # The compiler runs it from PATH.
      find_program(path_${arch}_${prog} "${path}" NO_CACHE)
      set(path "${path_${arch}_${prog}}")
    endif()
    if(EXISTS "${path}")
      list(APPEND tool_files "${path}")
    endif()
  endforeach()
  hello_processor(${arch} arch_file arch_file)
  hello_processor(${arch} baseline compile)
  execute_process(COMMAND "${cxx}" ${baseline} -ffreestanding "-DHELLO_ARCH_FILE=\"${arch_file}\""
    -M main.cpp WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE depends COMMAND_ERROR_IS_FATAL ANY)
  # A make rule: the project's own files are named relative to the source
  # directory, the system's absolutely, and a backslash continues a line
  # (left in a list, it would escape the ";" after it).
  string(REPLACE "\\" " " depends "${depends}")
  string(REGEX MATCHALL "[^ \n]+" paths "${depends}")
  list(FILTER paths INCLUDE REGEX "^/")
  list(APPEND header_files ${paths})
endforeach()
debian_packages(tools ${tool_files})
debian_packages(headers ${header_files})
debian_packages(builder "${CMAKE_COMMAND}" "${tar}" "${gzip}" "${json_header}")

# A Debian package as SPDX and in-toto name it: an SPDX identifier, which
# may not hold the "+" of g++ (it becomes "P", which no Debian name holds:
# they are lower case), and a package URL.
function(debian_package entry id_out purl_out)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 version)
  list(GET entry 2 arch)
  string(REPLACE "+" "P" id "${name}")
  set(${id_out} "SPDXRef-deb-${id}-${arch}" PARENT_SCOPE)
  string(REPLACE "%" "%25" version "${version}")
  string(REPLACE "+" "%2B" version "${version}")
  string(REPLACE ":" "%3A" version "${version}")
  set(${purl_out} "pkg:deb/debian/${name}@${version}?arch=${arch}" PARENT_SCOPE)
endfunction()

function(spdx_package out id name version purpose) # KEY VALUE ...
  json_string(id "${id}")
  json_string(name "${name}")
  json_string(version "${version}")
  json_string(purpose "${purpose}")
  json_object(package name "${name}" SPDXID "${id}" versionInfo "${version}" ${ARGN}
    primaryPackagePurpose "${purpose}")
  set(${out} "${package}" PARENT_SCOPE)
endfunction()

function(purl_ref out purl)
  json_string(category "PACKAGE-MANAGER")
  json_string(type "purl")
  json_string(purl "${purl}")
  json_object(ref referenceCategory "${category}" referenceType "${type}" referenceLocator "${purl}")
  json_array(refs "${ref}")
  set(${out} "${refs}" PARENT_SCOPE)
endfunction()

function(relationship out from type to)
  json_string(from "${from}")
  json_string(type "${type}")
  json_string(to "${to}")
  json_object(value spdxElementId "${from}" relationshipType "${type}" relatedSpdxElement "${to}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The SPDX document: the image, the program in it, and what built it.
file(STRINGS "${source_dir}/LICENSE" copyright REGEX "^Copyright ")
json_string(copyright "${copyright}")
json_string(noassertion NOASSERTION)
json_string(mit MIT)
if(source_url STREQUAL "")
  set(location "${noassertion}")
else()
  json_string(location "${source_url}")
endif()
set(licensed licenseConcluded "${mit}" licenseDeclared "${mit}" copyrightText "${copyright}")
json_string(sha256 SHA256)
json_string(index_hex_json "${index_hex}")
json_object(checksum algorithm "${sha256}" checksumValue "${index_hex_json}")
json_array(checksums "${checksum}")
purl_ref(image_refs "pkg:oci/hello@sha256%3A${index_hex}?tag=${version}")
spdx_package(image_package SPDXRef-Image "${tag}" "${version}" CONTAINER
  downloadLocation "${noassertion}" filesAnalyzed false checksums "${checksums}" ${licensed} externalRefs "${image_refs}")
set(program_extra "")
if(NOT revision STREQUAL "")
  json_string(source_info "built from git commit ${revision}")
  set(program_extra sourceInfo "${source_info}")
endif()
spdx_package(program_package SPDXRef-Package-hello hello "${version}" APPLICATION
  downloadLocation "${location}" filesAnalyzed false ${program_extra} ${licensed})
set(packages "${image_package}" "${program_package}")
relationship(describes SPDXRef-DOCUMENT DESCRIBES SPDXRef-Image)
relationship(contains SPDXRef-Image CONTAINS SPDXRef-Package-hello)
set(relationships "${describes}" "${contains}")
set(dependencies "") # in-toto's resolvedDependencies
foreach(kind IN ITEMS tools headers)
  foreach(entry IN LISTS ${kind})
    debian_package("${entry}" id purl)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 package_version)
    purl_ref(refs "${purl}")
    set(purpose LIBRARY)
    set(type BUILD_DEPENDENCY_OF)
    if(kind STREQUAL "tools")
      set(purpose APPLICATION)
      set(type BUILD_TOOL_OF)
    endif()
    spdx_package(package "${id}" "${name}" "${package_version}" ${purpose}
      downloadLocation "${noassertion}" filesAnalyzed false externalRefs "${refs}")
    list(APPEND packages "${package}")
    relationship(related "${id}" ${type} SPDXRef-Package-hello)
    list(APPEND relationships "${related}")
    json_string(name "${name}")
    json_string(purl "${purl}")
    json_object(dependency uri "${purl}" name "${name}")
    list(APPEND dependencies "${dependency}")
  endforeach()
endforeach()
json_array(packages ${packages})
json_array(relationships ${relationships})
json_string(creator "Tool: cmake-${CMAKE_VERSION}")
json_array(creators "${creator}")
json_object(creation created "${created_json}" creators "${creators}")
# The namespace is the rest of the document's digest: the same for the same
# document, and another for any other.
set(head spdxVersion [["SPDX-2.3"]] dataLicense [["CC0-1.0"]] SPDXID [["SPDXRef-DOCUMENT"]])
json_string(spdx_name "hello-${version}")
set(tail creationInfo "${creation}" packages "${packages}" relationships "${relationships}")
json_object(unnamed ${head} name "${spdx_name}" ${tail})
string(SHA256 unnamed_hash "${unnamed}")
json_string(namespace "https://spdx.org/spdxdocs/hello-${version}-${unnamed_hash}")
json_object(sbom ${head} name "${spdx_name}" documentNamespace "${namespace}" ${tail})

# The provenance: the index, built from the commit by the image target with
# these tools.
json_string(tag_json "${tag}")
json_object(subject_digest sha256 "${index_hex_json}")
json_object(subject name "${tag_json}" digest "${subject_digest}")
json_array(subjects "${subject}")
set(parameters "")
if(NOT source_url STREQUAL "")
  list(APPEND parameters source "${location}")
endif()
if(NOT revision STREQUAL "")
  json_string(revision_json "${revision}")
  list(APPEND parameters revision "${revision_json}")
  json_object(commit gitCommit "${revision_json}")
  set(source_dependency name [["source"]])
  if(NOT source_url STREQUAL "")
    json_string(source_uri "git+${source_url}")
    set(source_dependency uri "${source_uri}")
  endif()
  json_object(source_dependency ${source_dependency} digest "${commit}")
  list(PREPEND dependencies "${source_dependency}")
endif()
json_array(command [["cmake"]] [["--build"]] [["."]] [["--target"]] [["image"]])
json_string(version_json "${version}")
json_object(external ${parameters} version "${version_json}" sourceDate "${created_json}"
  command "${command}")
json_array(dependencies ${dependencies})
json_string(build_type "https://cmake.org/cmake/help/v3.25/manual/cmake.1.html#build-a-project")
json_object(definition buildType "${build_type}" externalParameters "${external}"
  resolvedDependencies "${dependencies}")
set(builder_versions "")
foreach(entry IN LISTS builder)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 package_version)
  json_string(package_version "${package_version}")
  list(APPEND builder_versions "${name}" "${package_version}")
endforeach()
json_object(builder_versions ${builder_versions})
json_string(builder_id "https://cmake.org/")
json_object(builder id "${builder_id}" version "${builder_versions}")
json_object(run builder "${builder}")
json_object(predicate buildDefinition "${definition}" runDetails "${run}")
json_string(statement_type "https://in-toto.io/Statement/v1")
json_string(predicate_type "https://slsa.dev/provenance/v1")
json_object(provenance _type "${statement_type}" subject "${subjects}"
  predicateType "${predicate_type}" predicate "${predicate}")

# Each as an artifact manifest whose subject is the index, and the index
# that lists them, as a registry's referrers tag names it.
file(WRITE "${work}/empty" "{}")
add_blob(empty "${work}/empty" application/vnd.oci.empty.v1+json)
json_string(media_index_json "${media_index}")
json_object(subject_descriptor mediaType "${media_index_json}" digest "\"${index_digest}\""
  size "${index_size}")
json_object(created_annotation org.opencontainers.image.created "${created_json}")
set(referrers "")
foreach(document IN ITEMS "sbom|application/spdx+json" "provenance|application/vnd.in-toto+json")
  string(REPLACE "|" ";" document "${document}")
  list(GET document 0 name)
  list(GET document 1 type)
  set(layer_extra "")
  if(name STREQUAL "provenance")
    json_object(layer_extra in-toto.io/predicate-type "${predicate_type}")
    set(layer_extra annotations "${layer_extra}")
  endif()
  add_json_blob(layer "${${name}}" "${type}" ${layer_extra})
  json_array(layers "${layer}")
  json_string(type_json "${type}")
  json_object(manifest schemaVersion 2 mediaType "${media_manifest_json}" artifactType "${type_json}"
    config "${empty}" layers "${layers}" subject "${subject_descriptor}"
    annotations "${created_annotation}")
  add_json_blob(descriptor "${manifest}" ${media_manifest} artifactType "${type_json}"
    annotations "${created_annotation}")
  list(APPEND referrers "${descriptor}")
endforeach()
json_array(referrers ${referrers})
json_object(referrers_index schemaVersion 2 mediaType "${media_index_json}" manifests "${referrers}")
tag_layout(referrers_descriptor "${referrers_index}" "sha256-${index_hex}")
string(JSON referrers_digest GET "${referrers_descriptor}" digest)
message(STATUS "hello: SBOM and provenance ${layout}:sha256-${index_hex}, "
  "their index ${referrers_digest}")
endblock()
cmake_policy(POP)
