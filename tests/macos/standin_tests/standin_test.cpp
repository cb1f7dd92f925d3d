// The stand-in itself, where the backend's tests rely on it being strict: an object released once
// too often or used after its last release ends the process, as it would crash or corrupt memory
// with the real frameworks, and strings are UTF-16, as CoreFoundation's are.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

struct StandinTest : ::testing::Test {
  StandinTest() {
    std::string pattern = (fs::temp_directory_path() / "fontpulse-standin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
    dir = pattern;
    ::setenv("FONTPULSE_STANDIN_FAMILIES", (dir / "families").c_str(), 1);
    ::setenv("FONTPULSE_STANDIN_LIVE", (dir / "live").c_str(), 1);
  }
  ~StandinTest() override {
    ::unsetenv("FONTPULSE_STANDIN_FAMILIES");
    ::unsetenv("FONTPULSE_STANDIN_LIVE");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  CFArrayRef families(const std::string& text) const {
    std::ofstream(dir / "families", std::ios::binary) << text;
    return CTFontManagerCopyAvailableFontFamilyNames();
  }

  long liveObjects() const {
    std::ifstream in(dir / "live");
    long count = -1;
    in >> count;
    return count;
  }

  fs::path dir;
};

using StandinDeathTest = StandinTest;

TEST_F(StandinDeathTest, AbortsWhenAnObjectIsReleasedOnceTooOften) {
  const CFArrayRef list = families("Alpha\n");
  ASSERT_NE(list, nullptr);
  CFRelease(list);
  EXPECT_DEATH(CFRelease(list), "");
}

TEST_F(StandinDeathTest, AbortsWhenAnObjectIsUsedAfterItsLastRelease) {
  const CFArrayRef list = families("Alpha\n");
  ASSERT_NE(list, nullptr);
  const auto name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, 0));
  CFRelease(list);
  EXPECT_DEATH(CFArrayGetCount(list), "");
  EXPECT_DEATH(CFStringGetLength(name), "");
}

// A string got from the list belongs to the list: releasing it as well is an over-release.
TEST_F(StandinDeathTest, AbortsWhenABorrowedStringIsReleased) {
  const CFArrayRef list = families("Alpha\n");
  ASSERT_NE(list, nullptr);
  const auto name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, 0));
  EXPECT_DEATH(
      {
        CFRelease(name);
        CFRelease(list);
      },
      "");
  CFRelease(list);
}

TEST_F(StandinDeathTest, AbortsWhenAConstantOrAGotObjectIsReleased) {
  EXPECT_DEATH(CFRelease(kCTFontManagerRegisteredFontsChangedNotification), "");
  EXPECT_DEATH(CFRelease(CFRunLoopGetCurrent()), "");
  EXPECT_DEATH(CFRelease(CFNotificationCenterGetDistributedCenter()), "");
}

TEST_F(StandinDeathTest, AbortsOnARangeOutsideTheString) {
  const CFArrayRef list = families("Alpha\n");
  ASSERT_NE(list, nullptr);
  const auto name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, 0));
  UniChar units[8];
  EXPECT_DEATH(CFStringGetCharacters(name, CFRangeMake(1, 5), units), "");
  EXPECT_DEATH(CFArrayGetValueAtIndex(list, 1), "");
  CFRelease(list);
}

// Each line one name, in UTF-16 code units: a pair for a character outside the BMP, one unit for a
// surrogate written alone in its three-byte form, U+FFFD for a byte that starts nothing.
TEST_F(StandinTest, HoldsNamesAsUtf16) {
  const CFArrayRef list = families("A\xF0\x9F\x98\x80\nB\xED\xA0\x80\n\xFF\n\nlast");
  ASSERT_NE(list, nullptr);
  const std::vector<std::vector<UniChar>> expected{
      {'A', 0xD83D, 0xDE00}, {'B', 0xD800}, {0xFFFD}, {}, {'l', 'a', 's', 't'}};
  ASSERT_EQ(CFArrayGetCount(list), static_cast<CFIndex>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto name =
        static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, static_cast<CFIndex>(i)));
    std::vector<UniChar> units(static_cast<std::size_t>(CFStringGetLength(name)));
    CFStringGetCharacters(name, CFRangeMake(0, static_cast<CFIndex>(units.size())), units.data());
    EXPECT_EQ(units, expected[i]) << "name " << i;
  }
  CFRelease(list);
}

TEST_F(StandinTest, GivesNoListWithoutTheFileAndCountsTheObjectsAliveAtEachCall) {
  EXPECT_EQ(CTFontManagerCopyAvailableFontFamilyNames(), nullptr);
  const long none = liveObjects();
  const CFArrayRef list = families("Alpha\nBeta\n");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(liveObjects(), none);  // counted at the call, before its list was made
  const CFArrayRef again = CTFontManagerCopyAvailableFontFamilyNames();
  EXPECT_EQ(liveObjects(), none + 3);  // the first list and its two names
  CFRelease(list);
  CFRelease(again);
  fs::remove(dir / "families");
  EXPECT_EQ(CTFontManagerCopyAvailableFontFamilyNames(), nullptr);
  EXPECT_EQ(liveObjects(), none);
}

}  // namespace
