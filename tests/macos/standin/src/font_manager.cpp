// The font manager's family list, set by the test: FONTPULSE_STANDIN_FAMILIES names a file of
// family names, one UTF-8 name a line, read at each call; when the file is missing (or cannot be
// read) the call gives no list. At each call, FONTPULSE_STANDIN_LIVE, when set, names a file that
// is rewritten with the number of objects alive at the moment of the call.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin.h"

namespace standin {
namespace {

std::optional<std::string> fileText(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      (void)::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  (void)::close(fd);
  return text;
}

// Every line is a name, an empty one included; the line feed that ends the last line starts no
// further name.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    found.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return found;
}

// Written whole and renamed into place, so that a reader never sees half a count.
void writeLiveObjects(const char* path) {
  const std::string temporary = std::string(path) + ".new";
  const std::string count = std::to_string(liveObjects()) + "\n";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) violated("live objects file cannot be written");
  const bool whole = ::write(fd, count.data(), count.size()) == static_cast<ssize_t>(count.size());
  if (::close(fd) != 0 || !whole || ::rename(temporary.c_str(), path) != 0)
    violated("live objects file cannot be written");
}

}  // namespace
}  // namespace standin

extern "C" {

const CFStringRef kCTFontManagerRegisteredFontsChangedNotification =
    reinterpret_cast<CFStringRef>(static_cast<standin::Object*>(new standin::String(
        standin::unitsFromUtf8("kCTFontManagerRegisteredFontsChangedNotification"), true)));

CFArrayRef CTFontManagerCopyAvailableFontFamilyNames(void) {
  standin::noteOnStandardError("CTFontManagerCopyAvailableFontFamilyNames");
  if (const char* live = std::getenv("FONTPULSE_STANDIN_LIVE"); live != nullptr && *live)
    standin::writeLiveObjects(live);
  const char* path = std::getenv("FONTPULSE_STANDIN_FAMILIES");
  if (path == nullptr || *path == '\0') return nullptr;
  const std::optional<std::string> text = standin::fileText(path);
  if (!text) return nullptr;
  std::vector<const void*> names;
  for (const std::string_view line : standin::lines(*text)) {
    names.push_back(
        static_cast<standin::Object*>(new standin::String(standin::unitsFromUtf8(line))));
  }
  return reinterpret_cast<CFArrayRef>(
      static_cast<standin::Object*>(new standin::Array(std::move(names))));
}

}  // extern "C"
