// The font catalogue: the family names that a fresh fontconfig configuration lists.
#include <fontconfig/fontconfig.h>

#include <memory>

#include "font_catalogue.h"
#include "platform/platform.h"

namespace fontpulse::platform {
namespace {

struct FontconfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
  void operator()(FcObjectSet* objects) const { FcObjectSetDestroy(objects); }
  void operator()(FcFontSet* fonts) const { FcFontSetDestroy(fonts); }
};
template <typename T>
using FontconfigPtr = std::unique_ptr<T, FontconfigDeleter>;

}  // namespace

// A new configuration for every call, never the process-wide default: only a configuration built
// now validates each directory's cache against its mtime to the nanosecond, so a font added in the
// same second as the previous call is still seen. Every family name of every font is listed, in
// the order fontconfig gives them.
std::optional<std::vector<std::string>> availableFontFamilyNames() {
  const FontconfigPtr<FcConfig> config{FcInitLoadConfigAndFonts()};
  if (!config) return std::nullopt;
  const FontconfigPtr<FcPattern> pattern{FcPatternCreate()};
  const FontconfigPtr<FcObjectSet> objects{FcObjectSetBuild(FC_FAMILY, nullptr)};
  if (!pattern || !objects) return std::nullopt;
  const FontconfigPtr<FcFontSet> fonts{FcFontList(config.get(), pattern.get(), objects.get())};
  if (!fonts) return std::nullopt;

  std::vector<std::string> names;
  for (int font = 0; font < fonts->nfont; ++font) {
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(fonts->fonts[font], FC_FAMILY, i, &family) == FcResultMatch;
         ++i) {
      names.emplace_back(reinterpret_cast<const char*>(family));
    }
  }
  return names;
}

// Nothing is kept between calls, so nothing can go stale.
void catalogueMayHaveChanged() {}

}  // namespace fontpulse::platform
