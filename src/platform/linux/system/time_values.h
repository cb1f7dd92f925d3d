// The kernel's timespec and std::chrono, one way and the other.
#pragma once

#include <time.h>

#include <chrono>

namespace fontpulse::platform {

// A duration, or a point on a clock given as its distance from the clock's epoch, as timerfd and
// clock_gettime give and take it.
inline timespec timespecOf(std::chrono::nanoseconds duration) {
  timespec value{};
  value.tv_sec = static_cast<time_t>(duration.count() / 1'000'000'000);
  value.tv_nsec = static_cast<long>(duration.count() % 1'000'000'000);
  return value;
}

inline std::chrono::nanoseconds sinceEpoch(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// std::chrono::steady_clock::now(), read from CLOCK_MONOTONIC (the same clock) directly: what the
// idle tick reads stays within the C library and the vDSO, without a call into the C++ runtime.
inline std::chrono::steady_clock::time_point steadyNow() {
  timespec now{};
  // CLOCK_MONOTONIC always exists and `now` is valid: the call cannot fail.
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(sinceEpoch(now)));
}

}  // namespace fontpulse::platform
