// Ownership of the objects that fontconfig hands out: each is released the way fontconfig wants.
#pragma once

#include <fontconfig/fontconfig.h>

#include <memory>

namespace fontpulse::platform {

struct FontconfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
  void operator()(FcObjectSet* objects) const { FcObjectSetDestroy(objects); }
  void operator()(FcFontSet* fonts) const { FcFontSetDestroy(fonts); }
  void operator()(FcStrList* list) const { FcStrListDone(list); }
  void operator()(FcCache* cache) const { FcDirCacheUnload(cache); }
  void operator()(FcChar8* text) const { FcStrFree(text); }
};

template <typename T>
using FontconfigPtr = std::unique_ptr<T, FontconfigDeleter>;

}  // namespace fontpulse::platform
