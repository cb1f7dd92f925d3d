// The catalogue keeps its answer between calls; after any change to fonts, directories, caches or
// configuration, its answer must be the one a configuration loaded at that moment gives.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "platform/linux/catalogue/catalogue_load.h"
#include "platform/linux/catalogue/font_catalogue.h"
#include "platform/linux/catalogue/fontconfig_handles.h"
#include "platform/platform.h"
#include "support/isolated_fontconfig.h"

namespace fontpulse::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Longer than the catalogue's window for racily clean paths: after such a pause it trusts what it
// keeps.
constexpr std::chrono::microseconds kPastTheRacyWindow = 2100ms;

// The answer of a configuration loaded now, sorted.
Names freshlyLoadedFamilies() {
  const platform::FontconfigPtr<FcConfig> config{FcInitLoadConfigAndFonts()};
  Names names = platform::familyNamesOf(config.get()).value_or(Names{});
  std::sort(names.begin(), names.end());
  return names;
}

Names catalogueFamilies() {
  const auto listed = platform::availableFontFamilyNames();
  Names names = listed ? *listed : Names{};
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += "\n    " + name;
  return text.empty() ? " (none)" : text;
}

// A private fontconfig whose configuration names some of a few font directories, some of which
// do not exist yet (one of them three levels below anything that does), and may include the
// user's configuration file, which may name another.
struct Catalogue {
  // Whether the configuration includes the user's configuration file.
  enum class UserFile { kLeftOut, kIncluded };

  Catalogue() {
    fontconfig.adoptInThisProcess();
    dirs = {fontconfig.fonts, fontconfig.root / "extra", fontconfig.root / "deep" / "a" / "b",
            fontconfig.root / "user-fonts"};
    userConfig = fontconfig.root / "xdg-config" / "fontconfig" / "fonts.conf";
    writeConfig({0, 1, 2}, UserFile::kIncluded);
  }

  void writeConfig(const std::vector<std::size_t>& configured, UserFile userFile) const {
    std::ostringstream text;
    text << "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    for (std::size_t dir : configured) text << "  <dir>" << dirs[dir].string() << "</dir>\n";
    if (userFile == UserFile::kIncluded) {
      text << "  <include ignore_missing=\"yes\" prefix=\"xdg\">fontconfig/fonts.conf</include>\n";
    }
    text << "  <cachedir>" << fontconfig.cache.string() << "</cachedir>\n</fontconfig>\n";
    saveByRename(fontconfig.config, text.str());
  }

  static void saveByRename(const fs::path& file, const std::string& text) {
    const fs::path staged = file.parent_path() / ("." + file.filename().string() + ".new");
    std::ofstream(staged) << text;
    fs::rename(staged, file);
  }

  // A second temporary directory, in which nothing is read unless a configuration names it.
  fs::path includedElsewhere() const { return elsewhere->root / "more.conf"; }

  IsolatedFontconfig fontconfig;
  std::vector<fs::path> dirs;
  fs::path userConfig;
  std::unique_ptr<IsolatedFontconfig> elsewhere;
};

// What fc-cache -f does for one directory, in this process: the directory's fonts are read again
// and its cache file rewritten.
void rescanCache(const fs::path& dir) {
  FcConfig* config = FcInitLoadConfig();
  FcDirCacheRescan(reinterpret_cast<const FcChar8*>(dir.c_str()), config);
  FcConfigDestroy(config);
}

