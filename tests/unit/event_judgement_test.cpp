// The font watch's judgement of inotify events, on tables of event sequences: which reads count,
// which change the set of directories to watch, and what they tell the rest of the watch.
#include "watch/event_judgement.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fontpulse::platform {
namespace {

using Kind = EntryFacts::Kind;

// The watches that every case starts from, unless it brings its own.
constexpr int kFonts = 1;     // /fonts, a font directory
constexpr int kConfD = 2;     // /etc/fonts/conf.d, a configuration directory
constexpr int kEtcFonts = 3;  // /etc/fonts, for its fonts.conf only
constexpr int kHome = 4;      // /home/user, for the .config that does not exist yet
constexpr int kOld = 5;       // /old, a font directory no longer wanted: removed, retired
const std::vector<std::string> kCacheDirs{"/fonts/cache"};

// The masks of a watch for names alone (the names do not exist yet) and of one that takes closes.
constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kEveryEvent = kNameEvents | IN_CLOSE_WRITE | IN_ATTRIB;

const Interest kFontDir{.everyName = true, .fontDir = true};
const Interest kConfigDir{.everyName = true};
Interest named(const std::string& name) { return {.names = {name}}; }

Watches startingWatches() {
  return {{kFonts, {.dir = "/fonts", .interest = kFontDir}},
          {kConfD, {.dir = "/etc/fonts/conf.d", .interest = kConfigDir}},
          {kEtcFonts,
           {.dir = "/etc/fonts",
            .interest = named("fonts.conf"),
            .events = kEveryEvent,
            .eventsThroughout = kEveryEvent}},
          {kHome, {.dir = "/home/user", .interest = named(".config")}},
          {kOld, {.dir = "/old", .interest = kFontDir, .earlier = kFontDir, .retired = true}}};
}

WatchEvent on(int wd, std::uint32_t mask, std::string name = "", std::uint32_t cookie = 0) {
  return {.wd = wd, .mask = mask, .cookie = cookie, .name = std::move(name)};
}

EntryFacts regularFile(std::uint64_t links) { return {.kind = Kind::kRegularFile, .links = links}; }
const EntryFacts kSymlink{.kind = Kind::kSymlink, .links = 1};
const EntryFacts kNamedPipe{.kind = Kind::kOther, .links = 1};

enum Outcome { kNothing, kCounts, kReshapes, kCountsAndReshapes };

// One read of the queue to its end: its events, and what they come to together.
struct Read {
  std::vector<WatchEvent> events;
  Outcome outcome;
};

struct Case {
  const char* name;
  std::vector<Read> reads;
  // The file system as one lstat finds it when the events are judged; anything else is gone.
  std::map<std::string, EntryFacts> entries = {};
  // In the order the judgement names them, over all the reads.
  std::vector<std::string> newFontDirs = {};
  std::vector<std::string> completedFonts = {};
  // The descriptors still known after the last read, when the case is about them.
  std::optional<std::set<int>> watchesLeft = std::nullopt;
  Watches watches = startingWatches();
  // How many entries were looked up over all the reads (each at most once per read, as the font
  // watch does), when the case is about them.
  std::optional<std::size_t> lookups = std::nullopt;
};

// Judges every read of every case as the font watch does, each read's events together.
void expectJudgements(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watches watches = c.watches;
    CountedMoves moves;
    std::vector<std::string> newFontDirs;
    std::vector<std::string> completedFonts;
    std::set<std::pair<std::size_t, std::string>> looked;
    std::size_t read = 0;
    const EntryFactsLookup entryFacts = [&](const std::string& path) {
      looked.emplace(read, path);
      const auto found = c.entries.find(path);
      return found == c.entries.end() ? EntryFacts{} : found->second;
    };
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      read = i;
      bool counts = false;
      bool reshapes = false;
      std::vector<WatchEvent> events = c.reads[i].events;
      markLaterCloses(events);
      for (WatchEvent& event : events) {
        event.readCounts = counts;
        const Effect effect = effectOf(watches, moves, event, kCacheDirs, entryFacts);
        counts = counts || effect.counts;
        reshapes = reshapes || effect.reshapes;
        if (!effect.newFontDir.empty()) newFontDirs.push_back(effect.newFontDir);
        if (!effect.completedFont.empty()) completedFonts.push_back(effect.completedFont);
      }
      queueDrained(watches);
      const Outcome outcome = c.reads[i].outcome;
      EXPECT_EQ(counts, outcome == kCounts || outcome == kCountsAndReshapes) << "read " << i;
      EXPECT_EQ(reshapes, outcome == kReshapes || outcome == kCountsAndReshapes) << "read " << i;
    }
    EXPECT_EQ(newFontDirs, c.newFontDirs);
    EXPECT_EQ(completedFonts, c.completedFonts);
    if (c.watchesLeft) {
      std::set<int> left;
      for (const auto& entry : watches) left.insert(entry.first);
      EXPECT_EQ(left, *c.watchesLeft);
    }
    if (c.lookups) {
      EXPECT_EQ(looked.size(), *c.lookups);
    }
  }
}

