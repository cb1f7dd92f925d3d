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

}  // namespace fontpulse::platform
