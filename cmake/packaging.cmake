# `make package`: a Debian package of what the install rules put on the machine, installed under
# /usr. Its dependencies are what dpkg-shlibdeps finds the binary linked against (libfontconfig1,
# the C and C++ runtimes), each at the lowest version that provides the symbols it uses.
set(FONTPULSE_PACKAGE_MAINTAINER "fontpulse maintainers <maintainers@fontpulse.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fontpulse)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tell the reader of standard output each time the installed fonts change")
# The extended description, in lines of fewer than 80 characters, as Debian's policy asks.
set(CPACK_PACKAGE_DESCRIPTION
    "fontpulse watches the fonts installed on the machine, through fontconfig,\n\
and writes one JSON line to standard output each time they change. Desktop\n\
applications spawn it and read its lines, so that a font the user installs\n\
shows up in their font menus without a restart. It costs next to nothing\n\
while idle, never writes to standard error, and ends as soon as its reader\n\
goes away.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FONTPULSE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The examples re-read the font list with fc-list.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS fontconfig)
# Everything under the build tree's own package directory, never beside the sources.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
