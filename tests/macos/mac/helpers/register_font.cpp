// Registers or unregisters a font file for the current login session, as an application that
// brings its own fonts does: `register_font register FILE` or `register_font unregister FILE`.
// Exit status 0 when CoreText did it, 1 when it refused, 2 on a wrong command line.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>

#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view action = argv[1];
  if (action != "register" && action != "unregister") return 2;
  const CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(argv[2]),
      static_cast<CFIndex>(std::strlen(argv[2])), false);
  if (url == nullptr) return 1;
  CFErrorRef error = nullptr;
  const bool done =
      action == "register"
          ? CTFontManagerRegisterFontsForURL(url, kCTFontManagerScopeSession, &error)
          : CTFontManagerUnregisterFontsForURL(url, kCTFontManagerScopeSession, &error);
  if (error != nullptr) CFRelease(error);
  CFRelease(url);
  return done ? 0 : 1;
}
