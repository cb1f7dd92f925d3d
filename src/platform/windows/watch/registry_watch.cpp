// RegNotifyChangeKeyValue on the Fonts keys, each signalling an event of its own that the main
// loop waits on; a notification fires once, so it is asked for again at each signal.
#include "watch/registry_watch.h"

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "loop/main_loop.h"
#include "system/unique_handle.h"
#include "catalogue/font_places.h"

namespace fontpulse::platform {
namespace {

struct KeyClose {
  // (void): a key that cannot be closed is gone with the process anyway.
  void operator()(HKEY key) const { (void)::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

struct KeyWatch {
  HKEY root;
  UniqueHandle event;
  UniqueKey key;
  bool atFontsKey = false;  // else `key` is the nearest ancestor that exists
  std::function<void()> changed;
};

// The Fonts key itself, or the deepest of its ancestors that can be opened (the root at worst).
UniqueKey nearestKey(HKEY root, bool& atFontsKey) {
  std::wstring path = kFontsKey;
  atFontsKey = true;
  for (;;) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_NOTIFY, &opened) == ERROR_SUCCESS)
      return UniqueKey{opened};
    if (path.empty()) return nullptr;
    atFontsKey = false;
    const auto separator = path.find_last_of(L'\\');
    path.resize(separator == std::wstring::npos ? 0 : separator);
  }
}

// The Fonts key is watched for its values; an ancestor only for a subkey appearing in it, the
// next step towards the Fonts key.
bool arm(KeyWatch& w) {
  const DWORD filter =
      w.atFontsKey ? REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET : REG_NOTIFY_CHANGE_NAME;
  return ::RegNotifyChangeKeyValue(w.key.get(), FALSE, filter, w.event.get(), TRUE) ==
         ERROR_SUCCESS;
}

// Opens the nearest key again and arms it. False when nothing at all can be watched any more.
bool rewatch(KeyWatch& w) {
  w.key = nearestKey(w.root, w.atFontsKey);
  return w.key && arm(w);
}

// A signal of the Fonts key is a change. One of an ancestor is one only once the Fonts key has
// appeared, perhaps already holding values. A Fonts key deleted cannot be armed again: the watch
// moves up to an ancestor, and the removal is a change too.
void keySignalled(KeyWatch& w) {
  const bool wasAtFontsKey = w.atFontsKey;
  if (!(wasAtFontsKey && arm(w)) && !rewatch(w)) return;
  if (wasAtFontsKey || w.atFontsKey) w.changed();
}

void watchRoot(HKEY root, const std::function<void()>& changed) {
  auto w = std::make_shared<KeyWatch>();
  w->root = root;
  w->changed = changed;
  w->event.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!w->event || !rewatch(*w)) return;
  // (void): a root the loop cannot take is left to the poll, as one that cannot be armed.
  (void)watchHandle(w->event.get(), [w] { keySignalled(*w); });
}

}  // namespace

void startRegistryWatch(std::function<void()> changed) {
  watchRoot(HKEY_LOCAL_MACHINE, changed);
  watchRoot(HKEY_CURRENT_USER, changed);
}

}  // namespace fontpulse::platform
