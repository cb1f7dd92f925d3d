// The main loop: one thread waits on every handle and on its message queue with a single
// MsgWaitForMultipleObjectsEx, and calls the handlers one at a time.
#include "loop/main_loop.h"

#include <map>
#include <utility>
#include <vector>

#include "loop/standard_output.h"
#include "platform/platform.h"

namespace fontpulse::platform {
namespace {

// One slot of the wait is left for the message queue.
constexpr std::size_t kMostHandles = MAXIMUM_WAIT_OBJECTS - 1;

struct Watched {
  HANDLE handle;
  std::function<void()> signalled;
};

struct Loop {
  // Ordered by token: the handles watched first come first in the wait, which answers with the
  // lowest index of those signalled.
  std::map<LoopToken, Watched> watched;
  LoopToken nextToken = 1;
  bool stopped = false;
};

Loop& loop() {
  static Loop instance;
  return instance;
}

// Sent messages (a WM_FONTCHANGE broadcast) are delivered inside PeekMessageW; posted ones are
// dispatched to their window here.
void dispatchMessages(Loop& l) {
  MSG message;
  while (!l.stopped && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    (void)::DispatchMessageW(&message);  // a window procedure's answer means nothing to the loop
  }
}

}  // namespace

LoopToken watchHandle(HANDLE handle, std::function<void()> signalled) {
  Loop& l = loop();
  if (l.watched.size() >= kMostHandles) return 0;
  const LoopToken token = l.nextToken++;
  l.watched.emplace(token, Watched{handle, std::move(signalled)});
  return token;
}

void unwatchHandle(LoopToken token) { loop().watched.erase(token); }

void stopMainLoop() { loop().stopped = true; }

// The handles are gathered afresh for each wait, since a handler may replace its own handle (a
// folder watch moving down to a folder just created). MWMO_INPUTAVAILABLE wakes the wait for
// messages already in the queue, not only for those that arrive after it began.
int runMainLoop() {
  Loop& l = loop();
  std::vector<HANDLE> handles;
  std::vector<LoopToken> tokens;
  while (!l.stopped) {
    handles.clear();
    tokens.clear();
    for (const auto& [token, watched] : l.watched) {
      handles.push_back(watched.handle);
      tokens.push_back(token);
    }
    const DWORD count = static_cast<DWORD>(handles.size());
    const DWORD woken = ::MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT,
                                                      MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0 + count) {
      dispatchMessages(l);
    } else if (woken < WAIT_OBJECT_0 + count) {
      const auto found = l.watched.find(tokens[woken - WAIT_OBJECT_0]);
      if (found == l.watched.end()) continue;
      // A copy, so that the handler may unwatch its own handle while it runs.
      const auto signalled = found->second.signalled;
      signalled();
    } else {
      // WAIT_FAILED: a handle was closed under the wait. Nothing that is watched can be trusted.
      return 1;
    }
  }
  return standardOutputStatus();
}

}  // namespace fontpulse::platform
