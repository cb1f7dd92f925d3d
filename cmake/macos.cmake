# What the macOS backend links as CoreFoundation and CoreText: Apple's frameworks on a Mac, and
# elsewhere the tests' stand-in of them (tests/macos/standin/), which the backend's sources compile
# against unchanged.
if(APPLE)
  add_library(fontpulse_macos_frameworks INTERFACE)
  target_link_libraries(fontpulse_macos_frameworks INTERFACE "-framework CoreFoundation"
                                                             "-framework CoreText")
else()
  add_subdirectory(tests/macos/standin ${CMAKE_BINARY_DIR}/standin)
endif()