// A font counts once it is complete in a font directory, however it got there; a file still
// being written, or one that is no font at all, does not.
TEST(EventJudgementTest, FontsCountOnceComplete) {
  expectJudgements({
      {"closed after writing",
       {{{on(kFonts, IN_CLOSE_WRITE, "a.ttf")}, kCounts}},
       {{"/fonts/a.ttf", regularFile(1)}},
       {},
       {"/fonts/a.ttf"}},
      {"created as a regular file: still being written",
       {{{on(kFonts, IN_CREATE, "a.ttf")}, kNothing}},
       {{"/fonts/a.ttf", regularFile(1)}}},
      {"created and closed in one read",
       {{{on(kFonts, IN_CREATE, "a.ttf"), on(kFonts, IN_CLOSE_WRITE, "a.ttf")}, kCounts}},
       {{"/fonts/a.ttf", regularFile(1)}},
       {},
       {"/fonts/a.ttf"}},
      {"hard link to a file that has another link",
       {{{on(kFonts, IN_CREATE, "a.ttf")}, kCounts}},
       {{"/fonts/a.ttf", regularFile(2)}},
       {},
       {"/fonts/a.ttf"}},
      {"symbolic link",
       {{{on(kFonts, IN_CREATE, "a.ttf")}, kCounts}},
       {{"/fonts/a.ttf", kSymlink}}},
      {"created and gone before it was looked at", {{{on(kFonts, IN_CREATE, "a.ttf")}, kNothing}}},
      {"renamed in",
       {{{on(kFonts, IN_MOVED_TO, "a.ttf", 7)}, kCounts}},
       {{"/fonts/a.ttf", regularFile(1)}},
       {},
       {"/fonts/a.ttf"}},
      {"named pipe closed after writing",
       {{{on(kFonts, IN_CLOSE_WRITE, "fifo")}, kNothing}},
       {{"/fonts/fifo", kNamedPipe}}},
      {"removed", {{{on(kFonts, IN_DELETE, "a.ttf")}, kCounts}}},
      {"renamed away", {{{on(kFonts, IN_MOVED_FROM, "a.ttf", 7)}, kCounts}}},
      {"permissions changed",
       {{{on(kFonts, IN_ATTRIB, "a.ttf")}, kCounts}},
       {{"/fonts/a.ttf", regularFile(1)}}},
      {"the font directory's own permissions changed", {{{on(kFonts, IN_ATTRIB)}, kCounts}}},
  });
}

