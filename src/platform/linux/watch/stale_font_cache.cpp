// Rescanning a font directory whose trusted cache is older than a font just completed in it.
#include "watch/stale_font_cache.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <optional>

#include "catalogue/font_scan.h"
#include "catalogue/fontconfig_handles.h"
#include "system/eintr.h"

namespace fontpulse::platform {
namespace {

std::optional<struct stat> statusOf(const char* path) {
  struct stat status {};
  if (retryOnEintr([&] { return ::stat(path, &status); }) != 0) return std::nullopt;
  return status;
}

bool isEarlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

void mendStaleFontCache(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string dir = file.substr(0, slash);
  const auto fileStatus = statusOf(file.c_str());
  const auto dirStatus = statusOf(dir.c_str());
  if (!fileStatus || !dirStatus || !S_ISREG(fileStatus->st_mode)) return;
  // The directory changed after the file was last written (a font renamed into place): a cache
  // that fontconfig trusts now was scanned after that change, with the file complete.
  if (isEarlier(fileStatus->st_mtim, dirStatus->st_mtim)) return;

  // Configuration only, without fonts: it says where the caches are and which files count.
  const FontconfigPtr<FcConfig> config{FcInitLoadConfig()};
  if (!config) return;
  const auto* name = reinterpret_cast<const FcChar8*>(dir.c_str());
  FcChar8* cacheFile = nullptr;
  // Loaded only when fontconfig would trust it, that is, when the directory's mtime matches.
  FontconfigPtr<FcCache> trusted{FcDirCacheLoad(name, config.get(), &cacheFile)};
  const FontconfigPtr<FcChar8> cachePath{cacheFile};
  if (!trusted || !cachePath) return;
  const auto cacheStatus = statusOf(reinterpret_cast<const char*>(cachePath.get()));
  // Equal times cannot tell which came first: the cache may hold the file half-written.
  if (cacheStatus && isEarlier(fileStatus->st_mtim, cacheStatus->st_mtim)) return;
  trusted.reset();
  // A forced read scans the directory and writes its cache anew.
  scanInChild([&] { static_cast<void>(FcDirCacheRead(name, FcTrue, config.get())); });
}

}  // namespace fontpulse::platform
