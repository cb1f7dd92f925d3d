// The floor of the idle figure: what an idle poll cannot do without. It loads the configuration
// once, as the monitor does, then at each five-second tick of a timer wakes and checks the
// fingerprint of what that load read, with the monitor's own code: the same stats, and nothing
// else.
//
//     idle_floor
//
// It writes "ready" once the fingerprint is taken, and runs until it is stopped.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "catalogue/catalogue_fingerprint.h"
#include "catalogue/catalogue_load.h"

int main() {
  using namespace fontpulse::platform;
  const std::optional<LoadAnswer> answer = loadedCatalogue({});
  if (!answer) return 1;
  const CatalogueFingerprint fingerprint = catalogueFingerprint(answer->read);
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (timer < 0 || epoll < 0) return 1;
  itimerspec expiry{};
  expiry.it_interval.tv_sec = 5;
  expiry.it_value = expiry.it_interval;
  epoll_event event{};
  event.events = EPOLLIN;
  if (::timerfd_settime(timer, 0, &expiry, nullptr) != 0 ||
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, timer, &event) != 0)
    return 1;
  std::puts("ready");
  std::fflush(stdout);
  long changed = 0;
  for (;;) {
    if (::epoll_wait(epoll, &event, 1, -1) != 1) continue;
    std::uint64_t expiries = 0;
    if (::read(timer, &expiries, sizeof expiries) <= 0) continue;
    // Counted so that the check cannot be left out.
    if (!fingerprintStillHolds(fingerprint)) ++changed;
  }
  return changed > 0 ? 0 : 1;
}