// Names that fontconfig skips or that dpkg writes before renaming them, and the cache that the
// monitor's own loads write: none of their events count, however complete.
// Fonts copied in side by side bring a create and a close each: once the read counts, the entries
// of a font directory are not looked at one by one, and what the read comes to is the same.
TEST(EventJudgementTest, ReadsThatCountAlreadyLookAtNoMoreFonts) {
  const auto copied = [](const std::string& name) {
    return std::vector<WatchEvent>{on(kFonts, IN_CREATE, name), on(kFonts, IN_CLOSE_WRITE, name)};
  };
  std::vector<WatchEvent> fourCopies;
  for (const char* name : {"a.ttf", "b.ttf", "c.ttf", "d.ttf"}) {
    const std::vector<WatchEvent> events = copied(name);
    fourCopies.insert(fourCopies.end(), events.begin(), events.end());
  }
  std::vector<WatchEvent> fontThenPipe = copied("a.ttf");
  fontThenPipe.push_back(on(kFonts, IN_CLOSE_WRITE, "fifo"));
  std::vector<WatchEvent> replacedByLink = copied("a.ttf");
  replacedByLink.push_back(on(kFonts, IN_DELETE, "a.ttf"));
  replacedByLink.push_back(on(kFonts, IN_CREATE, "a.ttf"));
  expectJudgements({
      {"four fonts copied in one read",
       {{fourCopies, kCounts}},
       {{"/fonts/a.ttf", regularFile(1)},
        {"/fonts/b.ttf", regularFile(1)},
        {"/fonts/c.ttf", regularFile(1)},
        {"/fonts/d.ttf", regularFile(1)}},
       {},
       {"/fonts/a.ttf", "/fonts/b.ttf", "/fonts/c.ttf", "/fonts/d.ttf"},
       std::nullopt,
       startingWatches(),
       1},
      // The pipe is handed on as completed; the judgement of completed fonts looks at it there.
      {"a pipe closed in a read that counts already",
       {{fontThenPipe, kCounts}},
       {{"/fonts/a.ttf", regularFile(1)}, {"/fonts/fifo", kNamedPipe}},
       {},
       {"/fonts/a.ttf", "/fonts/fifo"},
       std::nullopt,
       startingWatches(),
       1},
      {"a pipe closed on its own is still looked at",
       {{{on(kFonts, IN_CREATE, "fifo"), on(kFonts, IN_CLOSE_WRITE, "fifo")}, kNothing}},
       {{"/fonts/fifo", kNamedPipe}},
       {},
       {},
       std::nullopt,
       startingWatches(),
       1},
      {"a font closed, then replaced by a symbolic link, in one read",
       {{replacedByLink, kCounts}},
       {{"/fonts/a.ttf", kSymlink}},
       {},
       {},
       std::nullopt,
       startingWatches(),
       1},
      // Outside the font directories a count decides where the watch must look again: a pipe
      // closed there is looked at whatever else the read holds.
      {"a pipe closed in a configuration directory after a file",
       {{{on(kConfD, IN_CREATE, "10-a.conf"), on(kConfD, IN_CLOSE_WRITE, "10-a.conf"),
          on(kConfD, IN_CLOSE_WRITE, "fifo")},
         kCounts}},
       {{"/etc/fonts/conf.d/10-a.conf", regularFile(1)}, {"/etc/fonts/conf.d/fifo", kNamedPipe}},
       {},
       {},
       std::nullopt,
       startingWatches(),
       2},
  });
}

TEST(EventJudgementTest, TemporariesAndCachesNeverCount) {
  const auto closedAndLinked = [](const std::string& name) {
    return Read{{on(kFonts, IN_CLOSE_WRITE, name), on(kFonts, IN_CREATE, name),
                 on(kFonts, IN_MOVED_TO, name, 7), on(kFonts, IN_DELETE, name)},
                kNothing};
  };
  expectJudgements({
      {"dot-name", {closedAndLinked(".a.ttf")}, {{"/fonts/.a.ttf", regularFile(2)}}},
      {"dpkg's new file",
       {closedAndLinked("a.ttf.dpkg-new")},
       {{"/fonts/a.ttf.dpkg-new", regularFile(2)}}},
      {"dpkg's temporary file",
       {closedAndLinked("a.ttf.dpkg-tmp")},
       {{"/fonts/a.ttf.dpkg-tmp", regularFile(2)}}},
      {"the cache directory itself",
       {{{on(kFonts, IN_CREATE | IN_ISDIR, "cache"), on(kFonts, IN_ATTRIB | IN_ISDIR, "cache")},
         kNothing}},
       {{"/fonts/cache", {Kind::kDirectory, 2}}}},
      {"a temporary directory is no font directory",
       {{{on(kFonts, IN_CREATE | IN_ISDIR, ".staged")}, kNothing}}},
  });
}

