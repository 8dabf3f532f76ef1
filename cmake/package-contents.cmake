# Read by cpack for each generator: which install components go in which
# package, and the one instant every file in them carries.
# The source archive (CPACK_INSTALLED_DIRECTORIES is set for it alone) holds
# the source files (source-files.cmake: in a git work tree, what git tracks),
# copied to a tree of their own, and nothing installed.
if(CPACK_INSTALLED_DIRECTORIES)
  set(components "")
  include("${CPACK_HELLO_SOURCE_DIR}/cmake/source-files.cmake")
  hello_source_files(files "${CPACK_HELLO_SOURCE_DIR}" "${CPACK_HELLO_BINARY_DIR}")
  file(REAL_PATH "${CPACK_HELLO_SOURCE_DIR}" source_dir)
  set(tree "${CPACK_HELLO_BINARY_DIR}/CMakeFiles/source-tree")
  file(REMOVE_RECURSE "${tree}")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name "${source_dir}" "${file}")
    cmake_path(GET name PARENT_PATH directory)
    file(MAKE_DIRECTORY "${tree}/${directory}")
    file(COPY_FILE "${file}" "${tree}/${name}")
  endforeach()
  set(CPACK_INSTALLED_DIRECTORIES "${tree};/")
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(components debian)
else()
  set(components program manual license)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(component IN LISTS components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_HELLO_BINARY_DIR};hello;${component};/")
endforeach()

# cpack stamps every entry of both packages, and the .deb's members, with
# SOURCE_DATE_EPOCH where it is set, and with the files' own times otherwise.
# The date configure chose wins over whatever the caller's environment says,
# so that one configured tree always packages alike.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_HELLO_SOURCE_DATE_EPOCH}")
