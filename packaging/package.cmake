# The Debian package (cpack -G DEB in the build directory): the program, its
# manual page and the README, with the dependencies dpkg-shlibdeps finds.

# The package's version is the project's plus the Debian revision of the top
# entry of the changelog, which must be for this version.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/debian/changelog" top LIMIT_COUNT 1)
if(NOT top MATCHES "^ringsmith \\(([^)-]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/debian/changelog: the first line names no version: ${top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: its top entry is for ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ringsmith)
set(CPACK_PACKAGE_VENDOR "The Ringsmith authors")
set(CPACK_PACKAGE_CONTACT "The Ringsmith authors <ringsmith@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode telephone dialer for Hayes modems")
# The extended description in lines that fit an 80-column terminal.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "ringsmith draws an 80x25 colour screen with box dialogs in a terminal,"
       "shows the stored name, number, modem speed and serial port from"
       "transfer.set in the current directory, lets the user accept or change"
       "them, and makes a Hayes-command modem on a serial port dial the number"
       "as a voice call. Once the other party answers and the handset is picked"
       "up, a key press makes the modem hang up, and the conversation goes on"
       "over the telephone.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(CPACK_DEBIAN_PACKAGE_SECTION comm) # Debian's section of dialers and modem programs
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_RINGSMITH_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake")
include(CPack)
