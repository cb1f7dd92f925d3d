// The font catalogue: the family names that a fresh fontconfig load lists, each load made by a
// supervised child process, and loaded again only when something that a load reads has changed.
//
// A load's lifecycle, and so when a load happens, is decided in one place (nextState):
//
//   Idle ─changed─▶ Held ──load due*───▶ Running ─changed─▶ Overtaken ──load due───▶ Followed
//    └──────────── wanted* ─────────────────▲ │                  │                      │
//                                           ended              ended                  ended
//                                             ▼                  ▼                      ▼
//                                         Answering      AnsweringInBurst      AnsweringBeforeNext
//                                             │ answered         │ answered             │ answered*
//                                             ▼                  ▼                      ▼
//                                           Idle               Held                  Running
//
// A starred transition starts a load. "Load due" is the load that the bursts of changes wait for
// (burstLoadDue, as watch/burst_loads times it), or the one that mends a stale cache at a burst's
// first post. "Wanted" is a tick
// or an observer that needs an answer the fingerprint cannot vouch for (a Held catalogue waits
// for its load instead; the baseline, needed now, loads from Held too). While the waiters of a load
// that ended run (the Answering states), its answer counts as current.
#include "catalogue/font_catalogue.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/catalogue_fingerprint.h"
#include "catalogue/catalogue_load.h"
#include "catalogue/lingering_loads.h"
#include "catalogue/open_guard.h"
#include "catalogue/stale_font_cache.h"
#include "loop/main_loop.h"
#include "platform/platform.h"
#include "platform/policy/backend_supplies.h"
#include "platform/posix/eintr.h"
#include "system/paths.h"
#include "system/supervised_child.h"
#include "system/time_values.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than the coarsest timestamps kept by a file system Linux mounts (two seconds, on FAT),
// so that a change made just after a fingerprint never shares the timestamps it recorded.
constexpr std::chrono::seconds kRacyMargin{2};
// A load that has used no CPU and done no I/O for this long is stuck (a named pipe that nobody
// writes, a dead network file system) and is killed. A legitimate scan of a cold collection reads
// all the time, so its silences are far shorter.
constexpr std::chrono::seconds kLongestStall{5};
// The two limits below are minutes long; the tests of what each does run a build that shortens
// them to seconds.
#ifndef FONTPULSE_LONGEST_LOAD_SECONDS
#define FONTPULSE_LONGEST_LOAD_SECONDS (5 * 60)
#endif
#ifndef FONTPULSE_LONGEST_TRUST_SECONDS
#define FONTPULSE_LONGEST_TRUST_SECONDS (5 * 60)
#endif
// However busy it is, a load is killed after this long; the next tick tries again, and finds the
// caches that this one wrote before it was killed.
constexpr std::chrono::seconds kLongestLoad{FONTPULSE_LONGEST_LOAD_SECONDS};
constexpr std::chrono::seconds kProgressCheck{1};
// How often a load whose result is complete is asked whether it has ended, where its end cannot
// be watched (a kernel without pidfds).
constexpr std::chrono::milliseconds kEndCheck{10};
// Whatever the fingerprint cannot see (a change on a file system that keeps no timestamps, a
// place fontconfig reads that nothing names) is found by a fresh load at least this often.
constexpr std::chrono::seconds kLongestTrust{FONTPULSE_LONGEST_TRUST_SECONDS};
// Completed fonts wait to be judged together until a load or a burst's first post; past this
// many they are judged at once.
constexpr std::size_t kMostWaitingCompletions = 1024;
// Killed loads that a file system that no longer answers keeps from ending: while this many
// linger, no other load starts (the last answer stands, and the next tick tries again), so that a
// dead mount costs a few stuck processes, not one per tick.
constexpr std::size_t kMostLingeringLoads = 4;

enum class LoadState {
  kIdle,                 // no load runs: the answer stands while its fingerprint holds
  kHeld,                 // a burst of changes is under way: loads wait for its end
  kRunning,              // a load runs, and nothing changed since it started
  kOvertaken,            // a load runs, a change came since it started, and the burst goes on
  kFollowed,             // overtaken, and the burst is over: another load starts once this one ends
  kAnswering,            // a load ended: its waiters run, and its answer counts as current
  kAnsweringInBurst,     // the same, and the catalogue is held again once they have run
  kAnsweringBeforeNext,  // the same, and another load starts once they have run
};

