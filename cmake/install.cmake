# What `make install` and the Debian package put on the machine: the binary, its manual page, the
# licence in Debian's machine-readable form, and the README with the example readers for the people
# who embed it. Directories are the GNU ones, under CMAKE_INSTALL_PREFIX (or
# `cmake --install --prefix`), with DESTDIR honoured.
include(GNUInstallDirs)

install(TARGETS fontpulse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped (`cmake --install --strip`, and CPack for the package) as Debian's packaging strips an
# executable: the .comment and .note sections go too. The version stays, in .note.package.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/fontpulse\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
")
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/dist/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS)
# The Node.js reader goes through the npm package, which it finds in a node_modules beside it, as
# it would in an application: installed, it runs from where it lies.
set(node_package ${CMAKE_SOURCE_DIR}/packages/node/fontpulse)
install(FILES ${node_package}/package.json ${node_package}/index.js ${node_package}/index.mjs
              ${node_package}/index.d.ts ${node_package}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/node/node_modules/fontpulse)

# The changelog, compressed as Debian's policy asks of it: /usr/share/doc/fontpulse/changelog.gz.
install(CODE "
  string(RANDOM LENGTH 12 work)
  set(work \"${CMAKE_BINARY_DIR}/changelog/\${work}\")
  file(COPY \"${CMAKE_SOURCE_DIR}/dist/debian/changelog\" DESTINATION \"\${work}\")
  execute_process(COMMAND gzip -9 -n \"\${work}/changelog\" COMMAND_ERROR_IS_FATAL ANY)
  file(INSTALL \"\${work}/changelog.gz\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  file(REMOVE_RECURSE \"\${work}\")
")

# The manual page names the directory the examples went to, which depends on the prefix given at
# install time (CPack installs under /usr whatever the build was configured with), so the page is
# filled in and compressed then; FONTPULSE_EXAMPLES_DIR in the environment names it instead, for a
# tree that is not used where it is installed (`make dist`). gzip -n leaves the name and time out
# of the header: two installs give the same bytes. Each install works in a directory of its own,
# since two may run at once.
install(CODE "
  string(RANDOM LENGTH 12 work)
  set(work \"${CMAKE_BINARY_DIR}/man/\${work}\")
  set(VERSION \"${PROJECT_VERSION}\")
  set(EXAMPLES_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples\")
  if(DEFINED ENV{FONTPULSE_EXAMPLES_DIR})
    set(EXAMPLES_DIR \"\$ENV{FONTPULSE_EXAMPLES_DIR}\")
  endif()
  configure_file(\"${CMAKE_SOURCE_DIR}/docs/fontpulse.1\" \"\${work}/fontpulse.1\" @ONLY)
  execute_process(COMMAND gzip -9 -n \"\${work}/fontpulse.1\" COMMAND_ERROR_IS_FATAL ANY)
  file(INSTALL \"\${work}/fontpulse.1.gz\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  file(REMOVE_RECURSE \"\${work}\")
")
