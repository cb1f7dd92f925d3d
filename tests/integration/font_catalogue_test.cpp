// Family snapshots taken in this process from the real fontconfig, isolated in a temporary
// directory with real font files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "fonts/family_snapshot.h"
#include "support/isolated_fontconfig.h"

namespace fontpulse::testing {
namespace {

using Names = std::vector<std::string>;

struct FontCatalogueTest : ::testing::Test {
  void SetUp() override { fontconfig.adoptInThisProcess(); }
  IsolatedFontconfig fontconfig;
};

// A condensed DejaVu font carries two family names; both are listed, and the name it shares with
// the regular face appears once per font.
TEST_F(FontCatalogueTest, ListsEveryFamilyNameOfEveryFontSorted) {
  EXPECT_EQ(fontFamilySnapshot().names(), Names{});
  for (const char* font : {"DejaVuSerif.ttf", "DejaVuSans.ttf", "DejaVuSansCondensed.ttf"}) {
    installFont(testFont(font), fontconfig.fonts / font);
  }
  EXPECT_EQ(fontFamilySnapshot().names(),
            (Names{"DejaVu Sans", "DejaVu Sans", "DejaVu Sans Condensed", "DejaVu Serif"}));
}

// Directory times have whole-second granularity in the checks that a long-lived configuration
// makes; every call must still see a font added within the same second as the call before it.
TEST_F(FontCatalogueTest, SeesAFontAddedInTheSameSecondAsThePreviousCall) {
  using namespace std::chrono;
  const char* fonts[] = {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf",
                         "DejaVuMathTeXGyre.ttf"};
  Names expected;
  for (const char* font : fonts) {
    const auto now = system_clock::now();
    std::this_thread::sleep_until(ceil<seconds>(now) + milliseconds(5));
    const auto second = floor<seconds>(system_clock::now());
    EXPECT_EQ(fontFamilySnapshot().names(), expected);
    installFont(testFont(font), fontconfig.fonts / font);
    Names current = fontFamilySnapshot().names();
    if (floor<seconds>(system_clock::now()) != second) GTEST_SKIP() << "the machine was too slow";
    Names listed = fontFamilySnapshot().names();
    EXPECT_EQ(current, listed);
    EXPECT_GT(current.size(), expected.size()) << "missed " << font;
    expected = current;
  }
  EXPECT_EQ(expected,
            (Names{"DejaVu Math TeX Gyre", "DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}));
}

TEST_F(FontCatalogueTest, BrokenConfigurationGivesAListAndRecovers) {
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "DejaVuSans.ttf");
  {
    std::ofstream broken(fontconfig.config);
    broken << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << fontconfig.fonts.string();
  }
  // fontconfig falls back to a configuration of its own; the snapshot lists what it lists.
  Names whileBroken = fontFamilySnapshot().names();
  whileBroken.erase(std::unique(whileBroken.begin(), whileBroken.end()), whileBroken.end());
  EXPECT_EQ(whileBroken, fcListFamilies(fontconfig));
  fontconfig.writeConfig();
  EXPECT_EQ(fontFamilySnapshot().names(), Names{"DejaVu Sans"});
}

}  // namespace
}  // namespace fontpulse::testing
