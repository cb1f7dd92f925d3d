// The snapshot: its order, its equality, and what an absent list gives.
#include "fonts/family_snapshot.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace fontpulse {
namespace {

using Names = std::vector<std::string>;

FamilySnapshot snapshotOf(std::optional<Names> names) {
  fake::reset();
  fake::setFamilyNames(std::move(names));
  return fontFamilySnapshot();
}

TEST(FamilySnapshotTest, SortsByCharacterCodeKeepingCaseAndDuplicates) {
  EXPECT_EQ(snapshotOf(Names{"alpha", "Zeta", "Beta", "alpha", " alpha", "DejaVu Sans"}),
            (Names{" alpha", "Beta", "DejaVu Sans", "Zeta", "alpha", "alpha"}));
}

TEST(FamilySnapshotTest, NoListGivesAnEmptySnapshot) {
  EXPECT_EQ(snapshotOf(std::nullopt), Names{});
  EXPECT_EQ(snapshotOf(Names{}), Names{});
}

TEST(FamilySnapshotTest, AsksThePlatformAtEveryCall) {
  fake::reset();
  fake::setFamilyNames(Names{"A"});
  fontFamilySnapshot();
  fake::setFamilyNames(Names{"B"});
  EXPECT_EQ(fontFamilySnapshot(), Names{"B"});
  EXPECT_EQ(fake::catalogueCalls(), 2);
}

TEST(FamilySnapshotTest, EqualExactlyWhenTheSameNamesAreListed) {
  struct Case {
    Names left, right;
    bool equal;
  };
  const Case cases[] = {
      {{"Serif", "Mono", "Sans"}, {"Sans", "Serif", "Mono"}, true},
      {{"Alpha"}, {"alpha"}, false},
      {{"Sans", "Serif"}, {"Sans", "Serif", "Mono"}, false},
      {{"Sans", "Serif", "Mono"}, {"Sans", "Serif"}, false},
      {{"Sans", "Sans"}, {"Sans"}, false},
      {{"Sans "}, {"Sans"}, false},
      {{}, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snapshotOf(c.left) == snapshotOf(c.right), c.equal)
        << ::testing::PrintToString(c.left) << " vs " << ::testing::PrintToString(c.right);
  }
}

}  // namespace
}  // namespace fontpulse