enum class LoadEvent {
  kChanged,       // the font watch posted a change
  kLoadDue,       // the load that the changes of the bursts wait for is due
  kWanted,        // a current answer is wanted, and the kept one is not
  kNeededNow,     // the names are needed before anything else can go on (the baseline)
  kFoundCurrent,  // a current answer was wanted, and the kept one is
  kEnded,         // the running load ended, well or not
  kAnswered,      // the waiters of the load that ended have run
};

bool isRunning(LoadState state) {
  return state == LoadState::kRunning || state == LoadState::kOvertaken ||
         state == LoadState::kFollowed;
}

bool isAnswering(LoadState state) {
  return state == LoadState::kAnswering || state == LoadState::kAnsweringInBurst ||
         state == LoadState::kAnsweringBeforeNext;
}

// Every transition of the lifecycle. Entering kRunning from a state that is not running starts a
// load; nothing else does.
LoadState nextState(LoadState state, LoadEvent event) {
  using enum LoadState;
  switch (event) {
    case LoadEvent::kChanged:
      switch (state) {
        case kIdle:
        case kHeld:
          return kHeld;
        case kRunning:
        case kOvertaken:
          return kOvertaken;
        case kFollowed:
          return kFollowed;
        case kAnswering:
        case kAnsweringInBurst:
          return kAnsweringInBurst;
        case kAnsweringBeforeNext:
          return kAnsweringBeforeNext;
      }
      break;
    case LoadEvent::kLoadDue:
      switch (state) {
        case kHeld:
          return kRunning;
        case kOvertaken:
        case kFollowed:
          return kFollowed;
        case kAnsweringInBurst:
        case kAnsweringBeforeNext:
          return kAnsweringBeforeNext;
        default:
          return state;
      }
    case LoadEvent::kWanted:
      return state == kIdle ? kRunning : state;
    case LoadEvent::kNeededNow:
      return state == kIdle || state == kHeld ? kRunning : state;
    case LoadEvent::kFoundCurrent:
      if (state == kIdle) return kAnswering;
      return state == kHeld ? kAnsweringInBurst : state;
    case LoadEvent::kEnded:
      switch (state) {
        case kRunning:
          return kAnswering;
        case kOvertaken:
          return kAnsweringInBurst;
        case kFollowed:
          return kAnsweringBeforeNext;
        default:
          return state;
      }
    case LoadEvent::kAnswered:
      switch (state) {
        case kAnswering:
          return kIdle;
        case kAnsweringInBurst:
          return kHeld;
        case kAnsweringBeforeNext:
          return kRunning;
        default:
          return state;
      }
  }
  return state;
}

// Whether the catalogue could be read at the last attempt.
enum class Reach {
  kRead,       // the load ended by itself, with an answer or with a broken configuration
  kUnreadable  // the load could not even start, or had to be killed
};

struct RunningLoad {
  SupervisedChild child;
  // Of the places the previous answer read, taken before the child started.
  CatalogueFingerprint fingerprint;
  std::set<std::string> staleDirs;
  UniqueFd progressTimer;
  LoopToken outputToken = 0;
  LoopToken progressToken = 0;
  LoopToken endedToken = 0;
  // The child closed its result pipe: what is left is its exit status.
  bool outputClosed = false;
  Clock::time_point lastCheck;
};

// A continuation waiting for the catalogue to be current; one with a deadline runs at it all the
// same.
struct Waiter {
  std::function<void()> then;
  std::optional<Clock::time_point> deadline;
};

