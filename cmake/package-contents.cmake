# Read by cpack for each generator: which install components go in which
# package, and the one instant every file in them carries.
# The source archive (CPACK_INSTALLED_DIRECTORIES is set for it alone) holds
# the source tree and nothing installed.
if(CPACK_INSTALLED_DIRECTORIES)
  set(components "")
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