// A directory that appears in a font directory is one too; one that appears among the
// configuration is watched but is no font directory. A directory that goes takes its watch.
TEST(EventJudgementTest, DirectoriesThatComeAndGo) {
  // /fonts/.hidden/more is configured too, and does not exist yet.
  Watches towardHidden = startingWatches();
  towardHidden[kFonts].interest.names.insert(".hidden");
  expectJudgements({
      {"hidden directory on the way to a configured one: watched, but found no font directory",
       {{{on(kFonts, IN_CREATE | IN_ISDIR, ".hidden")}, kCountsAndReshapes}},
       {},
       {},
       {},
       std::nullopt,
       towardHidden},
      {"subdirectory made in a font directory",
       {{{on(kFonts, IN_CREATE | IN_ISDIR, "serif")}, kCountsAndReshapes}},
       {},
       {"/fonts/serif"}},
      {"subdirectory renamed into a font directory",
       {{{on(kFonts, IN_MOVED_FROM | IN_ISDIR, ".staged", 7),
          on(kFonts, IN_MOVED_TO | IN_ISDIR, "serif", 7)},
         kCountsAndReshapes}},
       {},
       {"/fonts/serif"}},
      {"subdirectory made among the configuration",
       {{{on(kConfD, IN_CREATE | IN_ISDIR, "more")}, kCountsAndReshapes}}},
      {"font directory deleted",
       {{{on(kFonts, IN_DELETE_SELF), on(kFonts, IN_IGNORED)}, kCountsAndReshapes}},
       {},
       {},
       {},
       std::set<int>{kConfD, kEtcFonts, kHome, kOld}},
      {"font directory renamed away", {{{on(kFonts, IN_MOVE_SELF)}, kCountsAndReshapes}}},
      {"font directory's file system unmounted", {{{on(kFonts, IN_UNMOUNT)}, kCountsAndReshapes}}},
  });
}

// A watch that only stands for one name, a configuration file or the next component of a path
// that does not exist yet, counts for that name alone, whatever the name looks like.
TEST(EventJudgementTest, NamedEntriesCountOnlyForTheirName) {
  expectJudgements({
      {"configuration file saved in place",
       {{{on(kEtcFonts, IN_CLOSE_WRITE, "fonts.conf")}, kCounts}},
       {{"/etc/fonts/fonts.conf", regularFile(1)}}},
      {"configuration file saved by a rename",
       {{{on(kEtcFonts, IN_MOVED_FROM, ".fonts.conf.new", 7),
          on(kEtcFonts, IN_MOVED_TO, "fonts.conf", 7)},
         kCounts}},
       {{"/etc/fonts/fonts.conf", regularFile(1)}}},
      {"configuration file created: it may be the missing component",
       {{{on(kEtcFonts, IN_CREATE, "fonts.conf")}, kReshapes}},
       {{"/etc/fonts/fonts.conf", regularFile(1)}}},
      {"configuration file written in place where only its name was watched for: the close that "
       "completes it may have come unseen",
       {{{on(kHome, IN_CREATE, ".fonts.conf")}, kCountsAndReshapes}},
       {{"/home/user/.fonts.conf", regularFile(1)}},
       {},
       {},
       std::nullopt,
       {{kHome,
         {.dir = "/home/user",
          .interest = named(".fonts.conf"),
          .events = kNameEvents,
          .eventsThroughout = kNameEvents}}}},
      {"configuration file written in place while its watch came to take closes: once the queue "
       "has been read, a close counts",
       {{{on(kHome, IN_CREATE, ".fonts.conf")}, kCountsAndReshapes},
        {{on(kHome, IN_CREATE, ".fonts.conf")}, kReshapes},
        {{on(kHome, IN_CLOSE_WRITE, ".fonts.conf")}, kCounts}},
       {{"/home/user/.fonts.conf", regularFile(1)}},
       {},
       {},
       std::nullopt,
       {{kHome,
         {.dir = "/home/user",
          .interest = named(".fonts.conf"),
          .events = kEveryEvent,
          .eventsThroughout = kNameEvents}}}},
      {"another file beside it",
       {{{on(kEtcFonts, IN_CLOSE_WRITE, "other.conf"), on(kEtcFonts, IN_DELETE, "other.conf"),
          on(kEtcFonts, IN_CREATE | IN_ISDIR, "conf.avail"), on(kEtcFonts, IN_ATTRIB)},
         kNothing}},
       {{"/etc/fonts/other.conf", regularFile(1)}}},
      {"missing component made, dot-name and all",
       {{{on(kHome, IN_CREATE | IN_ISDIR, ".config")}, kCountsAndReshapes}}},
      {"every entry of a configuration directory",
       {{{on(kConfD, IN_CREATE, "10-hinting.conf")}, kNothing},
        {{on(kConfD, IN_CLOSE_WRITE, "10-hinting.conf")}, kCounts}},
       {{"/etc/fonts/conf.d/10-hinting.conf", regularFile(1)}}},
      {"a configuration directory's new link is complete but no font",
       {{{on(kConfD, IN_CREATE, "10-hinting.conf")}, kCounts}},
       {{"/etc/fonts/conf.d/10-hinting.conf", regularFile(2)}}},
  });
}