// The answer of the last load that succeeded, and the fingerprint, taken before that load, of
// the places the load before it read. `trusted` is false when the fingerprint cannot vouch for
// the answer: it did not cover every place the load read, some place was racily clean, or a
// notification came since.
struct Catalogue {
  LoadState state = LoadState::kIdle;
  Reach reach = Reach::kRead;
  std::optional<LoadAnswer> answer;
  // The family names of the answer, taken out of it: the same list for as long as the loads that
  // succeed list the same names, so that an unchanged catalogue is compared without being read.
  std::shared_ptr<const std::vector<std::string>> names;
  Clock::time_point answeredAt;
  CatalogueFingerprint fingerprint;
  bool trusted = false;
  std::set<std::string> staleDirs;
  // Fonts completed since they were last judged, by directory: whether the directory's cache may
  // hide one is judged when it matters (a load, or the first post of a burst), with one look at
  // the directory and its cache for all of them.
  std::map<std::string, std::vector<std::string>, std::less<>> completedFonts;
  std::size_t completedCount = 0;
  std::optional<RunningLoad> running;
  std::vector<Waiter> waiting;
  // Set for the earliest deadline among the waiting; made for the first of them.
  OneShotTimer* deadlineTimer = nullptr;
  std::vector<std::function<void(const LoadAnswer&)>> observers;
  // What the font watch vouches for, once it has said.
  std::optional<WatchCoverage> coverage;
  // Which cache directories the cache watch hears, once it has said.
  std::function<bool(const std::string&)> cacheWatched;
  bool endsWithLoop = false;
};

Catalogue& catalogue() {
  static Catalogue instance;
  return instance;
}

void advance(Catalogue& c, LoadEvent event);
const FontDirCache* cacheOf(const Catalogue& c, const std::string& dir);

// The directories where a completed font may be hidden by the cache become stale: the next load
// scans them again.
void judgeCompletedFonts(Catalogue& c) {
  for (const auto& [dir, files] : c.completedFonts) {
    const FontDirCache* cache = cacheOf(c, dir);
    if (cacheMayHideCompletedFonts(dir, files, cache ? cache->cacheFile : std::string{}))
      c.staleDirs.insert(dir);
  }
  c.completedFonts.clear();
  c.completedCount = 0;
}

enum class Waiters { kAll, kPastDeadline };

// Runs the waiters chosen, each once; a waiter may add others.
void runWaiters(Catalogue& c, Waiters which) {
  std::vector<Waiter> due;
  if (which == Waiters::kPastDeadline) {
    const Clock::time_point now = steadyNow();
    const auto late =
        std::stable_partition(c.waiting.begin(), c.waiting.end(),
                              [&](const Waiter& w) { return !w.deadline || *w.deadline > now; });
    due.assign(std::make_move_iterator(late), std::make_move_iterator(c.waiting.end()));
    c.waiting.erase(late, c.waiting.end());
  } else {
    due.swap(c.waiting);
  }
  for (const Waiter& waiter : due) waiter.then();
}

// Keeps the answer of a child that succeeded, tells the observers, then lets the waiting go on.
void finishLoad(Catalogue& c, ChildEnd end) {
  RunningLoad& load = *c.running;
  unwatchDescriptor(load.outputToken);
  unwatchDescriptor(load.progressToken);
  unwatchDescriptor(load.endedToken);
  const bool overtaken = c.state != LoadState::kRunning;
  c.reach = end == ChildEnd::kCouldNotRun || end == ChildEnd::kKilled || load.outputToken == 0 ||
                    load.progressToken == 0
                ? Reach::kUnreadable
                : Reach::kRead;
  std::optional<LoadAnswer> answer = end == ChildEnd::kSucceeded
                                         ? decodedAnswer(load.child.received)
                                         : std::optional<LoadAnswer>{};
  const bool succeeded = answer.has_value();
  if (succeeded) {
    const PlacesRead previous = c.answer ? c.answer->read : PlacesRead{};
    c.trusted = !overtaken && fingerprintSame(answer->read, previous) &&
                !fingerprintIsRacy(load.fingerprint, kRacyMargin);
    c.fingerprint = std::move(load.fingerprint);
    // The load wrote the caches of the directories it scanned: that change is its own, and the
    // caches it wrote are what the next load would read.
    retakeCacheStates(c.fingerprint, answer->read);
    if (!c.names || *c.names != answer->familyNames) {
      c.names = std::make_shared<const std::vector<std::string>>(std::move(answer->familyNames));
    }
    answer->familyNames.clear();
    c.answer = std::move(answer);
    c.answeredAt = load.child.started;
  } else {
    // Scanned again by the next load, which the next tick starts.
    c.staleDirs.merge(load.staleDirs);
    c.trusted = false;
  }
  c.running.reset();
  // The load's own descriptors are closed by now: the anchors of the fingerprint that stands,
  // new or kept, are held again for the checks until the next load.
  holdAnchors(c.fingerprint);
  advance(c, LoadEvent::kEnded);
  if (succeeded) {
    const auto observers = c.observers;
    for (const auto& observer : observers) observer(*c.answer);
  }
  runWaiters(c, Waiters::kAll);
  advance(c, LoadEvent::kAnswered);
  // Added while the others ran, when the answer was not current.
  if (!c.waiting.empty()) advance(c, LoadEvent::kWanted);
}

