// The distributed notification centre, fed from outside the process: each datagram that arrives
// on the Unix socket named by FONTPULSE_STANDIN_CENTRE is one notification posted by another
// process, delivered from the run loop. "fonts-changed" posts CoreText's
// registered-fonts-changed notification; any other text posts a notification of that name. One
// trailing line feed is not part of the text.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "standin.h"

namespace standin {
namespace {

struct Registration {
  CFNotificationCallback callback;
  void* observer;
  CFStringRef name;  // one reference held; null for every name
};

struct Centre : Object {
  Centre() : Object(Kind::kCentre, true) {}
  std::vector<Registration> registrations;
  int socket = -1;
};

void deliver(Centre& centre, CFStringRef name) {
  const std::vector<Registration> told = centre.registrations;
  for (const Registration& registration : told) {
    if (registration.name != nullptr && !sameString(registration.name, name)) continue;
    registration.callback(reinterpret_cast<CFNotificationCenterRef>(static_cast<Object*>(&centre)),
                          registration.observer, name, nullptr, nullptr);
  }
}

void datagramsArrived(Centre& centre) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(centre.socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text == "fonts-changed") {
      deliver(centre, kCTFontManagerRegisteredFontsChangedNotification);
      continue;
    }
    auto* name = new String(unitsFromUtf8(text));
    const auto ref = reinterpret_cast<CFStringRef>(static_cast<Object*>(name));
    deliver(centre, ref);
    release(ref);
  }
}

// A socket left by an earlier run at the same path is replaced; a path that cannot be bound is a
// broken test setup.
void bindCentre(Centre& centre, const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) violated("centre path too long");
  std::strcpy(address.sun_path, path);
  struct stat status {};
  if (::lstat(path, &status) == 0 && S_ISSOCK(status.st_mode)) (void)::unlink(path);
  centre.socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (centre.socket < 0 ||
      ::bind(centre.socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    violated("centre socket cannot be bound");
  watchReadable(centre.socket, [&centre] { datagramsArrived(centre); });
}

Centre& distributedCentre() {
  static Centre* centre = [] {
    auto* made = new Centre;
    if (const char* path = std::getenv("FONTPULSE_STANDIN_CENTRE"); path != nullptr && *path)
      bindCentre(*made, path);
    return made;
  }();
  return *centre;
}

}  // namespace
}  // namespace standin

extern "C" {

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter(void) {
  standin::noteOnStandardError("CFNotificationCenterGetDistributedCenter");
  return reinterpret_cast<CFNotificationCenterRef>(
      static_cast<standin::Object*>(&standin::distributedCentre()));
}

// The distributed centre takes only names and string objects; the stand-in posts no object, so
// an observer that names one would never be called, and is refused as a fault of the test.
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name,
                                     const void* object,
                                     CFNotificationSuspensionBehavior suspensionBehavior) {
  auto& centre = standin::use<standin::Centre>(center, standin::Kind::kCentre);
  if (callBack == nullptr) standin::violated("an observer without a callback");
  if (object != nullptr) standin::violated("an observed object the stand-in never posts");
  if (suspensionBehavior < CFNotificationSuspensionBehaviorDrop ||
      suspensionBehavior > CFNotificationSuspensionBehaviorDeliverImmediately)
    standin::violated("no such suspension behaviour");
  if (name != nullptr) standin::retain(name);
  centre.registrations.push_back({callBack, const_cast<void*>(observer), name});
}

}  // extern "C"
