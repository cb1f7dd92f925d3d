// RegNotifyChangeKeyValue on the Fonts keys, and on the key above each for its subkeys: a
// notification says nothing when the key it was asked of is deleted, nor ever after, so a Fonts
// key deleted, or made again, is seen from the key above it. Each notification signals an event
// of its own that the main loop waits on; a notification fires once, so it is asked for again at
// each signal.
#include "watch/registry_watch.h"

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "catalogue/font_places.h"
#include "loop/main_loop.h"
#include "system/unique_handle.h"

namespace fontpulse::platform {
namespace {

struct KeyClose {
  // (void): a key that cannot be closed is gone with the process anyway.
  void operator()(HKEY key) const { (void)::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

// One key and the event its notification signals. Closing the key signals the event too: it is
// cleared whenever the watch lets a key go, so that only a change wakes the loop.
struct Notified {
  UniqueKey key;
  UniqueHandle event;
  void release() {
    key.reset();
    (void)::ResetEvent(event.get());  // an event of its own: cannot fail
  }
};

struct KeyWatch {
  HKEY root;
  Notified fonts;  // the Fonts key, while it exists
  Notified above;  // the deepest of its ancestors that exists: its parent, or nearer the root
  std::function<void()> changed;
};

// The ancestors of the Fonts key, the root's own (empty) path first, the parent last.
std::wstring ancestorPath(std::size_t depth) {
  const std::wstring path = kFontsKey;
  std::size_t end = 0;
  for (std::size_t i = 0; i < depth; ++i) end = path.find(L'\\', end + 1);
  return depth == 0 ? std::wstring{} : path.substr(0, end);
}
std::size_t ancestorCount() {
  std::size_t separators = 0;
  for (const wchar_t c : std::wstring_view{kFontsKey}) separators += c == L'\\' ? 1 : 0;
  return separators + 1;  // the root and one per separator
}

bool keyExists(HKEY root, const std::wstring& path) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
    return false;
  (void)::RegCloseKey(opened);
  return true;
}

// A key deleted under an open handle answers every question with ERROR_KEY_DELETED.
bool keyAlive(HKEY key) {
  return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool openAndArm(HKEY root, const std::wstring& path, DWORD filter, Notified& n) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_NOTIFY | KEY_QUERY_VALUE, &opened) !=
      ERROR_SUCCESS)
    return false;
  n.key.reset(opened);
  if (::RegNotifyChangeKeyValue(opened, FALSE, filter, n.event.get(), TRUE) == ERROR_SUCCESS)
    return true;
  n.release();
  return false;
}

// The deepest ancestor that exists is armed for its subkeys. A key made between looking and
// arming sent no notification, so after arming the next one down is looked for again.
void armAbove(KeyWatch& w) {
  w.above.release();
  const std::size_t count = ancestorCount();
  std::size_t depth = count - 1;
  for (;;) {
    while (depth > 0 && !keyExists(w.root, ancestorPath(depth))) --depth;
    if (!openAndArm(w.root, ancestorPath(depth), REG_NOTIFY_CHANGE_NAME, w.above)) return;
    if (depth + 1 == count || !keyExists(w.root, ancestorPath(depth + 1))) return;
    w.above.release();
    depth = count - 1;
  }
}

// Brings the watch up to date with what exists now. True when the Fonts key is another than
// before: deleted, made, or deleted and made again.
bool settle(KeyWatch& w) {
  armAbove(w);
  const bool had = static_cast<bool>(w.fonts.key);
  const bool deleted = had && !keyAlive(w.fonts.key.get());
  if (deleted) w.fonts.release();
  if (!w.fonts.key) {
    (void)openAndArm(w.root, kFontsKey, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                     w.fonts);  // none: the key above tells when one is made
  }
  return deleted || had != static_cast<bool>(w.fonts.key);
}

// A value of the Fonts key added, removed or set, or the key itself gone.
void fontsSignalled(KeyWatch& w) {
  if (w.fonts.key && keyAlive(w.fonts.key.get()) &&
      ::RegNotifyChangeKeyValue(w.fonts.key.get(), FALSE,
                                REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                w.fonts.event.get(), TRUE) == ERROR_SUCCESS) {
    w.changed();
    return;
  }
  (void)settle(w);  // whatever it finds, the key that was watched is gone: that is a change
  w.changed();
}

// A subkey made or deleted beside the Fonts key, or on the way to it: a change only if it was the
// Fonts key.
void aboveSignalled(KeyWatch& w) {
  if (settle(w)) w.changed();
}

void watchRoot(HKEY root, const std::function<void()>& changed) {
  auto w = std::make_shared<KeyWatch>();
  w->root = root;
  w->changed = changed;
  w->fonts.event.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  w->above.event.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!w->fonts.event || !w->above.event) return;
  (void)settle(*w);
  // (void): a root the loop cannot take is left to the poll, as one that cannot be armed.
  (void)watchHandle(w->fonts.event.get(), [w] { fontsSignalled(*w); });
  (void)watchHandle(w->above.event.get(), [w] { aboveSignalled(*w); });
}

}  // namespace

void startRegistryWatch(std::function<void()> changed) {
  watchRoot(HKEY_LOCAL_MACHINE, changed);
  watchRoot(HKEY_CURRENT_USER, changed);
}

}  // namespace fontpulse::platform