// Kills the child and ends its load at once: a child that does not end when killed (an
// uninterruptible read of a file system that no longer answers) is left to end whenever it can.
void killLoad(Catalogue& c) {
  RunningLoad& load = *c.running;
  SupervisedChild& child = load.child;
  killChild(child);
  std::optional<ChildEnd> end = collectedChild(child);
  if (!end) {
    // Its descriptors leave the load's watches before the lingering child takes them over.
    unwatchDescriptor(load.outputToken);
    unwatchDescriptor(load.endedToken);
    lingerUntilEnded(std::move(child));
    end = ChildEnd::kKilled;
  }
  finishLoad(c, *end);
}

// The load ends once the child has closed its result pipe and ended; until then this only reads.
void endIfEnded(Catalogue& c) {
  RunningLoad& load = *c.running;
  if (!load.outputClosed) {
    if (!readChildOutput(load.child)) return;
    load.outputClosed = true;
    unwatchDescriptor(load.outputToken);
  }
  if (const std::optional<ChildEnd> end = collectedChild(load.child)) finishLoad(c, *end);
}

void checkProgress(Catalogue& c) {
  RunningLoad& load = *c.running;
  const Clock::time_point now = steadyNow();
  load.lastCheck = now;
  if (load.outputClosed) {
    endIfEnded(c);
    if (!c.running) return;
  }
  childMadeProgress(load.child);
  if (now - load.child.lastProgress > kLongestStall || now - load.child.started > kLongestLoad)
    killLoad(c);
}

void outputReadable(std::uint32_t) {
  Catalogue& c = catalogue();
  if (c.running) endIfEnded(c);
}

void childEnded(std::uint32_t) {
  Catalogue& c = catalogue();
  if (c.running) endIfEnded(c);
}

void progressDue(std::uint32_t) {
  Catalogue& c = catalogue();
  if (!c.running) return;
  std::uint64_t expiries = 0;
  if (retryOnEintr(
          [&] { return ::read(c.running->progressTimer.get(), &expiries, sizeof expiries); }) > 0)
    checkProgress(c);
}

// Nothing when the timer cannot be had or set: a load without it would have neither its stall
// check nor its deadline, and its waiters would wait for ever on a child that never ends.
UniqueFd progressTimer() {
  UniqueFd timer{::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)};
  if (!timer) return timer;
  itimerspec expiry{};
  expiry.it_interval = timespecOf(kProgressCheck);
  expiry.it_value = expiry.it_interval;
  if (::timerfd_settime(timer.get(), 0, &expiry, nullptr) != 0) timer.reset();
  return timer;
}

// On the way out of the main loop the running load ends with it; a child that cannot end yet is
// killed by its parent-death signal once the monitor has gone, whenever its read returns.
void endLoadWithLoop() {
  Catalogue& c = catalogue();
  if (!c.running) return;
  RunningLoad& load = *c.running;
  unwatchDescriptor(load.outputToken);
  unwatchDescriptor(load.progressToken);
  unwatchDescriptor(load.endedToken);
  killChild(load.child);
  if (!collectedChild(load.child)) lingerUntilEnded(std::move(load.child));
  c.running.reset();
}

