// The scripted platform: every operation of platform.h, answered from what the test has set.
#include "platform/fake/fake_platform.h"

#include <memory>

namespace fontpulse {
namespace {

// Stands in for the platform with one shared state object: the platform functions store what they
// are given or answer from it, and the fake functions script it, read it back and run the stored
// handlers synchronously. No loop or clock runs, so a handler fires only when a test calls for it.
struct FakeState {
  platform::Handler observer = nullptr;
  platform::Handler timerHandler = nullptr;
  std::optional<std::chrono::duration<double>> interval;
  std::chrono::system_clock::time_point now{};
  // Starts as an empty list, not null, which stands for "no list".
  std::shared_ptr<const std::vector<std::string>> names =
      std::make_shared<const std::vector<std::string>>();
  int catalogueCalls = 0;
  std::vector<std::string> writes;
};

FakeState state;

}  // namespace

namespace platform {

bool prepareProcess() { return true; }

void addRegisteredFontsChangedObserver(Handler handler) { state.observer = handler; }

bool scheduleRepeatingTimer(std::chrono::duration<double> interval, Handler handler) {
  state.interval = interval;
  state.timerHandler = handler;
  return true;
}

int runMainLoop() { return 0; }

std::chrono::system_clock::time_point currentTime() { return state.now; }

// Hands out the same pointer until the names are set again, so fontFamilySnapshot can skip its
// sort; calls answered with null count too.
std::shared_ptr<const std::vector<std::string>> availableFontFamilyNames() {
  ++state.catalogueCalls;
  return state.names;
}

bool catalogueCanBeRead() { return true; }

// Copied, since the view may not outlive the call.
void writeStandardOutput(std::string_view bytes) { state.writes.emplace_back(bytes); }

}  // namespace platform

namespace fake {

void reset() { state = FakeState{}; }

void setCurrentTime(std::chrono::system_clock::time_point time) { state.now = time; }

// Equal names still make a new list, forcing a comparison by name.
void setFamilyNames(std::optional<std::vector<std::string>> names) {
  state.names =
      names ? std::make_shared<const std::vector<std::string>>(std::move(*names)) : nullptr;
}

int catalogueCalls() { return state.catalogueCalls; }

void postRegisteredFontsChanged() {
  if (state.observer) state.observer();
}

void fireTimer() {
  if (state.timerHandler) state.timerHandler();
}

std::optional<std::chrono::duration<double>> timerInterval() { return state.interval; }

const std::vector<std::string>& writes() { return state.writes; }

}  // namespace fake
}  // namespace fontpulse
