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

Names namesOf(std::optional<Names> names) { return snapshotOf(std::move(names)).names(); }

TEST(FamilySnapshotTest, SortsByCharacterCodeKeepingCaseAndDuplicates) {
  EXPECT_EQ(namesOf(Names{"alpha", "Zeta", "Beta", "alpha", " alpha", "DejaVu Sans"}),
            (Names{" alpha", "Beta", "DejaVu Sans", "Zeta", "alpha", "alpha"}));
}

TEST(FamilySnapshotTest, NoListGivesAnEmptySnapshot) {
  EXPECT_EQ(namesOf(std::nullopt), Names{});
  EXPECT_EQ(namesOf(Names{}), Names{});
}

TEST(FamilySnapshotTest, AsksThePlatformAtEveryCall) {
  fake::reset();
  fake::setFamilyNames(Names{"A"});
  fontFamilySnapshot();
  fake::setFamilyNames(Names{"B"});
  EXPECT_EQ(fontFamilySnapshot().names(), Names{"B"});
  EXPECT_EQ(fake::catalogueCalls(), 2);
}

// The platform gives the very same list while its catalogue is unchanged: that list is not copied
// or sorted again, and the snapshot shares the names of the one taken from it. A new list is
// sorted afresh and compared name by name, even when it lists the same names.
TEST(FamilySnapshotTest, TheSameListGivenAgainSharesTheNamesOfTheLastSnapshot) {
  fake::reset();
  fake::setFamilyNames(Names{"B", "A"});
  const FamilySnapshot first = fontFamilySnapshot();
  EXPECT_EQ(fontFamilySnapshot(first).sorted, first.sorted);
  fake::setFamilyNames(Names{"A", "B"});
  const FamilySnapshot listedAgain = fontFamilySnapshot(first);
  EXPECT_NE(listedAgain.sorted, first.sorted);
  EXPECT_EQ(listedAgain, first);
  fake::setFamilyNames(Names{"A", "C"});
  EXPECT_NE(fontFamilySnapshot(first), first);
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
