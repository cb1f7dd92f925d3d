// Reading the <include> elements of a fontconfig configuration file, without an XML parser: the
// file was already parsed by fontconfig, and a name taken too many only costs one more stat.
#include "catalogue/configuration_includes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "catalogue/configuration_search.h"
#include "system/eintr.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

// Configuration files are a few kilobytes; a larger one is read no further than this.
constexpr std::size_t kLargestConfiguration = 1 << 20;

std::string contentsOf(const std::string& file) {
  const UniqueFd fd{retryOnEintr([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); })};
  std::string text;
  if (!fd) return text;
  char buffer[16384];
  while (text.size() < kLargestConfiguration) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string withoutComments(std::string text) {
  for (std::size_t start = text.find("<!--"); start != std::string::npos;
       start = text.find("<!--", start)) {
    const std::size_t end = text.find("-->", start + 4);
    text.erase(start, end == std::string::npos ? std::string::npos : end + 3 - start);
  }
  return text;
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The five entities that XML predefines; a name spelled with any other reference is not followed.
std::string decoded(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (const auto& [entity, character] : kEntities) {
      if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
        plain += character;
        i += std::char_traits<char>::length(entity) - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += text[i];
  }
  return plain;
}

void addResolved(const std::string& name, bool xdg, std::vector<std::string>& into) {
  if (xdg) {
    const std::string configHome = userConfigurationHome();
    if (!configHome.empty()) into.push_back(configHome + "/" + name);
    return;
  }
  for (std::string& path : configurationFileCandidates(name)) into.push_back(std::move(path));
}

}  // namespace

std::vector<std::string> includedPaths(const std::string& file) {
  const std::string text = withoutComments(contentsOf(file));
  std::vector<std::string> paths;
  for (std::size_t tag = text.find("<include"); tag != std::string::npos;
       tag = text.find("<include", tag + 1)) {
    const std::size_t tagEnd = text.find('>', tag);
    if (tagEnd == std::string::npos) break;
    const std::string attributes = text.substr(tag + 8, tagEnd - tag - 8);
    if (!attributes.empty() && attributes.front() != ' ' && attributes.front() != '\t' &&
        attributes.front() != '\n' && attributes.front() != '\r') {
      continue;  // another element whose name starts with "include"
    }
    if (!attributes.empty() && attributes.back() == '/') continue;
    const std::size_t close = text.find("</include>", tagEnd);
    if (close == std::string::npos) break;
    const std::string name = decoded(trimmed(text.substr(tagEnd + 1, close - tagEnd - 1)));
    if (name.empty()) continue;
    const bool xdg = attributes.find("prefix=\"xdg\"") != std::string::npos ||
                     attributes.find("prefix='xdg'") != std::string::npos;
    addResolved(name, xdg, paths);
  }
  return paths;
}

}  // namespace fontpulse::platform