// The fingerprint is taken first, of the places the previous load read, so that a change made
// while this load reads them is seen at the next call; if this load reads other places, the
// fingerprint cannot vouch for it. The progress timer comes before the child, so that a child is
// never left without one. When no child can be started (no descriptors, no processes left, too
// many killed loads still lingering) the load has failed at once, and the next tick tries again.
void startLoad(Catalogue& c) {
  if (!c.endsWithLoop) c.endsWithLoop = whenMainLoopEnds(endLoadWithLoop);
  judgeCompletedFonts(c);
  releaseAnchors(c.fingerprint);
  RunningLoad load;
  // The watches counted first: one added while the paths are stat'ed cannot vouch for them.
  const std::uint64_t watchesBefore = c.coverage ? c.coverage->sequence() : 0;
  load.fingerprint = catalogueFingerprint(c.answer ? c.answer->read : PlacesRead{});
  load.fingerprint.watchesBefore = watchesBefore;
  load.staleDirs.swap(c.staleDirs);
  const std::set<std::string>& staleDirs = load.staleDirs;
  if (lingeringLoads() < kMostLingeringLoads) load.progressTimer = progressTimer();
  std::optional<SupervisedChild> child;
  if (load.progressTimer) {
    child = startSupervisedChild([&]() -> std::optional<std::string> {
      refuseSpecialFiles();
      const std::optional<LoadAnswer> answer = loadedCatalogue(staleDirs);
      if (!answer) return std::nullopt;
      return encodedAnswer(*answer);
    });
  }
  if (child) {
    load.child = std::move(*child);
    load.outputToken = watchDescriptor(load.child.output.get(), EPOLLIN, outputReadable);
    load.progressToken = watchDescriptor(load.progressTimer.get(), EPOLLIN, progressDue);
    if (load.child.ended)
      load.endedToken = watchDescriptor(load.child.ended.get(), EPOLLIN, childEnded);
  }
  load.lastCheck = steadyNow();
  c.running = std::move(load);
  if (!child) {
    finishLoad(c, ChildEnd::kCouldNotRun);
  } else if (c.running->outputToken == 0 || c.running->progressToken == 0) {
    killLoad(c);
  }
}

// The one place where the lifecycle moves on; a load starts on the way into kRunning.
void advance(Catalogue& c, LoadEvent event) {
  const LoadState before = c.state;
  c.state = nextState(before, event);
  if (c.state == LoadState::kRunning && !isRunning(before)) startLoad(c);
}

// Waits for the running load without the main loop, for a caller that needs the answer before it
// can go on (the baseline at start-up). The reader going away still ends the wait at once.
void waitForLoad(Catalogue& c) {
  while (c.running) {
    RunningLoad& load = *c.running;
    const bool endUnwatchable = load.outputClosed && !load.child.ended;
    const int fd = load.outputClosed ? load.child.ended.get() : load.child.output.get();
    const OutsideWait waited =
        waitOutsideLoop(fd, endUnwatchable ? std::chrono::milliseconds(kEndCheck)
                                           : std::chrono::milliseconds(kProgressCheck));
    if (waited == OutsideWait::kReaderGone) {
      killLoad(c);
      // The reader's going ends the monitor, and its exit status says so: that load was not
      // given up for the catalogue's sake.
      c.reach = Reach::kRead;
      return;
    }
    if (waited == OutsideWait::kReady || endUnwatchable) endIfEnded(c);
    if (!c.running) return;
    if (waited == OutsideWait::kFailed || steadyNow() - c.running->lastCheck >= kProgressCheck)
      checkProgress(c);
  }
}

// Whether the kept answer is still what a load would give. Only the places that no watch vouches
// for are stat'ed, and none that lies on a file system that is not local.
bool isCurrent(Catalogue& c) {
  if (!c.trusted || steadyNow() - c.answeredAt >= kLongestTrust) return false;
  if (c.coverage) vouchForWatched(c.fingerprint, *c.coverage);
  if (!fingerprintStillHolds(c.fingerprint)) return false;
  if (c.cacheWatched && !c.fingerprint.cachesQuiet)
    vouchForWatchedCaches(c.fingerprint, c.cacheWatched);
  return true;
}

const FontDirCache* cacheOf(const Catalogue& c, const std::string& dir) {
  if (!c.answer) return nullptr;
  const auto& caches = c.answer->caches;
  const auto found = std::lower_bound(
      caches.begin(), caches.end(), dir,
      [](const FontDirCache& cache, const std::string& name) { return cache.dir < name; });
  return found != caches.end() && found->dir == dir ? &*found : nullptr;
}

void deadlinePassed();

// Sets the deadline timer for the earliest deadline among the waiting, or clears it. False when it
// cannot be had or set.
bool armDeadline(Catalogue& c) {
  std::optional<Clock::time_point> earliest;
  for (const Waiter& waiter : c.waiting) {
    if (waiter.deadline && (!earliest || *waiter.deadline < *earliest)) earliest = waiter.deadline;
  }
  if (!c.deadlineTimer) c.deadlineTimer = addOneShotTimer(deadlinePassed);
  if (earliest) return armOneShotTimer(c.deadlineTimer, *earliest);
  disarmOneShotTimer(c.deadlineTimer);
  return true;
}

