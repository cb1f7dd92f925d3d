# The Linux build's tests cover the Windows backend too: the same source tree is configured again
# with the MinGW-w64 toolchain in windows/ of this build tree and built with it, every time, so
# that fontpulse.exe and the Windows unit tests are never older than the sources. Wine runs them.
# FONTPULSE_WINDOWS_EXE and FONTPULSE_WINDOWS_UNIT_TESTS name what it builds; without the cross
# compiler they stay unset, and the configuration says what is missing.
find_program(FONTPULSE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
set(FONTPULSE_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader")
set(FONTPULSE_WINESERVER /usr/lib/wine/wineserver64 CACHE FILEPATH "Wine's 64-bit server")

if(FONTPULSE_MINGW_CXX)
  include(ExternalProject)
  set(windows_build ${CMAKE_BINARY_DIR}/windows)
  set(FONTPULSE_WINDOWS_EXE ${windows_build}/fontpulse.exe)
  set(FONTPULSE_WINDOWS_UNIT_TESTS ${windows_build}/tests/unit_tests.exe)
  ExternalProject_Add(fontpulse_windows
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${windows_build}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
               -DFONTPULSE_PLATFORM=windows
               -DCMAKE_BUILD_TYPE=Release
               -DFONTPULSE_WARNINGS_AS_ERRORS=${FONTPULSE_WARNINGS_AS_ERRORS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${FONTPULSE_WINDOWS_EXE} ${FONTPULSE_WINDOWS_UNIT_TESTS}
    USES_TERMINAL_BUILD OFF)
else()
  message(STATUS "x86_64-w64-mingw32-g++-posix not found: the Windows backend is neither built "
                 "nor tested (scripts/install-deps installs MinGW-w64)")
endif()