// Asks for the names until the catalogue answers from what it keeps, without loading again: it
// then trusts its answer (nothing it read changed within its racy window), and the next change is
// for its fingerprint, or a notification, to catch.
::testing::AssertionResult catalogueTrustsItsAnswer() {
  for (const auto until = std::chrono::steady_clock::now() + 10s;;) {
    bool answeredAtOnce = false;
    platform::whenCatalogueCurrent([&answeredAtOnce] { answeredAtOnce = true; });
    if (answeredAtOnce) return ::testing::AssertionSuccess();
    // The load that this started ends here, and its continuation with it.
    platform::availableFontFamilyNames();
    if (std::chrono::steady_clock::now() > until) {
      return ::testing::AssertionFailure() << "the catalogue loaded again at every call";
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Checks the two answers, and reports where they first parted.
::testing::AssertionResult answersAgree(const std::string& where) {
  const Names kept = catalogueFamilies();
  const Names fresh = freshlyLoadedFamilies();
  if (kept == fresh) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << where << "\n  catalogue:" << joined(kept) << "\n  fresh load:" << joined(fresh);
}

// One random change of the sort that installers, users, editors and other fontconfig clients
// make. Returns what it did, for the failure message.
struct RandomChanges {
  explicit RandomChanges(Catalogue& changed, std::uint32_t seed)
      : catalogue(changed), random(seed) {
    // Small fonts of different families, so that a font rewritten with another is a change.
    for (const char* font : {"DejaVuSansMono-Oblique.ttf", "DejaVuSerif.ttf",
                             "DejaVuSans-ExtraLight.ttf", "DejaVuSerifCondensed.ttf"}) {
      fonts.push_back(testFont(font));
    }
  }

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random); }

  const fs::path& someFont() { return fonts[below(fonts.size())]; }

  // Where fonts may live: each pool directory and a subdirectory of each, that a scan finds.
  fs::path someDir() {
    fs::path dir = catalogue.dirs[below(catalogue.dirs.size())];
    return chance(0.3) ? dir / "sub" : dir;
  }

  std::vector<fs::path> installedFonts() {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(catalogue.fontconfig.root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->path().extension() == ".ttf") found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string apply() {
    switch (below(10)) {
      case 0:
      case 1: {
        const fs::path dir = someDir();
        if (!fs::exists(dir)) return "no add: " + dir.string() + " missing";
        const fs::path font = dir / ("f" + std::to_string(below(8)) + ".ttf");
        installFont(someFont(), font);
        return "add " + font.string();
      }
      case 2: {
        const auto installed = installedFonts();
        if (installed.empty()) return "no remove: no font";
        const fs::path font = installed[below(installed.size())];
        fs::remove(font);
        return "remove " + font.string();
      }
      case 3: {
        const auto installed = installedFonts();
        const fs::path dir = someDir();
        if (installed.empty() || !fs::exists(dir)) return "no rename";
        const fs::path from = installed[below(installed.size())];
        const fs::path to = dir / ("r" + std::to_string(below(8)) + ".ttf");
        fs::rename(from, to);
        return "rename " + from.string() + " to " + to.string();
      }
      case 4: {
        // Rewritten in place, as a careless copy does: no directory changes.
        const auto installed = installedFonts();
        if (installed.empty()) return "no overwrite: no font";
        const fs::path font = installed[below(installed.size())];
        const fs::path with = someFont();
        std::ifstream in(with, std::ios::binary);
        std::ofstream(font, std::ios::binary | std::ios::trunc) << in.rdbuf();
        return "overwrite " + font.string() + " in place with " + with.filename().string();
      }
      case 5: {
        const fs::path dir = someDir();
        fs::create_directories(dir);
        return "mkdir " + dir.string();
      }
      case 6: {
        const fs::path dir = chance(0.3) ? catalogue.fontconfig.root / "deep" : someDir();
        fs::remove_all(dir);
        return "rm -r " + dir.string();
      }
      case 7: {
        std::vector<std::size_t> configured;
        for (std::size_t dir = 0; dir < catalogue.dirs.size(); ++dir) {
          if (chance(0.6)) configured.push_back(dir);
        }
        const bool includeUser = chance(0.7);
        catalogue.writeConfig(configured, includeUser ? Catalogue::UserFile::kIncluded
                                                      : Catalogue::UserFile::kLeftOut);
        std::string what = "config with dirs";
        for (std::size_t dir : configured) what += " " + std::to_string(dir);
        return what + (includeUser ? " and the user's file" : "");
      }
      case 8: {
        if (chance(0.4)) {
          fs::remove(catalogue.userConfig);
          return "remove the user's config";
        }
        fs::create_directories(catalogue.userConfig.parent_path());
        const fs::path dir = catalogue.dirs[below(catalogue.dirs.size())];
        Catalogue::saveByRename(catalogue.userConfig, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                                                          dir.string() + "</dir></fontconfig>\n");
        return "user's config with " + dir.string();
      }
      default: {
        if (chance(0.5)) {
          // Another client rebuilds a directory's cache from the fonts as they are now, rewritten
          // ones included, as fc-cache -f does.
          const fs::path dir = someDir();
          rescanCache(dir);
          return "rescan the cache of " + dir.string();
        }
        std::vector<fs::path> caches;
        for (const auto& entry : fs::directory_iterator(catalogue.fontconfig.cache)) {
          caches.push_back(entry.path());
        }
        std::sort(caches.begin(), caches.end());
        if (caches.empty()) return "no cache to remove";
        const fs::path cache = caches[below(caches.size())];
        fs::remove(cache);
        return "remove cache " + cache.filename().string();
      }
    }
  }

  // Mostly no pause or a short one, sometimes a longer one, and now and then one past the window
  // in which a path just changed cannot be trusted, after which a kept answer is put to the test.
  std::chrono::microseconds pause() {
    const double draw = std::uniform_real_distribution<double>(0, 1)(random);
    const auto between = [&](std::chrono::microseconds low, std::chrono::microseconds high) {
      return std::chrono::microseconds(
          std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random));
    };
    if (draw < 0.5) return 0us;
    if (draw < 0.955) return between(0us, 10ms);
    if (draw < 0.995) return between(10ms, 100ms);
    return between(kPastTheRacyWindow, kPastTheRacyWindow + 400ms);
  }

  Catalogue& catalogue;
  std::mt19937 random;
  std::vector<fs::path> fonts;
};

// Runs `steps` random changes with random pauses, comparing the two answers after every change,
// and after every pause long enough for the catalogue to trust its answer again. Stops at the
// first disagreement.
void runChanges(std::uint32_t seed, int steps) {
  Catalogue catalogue;
  RandomChanges changes(catalogue, seed);
  std::deque<std::string> recent;
  const auto where = [&](int step) {
    std::string text =
        "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ", after:";
    for (const std::string& change : recent) text += "\n    " + change;
    return text;
  };
  ASSERT_TRUE(answersAgree(where(0)));
  for (int step = 1; step <= steps; ++step) {
    recent.push_back(changes.apply());
    if (recent.size() > 8) recent.pop_front();
    ASSERT_TRUE(answersAgree(where(step)));
    const auto pause = changes.pause();
    std::this_thread::sleep_for(pause);
    if (pause < kPastTheRacyWindow) continue;
    recent.push_back("pause of " + std::to_string(pause.count() / 1000) + " ms");
    ASSERT_TRUE(answersAgree(where(step)));
  }
}

// FONTPULSE_TEST_SEED=N replays the run that printed that seed.
TEST(CatalogueEquivalenceTest, AgreesWithAFreshLoadThroughRandomChanges) {
  const char* given = std::getenv("FONTPULSE_TEST_SEED");
  const std::uint32_t seed = given != nullptr && *given != '\0'
                                 ? static_cast<std::uint32_t>(std::stoul(given))
                                 : std::random_device{}();
  std::cout << "FONTPULSE_TEST_SEED=" << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  runChanges(seed, 2000);
}

// One change made while the catalogue trusts what it keeps: everything it read was last changed
// well before it last loaded.
struct TrustedChange {
  const char* name;
  void (*prepare)(Catalogue&);
  void (*change)(Catalogue&);
};

void addFont(const fs::path& dir, const char* name, const char* font = "DejaVuSerif.ttf") {
  fs::create_directories(dir);
  installFont(testFont(font), dir / name);
}

void overwriteInPlace(const fs::path& font, const char* with) {
  std::ifstream in(testFont(with), std::ios::binary);
  std::ofstream(font, std::ios::binary | std::ios::trunc) << in.rdbuf();
}

void nothing(Catalogue&) {}

const TrustedChange kTrustedChanges[] = {
    {"FontAdded", nothing, [](Catalogue& c) { addFont(c.dirs[0], "a.ttf"); }},
    {"FontRewrittenInPlaceThenCacheRebuilt", [](Catalogue& c) { addFont(c.dirs[0], "a.ttf"); },
     [](Catalogue& c) {
       overwriteInPlace(c.dirs[0] / "a.ttf", "DejaVuSansMono-Oblique.ttf");
       rescanCache(c.dirs[0]);
     }},
    {"FontRewrittenInPlaceThenCacheRemoved", [](Catalogue& c) { addFont(c.dirs[0], "a.ttf"); },
     [](Catalogue& c) {
       overwriteInPlace(c.dirs[0] / "a.ttf", "DejaVuSansMono-Oblique.ttf");
       for (const auto& cache : fs::directory_iterator(c.fontconfig.cache)) fs::remove(cache);
     }},
    {"ConfigurationRewrittenWithTheSameSize",
     [](Catalogue& c) {
       addFont(c.dirs[1], "b.ttf", "DejaVuSansMono-Oblique.ttf");
       c.writeConfig({0}, Catalogue::UserFile::kLeftOut);
     },
     [](Catalogue& c) {
       // The two directories' names have the same length.
       c.writeConfig({1}, Catalogue::UserFile::kLeftOut);
     }},
    {"UserConfigurationCreated", [](Catalogue& c) { addFont(c.dirs[3], "u.ttf"); },
     [](Catalogue& c) {
       fs::create_directories(c.userConfig.parent_path());
       std::ofstream(c.userConfig)
           << "<fontconfig><dir>" << c.dirs[3].string() << "</dir></fontconfig>\n";
     }},
    {"MissingDirectoryCreatedDeepBelowWithAFont", nothing,
     [](Catalogue& c) { addFont(c.dirs[2], "d.ttf"); }},
    {"SubdirectoryWithAFontCreated", nothing,
     [](Catalogue& c) { addFont(c.dirs[0] / "sub", "s.ttf"); }},
    {"FontDirectoryRemoved", [](Catalogue& c) { addFont(c.dirs[1], "b.ttf"); },
     [](Catalogue& c) { fs::remove_all(c.dirs[1]); }},
    {"IncludedFileCreatedWhereNothingElseIsRead",
     [](Catalogue& c) {
       addFont(c.dirs[3], "u.ttf");
       c.elsewhere = std::make_unique<IsolatedFontconfig>();
       std::ofstream(c.fontconfig.config)
           << "<fontconfig><include ignore_missing=\"yes\">" << c.includedElsewhere().string()
           << "</include><cachedir>" << c.fontconfig.cache.string() << "</cachedir></fontconfig>\n";
     },
     [](Catalogue& c) {
       std::ofstream(c.includedElsewhere())
           << "<fontconfig><dir>" << c.dirs[3].string() << "</dir></fontconfig>\n";
     }},
    // A link to a configuration that does not exist yet, somewhere nothing else is read: only the
    // link itself can tell that its target appeared.
    {"DanglingLinkToTheUserConfigurationFilledIn",
     [](Catalogue& c) {
       addFont(c.dirs[3], "u.ttf");
       c.elsewhere = std::make_unique<IsolatedFontconfig>();
       fs::create_directories(c.userConfig.parent_path());
       fs::create_symlink(c.includedElsewhere(), c.userConfig);
     },
     [](Catalogue& c) {
       std::ofstream(c.includedElsewhere())
           << "<fontconfig><dir>" << c.dirs[3].string() << "</dir></fontconfig>\n";
     }},
    {"EnvironmentPointedAtAnotherConfiguration",
     [](Catalogue& c) {
       addFont(c.dirs[3], "u.ttf");
       std::ofstream(c.fontconfig.root / "other.conf")
           << "<fontconfig><dir>" << c.dirs[3].string() << "</dir><cachedir>"
           << c.fontconfig.cache.string() << "</cachedir></fontconfig>\n";
     },
     [](Catalogue& c) {
       ::setenv("FONTCONFIG_FILE", (c.fontconfig.root / "other.conf").c_str(), 1);
     }},
};

struct TrustedChangeTest : ::testing::TestWithParam<TrustedChange> {};

TEST_P(TrustedChangeTest, AgreesWithAFreshLoad) {
  Catalogue catalogue;
  GetParam().prepare(catalogue);
  ASSERT_TRUE(answersAgree("before"));
  ASSERT_TRUE(catalogueTrustsItsAnswer());
  ASSERT_TRUE(answersAgree("once trusted"));
  GetParam().change(catalogue);
  EXPECT_TRUE(answersAgree("after the change"));
}

std::string changeName(const ::testing::TestParamInfo<TrustedChange>& change) {
  return change.param.name;
}

INSTANTIATE_TEST_SUITE_P(Changes, TrustedChangeTest, ::testing::ValuesIn(kTrustedChanges),
                         changeName);

// After a notification the answer agrees with a fresh load: here the notification follows the
// writing of an included file that did not exist before, named with a character reference.
TEST(CatalogueEquivalenceTest, LoadsAfreshAfterANotification) {
  Catalogue catalogue;
  const IsolatedFontconfig elsewhere;
  const fs::path included = elsewhere.root / "more.conf";
  addFont(catalogue.dirs[3], "u.ttf");
  std::ofstream(catalogue.fontconfig.config)
      << "<fontconfig><dir>" << catalogue.dirs[0].string()
      << "</dir><include ignore_missing=\"yes\">&#47;" << included.relative_path().string()
      << "</include><cachedir>" << catalogue.fontconfig.cache.string()
      << "</cachedir></fontconfig>\n";
  ASSERT_TRUE(answersAgree("before"));
  ASSERT_TRUE(catalogueTrustsItsAnswer());
  ASSERT_TRUE(answersAgree("once trusted"));
  std::ofstream(included) << "<fontconfig><dir>" << catalogue.dirs[3].string()
                          << "</dir></fontconfig>\n";
  platform::registeredFontsMayHaveChanged(platform::BurstPost::kGathered, [] {});
  EXPECT_TRUE(answersAgree("after the notification"));
}

// A font is completed in place while a load runs, and the font watch says so as it does: the
// directory's cache is stale, and the catalogue is told of a change. The running load read that
// cache; its answer, overtaken by the change, must not be kept as current, or the font stays
// unlisted until the catalogue's trust runs out. (A load made by another client gives no
// reference here: it trusts the stale cache too.)
TEST(CatalogueEquivalenceTest, ALoadOvertakenByAChangeIsNotKept) {
  Catalogue catalogue;
  const fs::path font = catalogue.dirs[0] / "a.ttf";
  addFont(catalogue.dirs[0], "a.ttf");
  ASSERT_EQ(catalogueFamilies(), Names{"DejaVu Serif"});
  ASSERT_TRUE(catalogueTrustsItsAnswer());

  // A load starts, as one does after a notification, and is left running.
  platform::registeredFontsMayHaveChanged(platform::BurstPost::kGathered, [] {});
  platform::whenCatalogueCurrent([] {});
  overwriteInPlace(font, "DejaVuSansMono-Oblique.ttf");
  platform::fontCompleted(font.string());
  platform::registeredFontsMayHaveChanged(platform::BurstPost::kGathered, [] {});
  // The running load ends; the next call must load again, scanning the directory.
  platform::availableFontFamilyNames();
  EXPECT_EQ(catalogueFamilies(), Names{"DejaVu Sans Mono"})
      << "the answer of the overtaken load was kept";
}

}  // namespace
}  // namespace fontpulse::testing
