// Reading the <include> elements of a fontconfig configuration file with the XML parser that
// fontconfig parses it with, so that a name reads as fontconfig reads it: character references,
// entities and CDATA sections resolved, whitespace kept.
#include "catalogue/configuration_includes.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/configuration_limit.h"
#include "catalogue/configuration_search.h"
#include "platform/posix/eintr.h"
#include "system/unique_fd.h"

// Expat guards against entities that expand without bound from 2.4 on. Its limits are left at
// their defaults: fontconfig parsed the same file under them, so every file it read whole is read
// whole here too.
static_assert(XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4),
              "expat 2.4 or later is needed for its limit on entity expansion");

namespace fontpulse::platform {
namespace {

constexpr int kChunk = 16384;

// A name longer than this cannot be opened, so its text is not kept.
constexpr std::size_t kLongestName = PATH_MAX;

// An <include> element whose end has not been parsed yet. Its text is the character data directly
// inside it, as fontconfig takes it: that of elements inside it is theirs.
struct OpenInclude {
  std::size_t depth = 0;
  bool xdg = false;
  bool tooLong = false;
  std::string text{};
};

struct IncludeReader {
  XML_Parser parser = nullptr;
  std::size_t depth = 0;
  std::vector<OpenInclude> open;
  std::vector<std::string> paths;
  // A failure inside a handler, carried past expat's C frames and raised once it returned.
  std::exception_ptr failure;
};

bool isXdgPrefixed(const XML_Char** attributes) {
  for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
    if (std::strcmp(attribute[0], "prefix") == 0) return std::strcmp(attribute[1], "xdg") == 0;
  }
  return false;
}

// fontconfig joins an xdg-prefixed name to the user's configuration directory and then resolves
// the joined name as it resolves any other; an empty name stands for the file the whole
// configuration starts from.
void addResolved(const OpenInclude& include, std::vector<std::string>& into) {
  std::string name = include.text;
  if (include.xdg) {
    const std::string configHome = userConfigurationHome();
    if (configHome.empty()) return;
    name = configHome + "/" + name;
  }
  std::vector<std::string> candidates =
      name.empty() ? startingConfigurationFiles() : configurationFileCandidates(name);
  for (std::string& path : candidates) into.push_back(std::move(path));
}

// Runs a handler's body; anything it throws stops the parse and is raised after it.
template <typename Body>
void guarded(void* data, Body body) {
  auto& reader = *static_cast<IncludeReader*>(data);
  if (reader.failure) return;
  try {
    body(reader);
  } catch (...) {
    reader.failure = std::current_exception();
    // Called from the parser's own handler, so the parser is running and stopping cannot fail.
    (void)XML_StopParser(reader.parser, XML_FALSE);
  }
}

void elementStarted(void* data, const XML_Char* name, const XML_Char** attributes) {
  guarded(data, [&](IncludeReader& reader) {
    ++reader.depth;
    if (std::strcmp(name, "include") != 0) return;
    reader.open.push_back({.depth = reader.depth, .xdg = isXdgPrefixed(attributes)});
  });
}

void textRead(void* data, const XML_Char* text, int length) {
  guarded(data, [&](IncludeReader& reader) {
    if (reader.open.empty() || reader.open.back().depth != reader.depth) return;
    OpenInclude& include = reader.open.back();
    const auto size = static_cast<std::size_t>(length);
    if (include.tooLong || include.text.size() + size > kLongestName) {
      include.tooLong = true;
      include.text.clear();
      return;
    }
    include.text.append(text, size);
  });
}

void elementEnded(void* data, const XML_Char*) {
  guarded(data, [&](IncludeReader& reader) {
    if (!reader.open.empty() && reader.open.back().depth == reader.depth) {
      if (!reader.open.back().tooLong) addResolved(reader.open.back(), reader.paths);
      reader.open.pop_back();
    }
    --reader.depth;
  });
}

using ParserPtr = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

// Whether `fd` is a regular file that fontconfig would read: a named pipe or a device could block
// the read or never end, and fontconfig refuses a file longer than the longest configuration.
bool isReadableConfiguration(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<unsigned long long>(status.st_size) <= kLargestConfigurationFile;
}

}  // namespace

std::vector<std::string> includedPaths(const std::string& file) {
  const UniqueFd fd{retryOnEintr(
      [&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); })};
  if (!fd || !isReadableConfiguration(fd.get())) return {};

  // The encoding is UTF-8 whatever the file declares, as fontconfig creates its parser. No
  // handler loads anything: external entities and the external DTD are never read.
  const ParserPtr parser{XML_ParserCreate("UTF-8"), XML_ParserFree};
  if (!parser) return {};
  IncludeReader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), elementStarted, elementEnded);
  XML_SetCharacterDataHandler(parser.get(), textRead);
  // Refused only once parsing has begun, which it has not.
  (void)XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // Malformed XML ends the parse; the includes before the fault are what fontconfig followed. A
  // file longer than fontconfig reads is one it refused: it includes nothing.
  for (std::size_t total = 0;;) {
    void* buffer = XML_GetBuffer(parser.get(), kChunk);
    if (buffer == nullptr) break;
    const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), buffer, kChunk); });
    if (n < 0) break;
    total += static_cast<std::size_t>(n);
    if (total > kLargestConfigurationFile) return {};
    const int length = static_cast<int>(n);
    if (XML_ParseBuffer(parser.get(), length, length == 0) != XML_STATUS_OK || length == 0) break;
  }
  if (reader.failure) std::rethrow_exception(reader.failure);
  return std::move(reader.paths);
}

}  // namespace fontpulse::platform
