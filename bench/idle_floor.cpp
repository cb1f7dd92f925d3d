// The floor of the idle figure: what an idle poll cannot do without. It loads the configuration
// once, as the monitor does, then at each five-second tick of a timer wakes and checks the
// fingerprint of what that load read, with the monitor's own code: the same stats, and nothing
// else.
//
//     idle_floor
//
// It writes "ready" once the fingerprint is taken, and runs until it is stopped.
#include <sys/epoll.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "catalogue/catalogue_fingerprint.h"
#include "catalogue/catalogue_load.h"
#include "platform/policy/backend_supplies.h"

int main() {
  using namespace fontpulse::platform;
  const std::optional<LoadAnswer> answer = loadedCatalogue({});
  if (!answer) return 1;
  CatalogueFingerprint fingerprint = catalogueFingerprint(answer->read);
  holdAnchors(fingerprint);
  // The wake is the timeout of an empty epoll set's wait, as the monitor's tick is.
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return 1;
  std::puts("ready");
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  Clock::time_point due = steadyNow() + std::chrono::seconds(5);
  long changed = 0;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - steadyNow()).count();
    epoll_event event{};
    (void)::epoll_wait(epoll, &event, 1, left > 0 ? static_cast<int>(left) : 0);
    if (steadyNow() < due) continue;
    due += std::chrono::seconds(5);
    // Counted so that the check cannot be left out.
    if (!fingerprintStillHolds(fingerprint)) ++changed;
  }
  return changed > 0 ? 0 : 1;
}
