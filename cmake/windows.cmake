# The executable's version resource is compiled by windres.
enable_language(RC)

# What the Windows build takes from the Debian host: nlohmann-json's headers, which hold no code
# of the host, and GoogleTest's sources, built here with the cross compiler. The host's include
# directory itself is never searched, since its C library headers are not the target's.
find_path(FONTPULSE_HOST_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(nlohmann_include ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${nlohmann_include})
file(CREATE_LINK ${FONTPULSE_HOST_NLOHMANN_JSON}/nlohmann ${nlohmann_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${nlohmann_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(FONTPULSE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(FONTPULSE_BUILD_TESTS AND EXISTS ${FONTPULSE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${FONTPULSE_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
