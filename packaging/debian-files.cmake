# Run by CPack once the files are staged, before the package is made: adds
# what a Debian package holds besides the installed files (the copyright
# file, in place of LICENSE, and the Debian changelog) and compresses the manual pages as Debian
# does (gzip -9n: no name or time stamp, so the package is reproducible).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${staging}/share/doc/${CPACK_PACKAGE_NAME}")
file(COPY "${CPACK_RINGSMITH_DEBIAN_DIR}/copyright" "${CPACK_RINGSMITH_DEBIAN_DIR}/changelog"
     DESTINATION "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME "${doc}/changelog" "${doc}/changelog.Debian")
# The copyright file holds the licence; a second copy is one Debian does not want.
file(REMOVE "${doc}/LICENSE")

file(GLOB_RECURSE manual_pages "${staging}/share/man/*")
list(FILTER manual_pages EXCLUDE REGEX "\\.gz$")
foreach(compressed "${doc}/changelog.Debian" ${manual_pages})
  execute_process(COMMAND gzip -9nf "${compressed}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${compressed}: ${status}")
  endif()
endforeach()
