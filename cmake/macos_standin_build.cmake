# The Linux build's tests cover the macOS backend too: the same source tree is configured again
# with FONTPULSE_PLATFORM=macos in macos-standin/ of this build tree, where the backend is built
# against the tests' stand-in of CoreFoundation and CoreText, every time, so that its fontpulse is
# never older than the sources. FONTPULSE_MACOS_STANDIN_BINARY names it.
include(ExternalProject)
set(macos_standin_build ${CMAKE_BINARY_DIR}/macos-standin)
set(FONTPULSE_MACOS_STANDIN_BINARY ${macos_standin_build}/fontpulse)
ExternalProject_Add(fontpulse_macos_standin
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${macos_standin_build}
  CMAKE_ARGS -DFONTPULSE_PLATFORM=macos
             -DFONTPULSE_BUILD_TESTS=OFF
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
             -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
             -DFONTPULSE_SANITIZE=${FONTPULSE_SANITIZE}
             -DFONTPULSE_WARNINGS_AS_ERRORS=${FONTPULSE_WARNINGS_AS_ERRORS}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${FONTPULSE_MACOS_STANDIN_BINARY}
  USES_TERMINAL_BUILD OFF)