// The second half of a rename whose first half counted in an earlier read does not count again;
// a rename whose first half did not count, or was not seen, counts when its second half comes.
TEST(EventJudgementTest, RenamesCountOnce) {
  expectJudgements({
      {"split across two reads",
       {{{on(kFonts, IN_MOVED_FROM, "a.ttf", 7)}, kCounts},
        {{on(kFonts, IN_MOVED_TO, "b.ttf", 7)}, kNothing}},
       {{"/fonts/b.ttf", regularFile(1)}},
       {},
       {"/fonts/b.ttf"}},
      {"from a temporary name, split across two reads",
       {{{on(kFonts, IN_MOVED_FROM, ".a.ttf", 7)}, kNothing},
        {{on(kFonts, IN_MOVED_TO, "a.ttf", 7)}, kCounts}},
       {{"/fonts/a.ttf", regularFile(1)}},
       {},
       {"/fonts/a.ttf"}},
      {"from outside every watched directory, after another rename",
       {{{on(kFonts, IN_MOVED_FROM, "a.ttf", 7)}, kCounts},
        {{on(kFonts, IN_MOVED_TO, "b.ttf", 8)}, kCounts}},
       {{"/fonts/b.ttf", regularFile(1)}},
       {},
       {"/fonts/b.ttf"}},
      {"from the cache into the font directory",
       {{{on(kFonts, IN_MOVED_FROM | IN_ISDIR, "cache", 7)}, kNothing},
        {{on(kFonts, IN_MOVED_TO | IN_ISDIR, "serif", 7)}, kCountsAndReshapes}},
       {},
       {"/fonts/serif"}},
  });
}

// Events are judged by what their watch was wanted for when they were queued: a watch removed
// here counts until its IN_IGNORED, and a watch whose interest changed keeps the former one until
// the queue has been read to its end.
TEST(EventJudgementTest, WatchesJudgedByTheInterestTheyHadWhenQueued) {
  Watches narrowed = startingWatches();
  narrowed[kFonts].interest = named("x");
  narrowed[kFonts].earlier = kFontDir;
  expectJudgements({
      {"a retired watch's IN_IGNORED ends it and counts for nothing",
       {{{on(kOld, IN_IGNORED)}, kNothing}, {{on(kOld, IN_DELETE, "a.ttf")}, kNothing}},
       {},
       {},
       {},
       std::set<int>{kFonts, kConfD, kEtcFonts, kHome}},
      {"a retired watch's events queued before its removal",
       {{{on(kOld, IN_DELETE, "a.ttf"), on(kOld, IN_IGNORED)}, kCounts}},
       {},
       {},
       {},
       std::set<int>{kFonts, kConfD, kEtcFonts, kHome}},
      {"a wanted watch's IN_IGNORED: its directory went",
       {{{on(kConfD, IN_IGNORED)}, kReshapes}},
       {},
       {},
       {},
       std::set<int>{kFonts, kEtcFonts, kHome, kOld}},
      {"a queue overflow counts, reshapes and forgets the retired watches",
       {{{on(-1, IN_Q_OVERFLOW)}, kCountsAndReshapes}},
       {},
       {},
       {},
       std::set<int>{kFonts, kConfD, kEtcFonts, kHome}},
      {"a descriptor not known", {{{on(9, IN_CLOSE_WRITE, "a.ttf")}, kNothing}}},
      {"a narrowed watch, up to the end of the queue and after it",
       {{{on(kFonts, IN_CLOSE_WRITE, "a.ttf")}, kCounts},
        {{on(kFonts, IN_CLOSE_WRITE, "a.ttf")}, kNothing}},
       {{"/fonts/a.ttf", regularFile(1)}},
       {},
       {"/fonts/a.ttf"},
       std::nullopt,
       narrowed},
  });
}

}  // namespace
}  // namespace fontpulse::platform
