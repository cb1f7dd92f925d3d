// The push and poll paths on the fake platform, tick by tick and notification by notification.
#include "monitor/change_detection.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace fontpulse {
namespace {

using Names = std::vector<std::string>;

// Each test starts with a stored snapshot of two families, the push path registered as observer
// and the poll path on the repeating timer. Tests then alter the fake's list or clock, trigger one
// path by hand and look at what was written.
struct ChangeDetectionTest : ::testing::Test {
  void SetUp() override {
    fake::reset();
    fake::setCurrentTime(std::chrono::sys_days{std::chrono::year{2026} / 12 / 18});
    fake::setFamilyNames(Names{"DejaVu Sans", "DejaVu Serif"});
    platform::addRegisteredFontsChangedObserver(fontRegistryChanged);
    // The list must be set before this, since the snapshot taken here is what the first tick
    // compares against.
    storeLastSnapshot(fontFamilySnapshot());
    platform::scheduleRepeatingTimer(kPollInterval, pollFontFamilies);
  }
  // The last snapshot is held outside the fixture, so it would otherwise outlive the test.
  void TearDown() override { releaseLastSnapshot(); }

  static std::size_t lines() { return fake::writes().size(); }
};

TEST_F(ChangeDetectionTest, PollsEveryFiveSeconds) {
  // Stops the test here if no timer was scheduled, before the empty optional is dereferenced
  // below.
  ASSERT_TRUE(fake::timerInterval().has_value());
  EXPECT_EQ(fake::timerInterval()->count(), 5.0);
}

// One step of a script: optionally change what the platform lists (or take the list away), then
// optionally deliver a notification or fire a tick; `written` lines must come of it.
struct Step {
  enum { kKeep, kList, kNoList } catalogue;
  // Read only when `catalogue` is kList.
  Names names;
  enum Then { kNothing, kNotification, kTick } then;
  std::size_t written;
};

Step tick(std::size_t written) { return {Step::kKeep, {}, Step::kTick, written}; }
Step notify(std::size_t written) { return {Step::kKeep, {}, Step::kNotification, written}; }
Step list(Names names, Step::Then then, std::size_t written) {
  return {Step::kList, std::move(names), then, written};
}
Step noList(std::size_t written) { return {Step::kNoList, {}, Step::kTick, written}; }

// A notification writes a line but does not update the stored snapshot, so a change that is
// notified first gives 1 line, then 1 more at the next tick, then 0. A missing list is remembered
// too: its first tick writes 1, the second 0, and its return 1.
TEST_F(ChangeDetectionTest, WritesOneLinePerDetection) {
  const Names base{"DejaVu Sans", "DejaVu Serif"};
  const Names added{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"};
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"no change for many ticks", {tick(0), tick(0), tick(0)}},
      {"family added without notification", {list(added, Step::kTick, 1), tick(0), tick(0)}},
      {"same names in a new order", {list({"DejaVu Serif", "DejaVu Sans"}, Step::kTick, 0)}},
      {"added and removed between two ticks",
       {list(added, Step::kNothing, 0), list(base, Step::kNothing, 0), tick(0)}},
      {"notification with the list unchanged", {notify(1), tick(0)}},
      {"notification with a change of the list",
       {list(added, Step::kNotification, 1), tick(1), tick(0)}},
      {"two notifications in quick succession", {notify(1), notify(1), tick(0)}},
      {"list gone, then back", {noList(1), noList(0), list(base, Step::kTick, 1), tick(0)}},
  };
  for (const auto& c : cases) {
    // The framework runs SetUp once per test, not per case; calling it again gives each case the
    // base list and snapshot, whatever the case before left.
    SetUp();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.catalogue == Step::kList) fake::setFamilyNames(step.names);
      if (step.catalogue == Step::kNoList) fake::setFamilyNames(std::nullopt);
      // Taken after the list changes and before the trigger, so the difference is what this step
      // alone wrote.
      const std::size_t before = lines();
      if (step.then == Step::kNotification) fake::postRegisteredFontsChanged();
      if (step.then == Step::kTick) fake::fireTimer();
      EXPECT_EQ(lines() - before, step.written) << c.name << ", step " << i;
    }
  }
}

TEST_F(ChangeDetectionTest, PollKeepsTheNewSnapshotAndPushLeavesItAlone) {
  const Names added{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"};
  fake::setFamilyNames(added);
  fake::postRegisteredFontsChanged();
  EXPECT_EQ(lastSnapshot().names(), (Names{"DejaVu Sans", "DejaVu Serif"}));
  fake::fireTimer();
  EXPECT_EQ(lastSnapshot().names(), added);
}

TEST_F(ChangeDetectionTest, PushNeverReadsTheCatalogue) {
  // SetUp has already taken a snapshot, so the count is compared with its value here rather than
  // with zero.
  const int before = fake::catalogueCalls();
  for (int i = 0; i < 3; ++i) fake::postRegisteredFontsChanged();
  EXPECT_EQ(fake::catalogueCalls(), before);
  EXPECT_EQ(lines(), 3u);
}

TEST_F(ChangeDetectionTest, EveryLineIsAChangeRecordStampedAtDetection) {
  // Five seconds past the time SetUp set, so a record stamped with the starting time would end in
  // 00:00:00Z and fail.
  fake::setCurrentTime(std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} +
                       std::chrono::seconds(5));
  fake::setFamilyNames(Names{"DejaVu Sans"});
  fake::fireTimer();
  fake::postRegisteredFontsChanged();
  const std::string expected = R"({"type":"fonts-changed","changedAt":"2026-12-18T00:00:05Z"})"
                               "\n";
  EXPECT_EQ(fake::writes(), (std::vector<std::string>{expected, expected}));
}

}  // namespace
}  // namespace fontpulse