void deadlinePassed() {
  Catalogue& c = catalogue();
  runWaiters(c, Waiters::kPastDeadline);
  // A timer that could be set once is set again; without it the rest wait for their load.
  (void)armDeadline(c);
}

// Calls `then` once the catalogue is current, or once `longest` has passed, whichever comes
// first, and only once. Without a timer for the deadline, a bounded wait does not wait at all.
void whenCurrentWithin(Catalogue& c, const std::function<void()>& then,
                       std::optional<Clock::duration> longest) {
  if (!c.running && isCurrent(c)) {
    const bool nested = isAnswering(c.state);
    if (!nested) advance(c, LoadEvent::kFoundCurrent);
    then();
    if (!nested) advance(c, LoadEvent::kAnswered);
    return;
  }
  Waiter waiter{then, std::nullopt};
  if (longest) waiter.deadline = steadyNow() + *longest;
  c.waiting.push_back(std::move(waiter));
  if (longest && !armDeadline(c)) {
    c.waiting.pop_back();
    then();
    return;
  }
  advance(c, LoadEvent::kWanted);
}

}  // namespace

// Every family name of every font, in the order fontconfig gives them: the kept answer while it is
// current, else the answer of a load made now, else, when that load fails, the last good answer.
std::shared_ptr<const std::vector<std::string>> availableFontFamilyNames() {
  Catalogue& c = catalogue();
  if (c.running) {
    waitForLoad(c);
  } else if (!isAnswering(c.state) && !isCurrent(c)) {
    advance(c, LoadEvent::kNeededNow);
    waitForLoad(c);
  }
  return c.names;
}

bool catalogueCanBeRead() { return catalogue().reach == Reach::kRead; }

void setWatchCoverage(WatchCoverage coverage) { catalogue().coverage = std::move(coverage); }

void setCacheWatchCoverage(std::function<bool(const std::string&)> watched) {
  catalogue().cacheWatched = std::move(watched);
}

void cacheDirsMayHaveChanged() { cachesMayHaveChanged(catalogue().fingerprint); }

void addCatalogueObserver(std::function<void(const LoadAnswer&)> observer) {
  Catalogue& c = catalogue();
  c.observers.push_back(std::move(observer));
  if (!c.answer) advance(c, LoadEvent::kWanted);
}

void whenCatalogueCurrent(const std::function<void()>& then) {
  whenCurrentWithin(catalogue(), then, std::nullopt);
}

// A font completed in place is found once a load has scanned its directory again: the first post
// of a burst, made at once, then starts that load and waits for it, so that a reader that lists the
// fonts as soon as it is told finds it. Later posts of a burst do not wait; the load at its end
// scans what is left.
void registeredFontsMayHaveChanged(BurstPost post, const std::function<void()>& tell) {
  Catalogue& c = catalogue();
  if (post == BurstPost::kFirst) judgeCompletedFonts(c);
  const bool mending = post == BurstPost::kFirst && !c.staleDirs.empty();
  c.trusted = false;
  advance(c, LoadEvent::kChanged);
  if (!mending) {
    tell();
    return;
  }
  advance(c, LoadEvent::kLoadDue);
  whenCurrentWithin(c, tell, kLongestPushHold);
}

void burstLoadDue() { advance(catalogue(), LoadEvent::kLoadDue); }

void fontCompleted(std::string file) {
  Catalogue& c = catalogue();
  // A file completed again is named again: judging it twice costs one more stat, and a set of
  // them would cost a comparison of whole paths for each file of a burst. The directory's name is
  // copied once, for the first of its files.
  const std::string_view dir = parentViewOf(file);
  auto found = c.completedFonts.find(dir);
  if (found == c.completedFonts.end())
    found = c.completedFonts.emplace(std::string(dir), std::vector<std::string>{}).first;
  found->second.push_back(std::move(file));
  ++c.completedCount;
  // However many files a burst completes, what waits to be judged stays small.
  if (c.completedCount >= kMostWaitingCompletions) judgeCompletedFonts(c);
  c.trusted = false;
}

}  // namespace fontpulse::platform
