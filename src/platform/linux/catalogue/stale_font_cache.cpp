// Comparing the times of a completed font, its directory and the directory's cache.
#include "catalogue/stale_font_cache.h"

#include <sys/stat.h>

#include <ctime>
#include <optional>

#include "system/file_status.h"
#include "system/paths.h"
#include "system/time_values.h"

namespace fontpulse::platform {
namespace {

bool isEarlier(const timespec& a, const timespec& b) { return sinceEpoch(a) < sinceEpoch(b); }

}  // namespace

bool cacheMayHideCompletedFont(const std::string& file, const std::string& cacheFile) {
  const auto fileStatus = statusOf(file);
  const auto dirStatus = statusOf(parentOf(file));
  if (!fileStatus || !dirStatus || !S_ISREG(fileStatus->st_mode)) return false;
  // The directory changed after the file was last written (a font renamed into place): a cache
  // that fontconfig trusts now was scanned after that change, with the file complete.
  if (isEarlier(fileStatus->st_mtim, dirStatus->st_mtim)) return false;
  if (cacheFile.empty()) return true;
  const auto cacheStatus = statusOf(cacheFile);
  if (!cacheStatus) return false;
  // A cache written before the directory last changed records an older mtime: fontconfig scans
  // the directory again by itself.
  if (isEarlier(cacheStatus->st_mtim, dirStatus->st_mtim)) return false;
  // Equal times cannot tell which came first: the cache may hold the file half-written.
  return !isEarlier(fileStatus->st_mtim, cacheStatus->st_mtim);
}

}  // namespace fontpulse::platform
