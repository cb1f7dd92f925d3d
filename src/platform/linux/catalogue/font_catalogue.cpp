// The font catalogue: the family names that a fresh fontconfig load lists, each load made by a
// supervised child process, and loaded again only when something that a load reads has changed.
#include "catalogue/font_catalogue.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "catalogue/catalogue_fingerprint.h"
#include "catalogue/catalogue_load.h"
#include "catalogue/open_guard.h"
#include "catalogue/stale_font_cache.h"
#include "loop/main_loop.h"
#include "platform/platform.h"
#include "platform/policy/backend_supplies.h"
#include "system/eintr.h"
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
// Whatever the fingerprint cannot see (a change on a file system that keeps no timestamps, a
// place fontconfig reads that nothing names) is found by a fresh load at least this often.
constexpr std::chrono::seconds kLongestTrust{FONTPULSE_LONGEST_TRUST_SECONDS};
// Completed fonts wait to be judged together until a load or a burst's first post; past this
// many they are judged at once.
constexpr std::size_t kMostWaitingCompletions = 1024;

struct RunningLoad {
  SupervisedChild child;
  // Of the places the previous answer read, taken before the child started.
  CatalogueFingerprint fingerprint;
  std::set<std::string> staleDirs;
  UniqueFd progressTimer;
  LoopToken outputToken = 0;
  LoopToken progressToken = 0;
  Clock::time_point lastCheck;
  // A notification came while the child loaded: its answer may predate the change.
  bool overtaken = false;
  // Another load is wanted once this one ends.
  bool followed = false;
};

// The answer of the last load that succeeded, and the fingerprint, taken before that load, of
// the places the load before it read. `trusted` is false when the fingerprint cannot vouch for
// the answer: it did not cover every place the load read, some place was racily clean, or a
// notification came since.
struct Catalogue {
  std::optional<LoadAnswer> answer;
  Clock::time_point answeredAt;
  CatalogueFingerprint fingerprint;
  bool trusted = false;
  // While the continuations of a load run, the answer counts as current.
  bool settled = false;
  // A notification came since the last load started.
  bool notified = false;
  // The last load could not even start (no descriptors, processes or memory to run it): the next
  // tick tries again, and meanwhile the last answer stands.
  bool unstartable = false;
  // A burst of changes is under way: the loads of the ticks wait for the one its end starts
  // (catalogueLoadWanted), so that a long burst is not scanned again at each tick.
  bool held = false;
  std::set<std::string> staleDirs;
  // Fonts completed since they were last judged, by directory: whether the directory's cache may
  // hide one is judged when it matters (a load, or the first post of a burst), with one look at
  // the directory and its cache for all of them.
  std::map<std::string, std::set<std::string>> completedFonts;
  std::size_t completedCount = 0;
  std::optional<RunningLoad> running;
  std::vector<std::function<void()>> waiting;
  std::vector<std::function<void(const LoadAnswer&)>> observers;

  Catalogue() = default;
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;
  // A child never outlives the monitor.
  ~Catalogue() {
    // The monitor is ending: how the child ended no longer matters.
    if (running) (void)reapChild(running->child, Reap::kKill);
  }
};

Catalogue& catalogue() {
  static Catalogue instance;
  return instance;
}

void startLoad(Catalogue& c);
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

