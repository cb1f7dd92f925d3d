// Comparing the times of a completed font, its directory and the directory's cache.
#include "catalogue/stale_font_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "system/file_status.h"
#include "system/time_values.h"

namespace fontpulse::platform {
namespace {

bool isEarlier(const timespec& a, const timespec& b) { return sinceEpoch(a) < sinceEpoch(b); }

}  // namespace

bool cacheMayHideCompletedFonts(const std::string& dir, const std::vector<std::string>& files,
                                const std::string& cacheFile) {
  const auto dirStatus = statusOf(dir);
  if (!dirStatus) return false;
  std::optional<struct stat> cacheStatus;
  if (!cacheFile.empty()) {
    cacheStatus = statusOf(cacheFile);
    // A cache written before the directory last changed records an older mtime: fontconfig scans
    // the directory again by itself.
    if (!cacheStatus || isEarlier(cacheStatus->st_mtim, dirStatus->st_mtim)) return false;
  }
  return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
    const auto fileStatus = statusOf(file);
    if (!fileStatus || !S_ISREG(fileStatus->st_mode)) return false;
    // The directory changed after the file was last written (a font renamed into place): a cache
    // that fontconfig trusts now was scanned after that change, with the file complete.
    if (isEarlier(fileStatus->st_mtim, dirStatus->st_mtim)) return false;
    // Equal times cannot tell which came first: the cache may hold the file half-written.
    return !cacheStatus || !isEarlier(fileStatus->st_mtim, cacheStatus->st_mtim);
  });
}

}  // namespace fontpulse::platform