// Keeps the answer of a child that succeeded, tells the observers, then lets the waiting go on.
void finishLoad(Catalogue& c, Reap reap) {
  RunningLoad& load = *c.running;
  unwatchDescriptor(load.outputToken);
  unwatchDescriptor(load.progressToken);
  const ChildEnd end = reapChild(load.child, reap);
  c.unstartable = end == ChildEnd::kCouldNotRun || load.outputToken == 0 || load.progressToken == 0;
  std::optional<LoadAnswer> answer = end == ChildEnd::kSucceeded
                                         ? decodedAnswer(load.child.received)
                                         : std::optional<LoadAnswer>{};
  const bool again = load.followed && c.notified;
  const bool succeeded = answer.has_value();
  if (succeeded) {
    const PlacesRead previous = c.answer ? c.answer->read : PlacesRead{};
    c.trusted = !load.overtaken && fingerprintSame(answer->read, previous) &&
                !fingerprintIsRacy(load.fingerprint, kRacyMargin);
    c.fingerprint = std::move(load.fingerprint);
    // The load wrote the caches of the directories it scanned: that change is its own, and the
    // caches it wrote are what the next load would read.
    retakeCacheStates(c.fingerprint, answer->read);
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
  if (succeeded) {
    const auto observers = c.observers;
    for (const auto& observer : observers) observer(*c.answer);
  }
  std::vector<std::function<void()>> waiting;
  waiting.swap(c.waiting);
  c.settled = true;
  for (const auto& then : waiting) then();
  c.settled = false;
  if (again && !c.running) startLoad(c);
}

void checkProgress(Catalogue& c) {
  RunningLoad& load = *c.running;
  const Clock::time_point now = steadyNow();
  load.lastCheck = now;
  childMadeProgress(load.child);
  if (now - load.child.lastProgress > kLongestStall || now - load.child.started > kLongestLoad)
    finishLoad(c, Reap::kKill);
}

void outputReadable(std::uint32_t) {
  Catalogue& c = catalogue();
  if (c.running && readChildOutput(c.running->child)) finishLoad(c, Reap::kWait);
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

// The fingerprint is taken first, of the places the previous load read, so that a change made
// while this load reads them is seen at the next call; if this load reads other places, the
// fingerprint cannot vouch for it. The progress timer comes before the child, so that a child is
// never left without one. When no child can be started (no descriptors, no processes left) the
// load has failed at once, and the next tick tries again.
void startLoad(Catalogue& c) {
  c.notified = false;
  judgeCompletedFonts(c);
  releaseAnchors(c.fingerprint);
  RunningLoad load;
  load.fingerprint = catalogueFingerprint(c.answer ? c.answer->read : PlacesRead{});
  load.staleDirs.swap(c.staleDirs);
  const std::set<std::string>& staleDirs = load.staleDirs;
  load.progressTimer = progressTimer();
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
  }
  load.lastCheck = steadyNow();
  c.running = std::move(load);
  if (!child || c.running->outputToken == 0 || c.running->progressToken == 0)
    finishLoad(c, Reap::kKill);
}

// Waits for the running load without the main loop, for a caller that needs the answer before it
// can go on (the baseline at start-up). The reader going away still ends the wait at once.
void waitForLoad(Catalogue& c) {
  while (c.running) {
    const OutsideWait waited = waitOutsideLoop(c.running->child.output.get(), kProgressCheck);
    if (waited == OutsideWait::kReaderGone) {
      finishLoad(c, Reap::kKill);
      return;
    }
    if (waited == OutsideWait::kReady && readChildOutput(c.running->child)) {
      finishLoad(c, Reap::kWait);
      return;
    }
    if (waited == OutsideWait::kFailed || steadyNow() - c.running->lastCheck >= kProgressCheck)
      checkProgress(c);
  }
}

// Whether the kept answer is still what a load would give.
bool isCurrent(const Catalogue& c) {
  return c.trusted && steadyNow() - c.answeredAt < kLongestTrust &&
         fingerprintStillHolds(c.fingerprint);
}

std::optional<std::vector<std::string>> answeredNames(const Catalogue& c) {
  if (!c.answer) return std::nullopt;
  return c.answer->familyNames;
}

const FontDirCache* cacheOf(const Catalogue& c, const std::string& dir) {
  if (!c.answer) return nullptr;
  const auto& caches = c.answer->caches;
  const auto found = std::lower_bound(
      caches.begin(), caches.end(), dir,
      [](const FontDirCache& cache, const std::string& name) { return cache.dir < name; });
  return found != caches.end() && found->dir == dir ? &*found : nullptr;
}

}  // namespace

// Every family name of every font, in the order fontconfig gives them: the kept answer while it is
// current, else the answer of a load made now, else, when that load fails, the last good answer.
std::optional<std::vector<std::string>> availableFontFamilyNames() {
  Catalogue& c = catalogue();
  if (c.running) {
    waitForLoad(c);
  } else if (!c.settled && !isCurrent(c)) {
    startLoad(c);
    waitForLoad(c);
  }
  return answeredNames(c);
}

bool catalogueCanBeRead() { return !catalogue().unstartable; }

void addCatalogueObserver(std::function<void(const LoadAnswer&)> observer) {
  Catalogue& c = catalogue();
  c.observers.push_back(std::move(observer));
  if (!c.answer && !c.running) startLoad(c);
}

void whenCatalogueCurrent(const std::function<void()>& then) {
  Catalogue& c = catalogue();
  if (!c.running && isCurrent(c)) {
    c.settled = true;
    then();
    c.settled = false;
    return;
  }
  c.waiting.push_back(then);
  if (!c.running && !c.held) startLoad(c);
}

void catalogueMayHaveChanged() {
  Catalogue& c = catalogue();
  c.trusted = false;
  c.notified = true;
  c.held = true;
  if (c.running) c.running->overtaken = true;
}

void catalogueLoadWanted() {
  Catalogue& c = catalogue();
  c.held = false;
  if (!c.notified) return;
  if (c.running) {
    c.running->followed = true;
  } else {
    startLoad(c);
  }
}

void fontCompleted(const std::string& file) {
  Catalogue& c = catalogue();
  if (c.completedFonts[parentOf(file)].insert(file).second) ++c.completedCount;
  // However many files a burst completes, what waits to be judged stays small.
  if (c.completedCount >= kMostWaitingCompletions) judgeCompletedFonts(c);
  c.trusted = false;
}

bool hasStaleFontDirs() {
  Catalogue& c = catalogue();
  judgeCompletedFonts(c);
  return !c.staleDirs.empty();
}

}  // namespace fontpulse::platform
