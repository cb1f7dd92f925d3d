// FindFirstChangeNotificationW on the system font folder, which is never removed. The watch only
// needs to know that something changed, not what: a change notification is a handle the main loop
// can wait on as it is, with no buffer to read, no overlapped request to keep and no overflow to
// recover from. The per-user folder, which users remove and make again, is watched from above.
#include "watch/folder_watch.h"

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "catalogue/font_places.h"
#include "loop/main_loop.h"
#include "watch/folder_watch_from_above.h"

namespace fontpulse::platform {
namespace {

// Closed by FindCloseChangeNotification, not CloseHandle.
struct ChangeNotification {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ChangeNotification() = default;
  ChangeNotification(const ChangeNotification&) = delete;
  ChangeNotification& operator=(const ChangeNotification&) = delete;
  ~ChangeNotification() { reset(); }
  // (void): a notification that cannot be closed is gone with the process anyway.
  void reset(HANDLE replacement = INVALID_HANDLE_VALUE) {
    if (handle != INVALID_HANDLE_VALUE) (void)::FindCloseChangeNotification(handle);
    handle = replacement;
  }
};

struct FolderWatch {
  std::wstring folder;
  ChangeNotification notification;
  LoopToken token = 0;
  bool atFolder = false;  // else the notification is on the nearest ancestor that exists
  std::function<void()> changed;
};

bool isFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder one step below `above` on the way to `folder`.
std::wstring nextStep(const std::wstring& above, const std::wstring& folder) {
  std::wstring step = folder;
  for (std::wstring up = parentPath(step); !up.empty() && up != above; up = parentPath(step)) {
    step = up;
  }
  return step;
}

// The font folder is watched for its files; an ancestor only for a folder appearing in it, the
// next step towards the font folder. A folder made between looking and arming sent nothing, so
// after arming an ancestor the next step is looked for again.
void rewatch(FolderWatch& w) {
  for (bool again = true; again;) {
    again = false;
    unwatchHandle(w.token);
    w.token = 0;
    w.notification.reset();
    w.atFolder = true;
    for (std::wstring path = w.folder; !path.empty(); path = parentPath(path)) {
      const DWORD filter = w.atFolder ? FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                            FILE_NOTIFY_CHANGE_LAST_WRITE
                                      : FILE_NOTIFY_CHANGE_DIR_NAME;
      const HANDLE handle = ::FindFirstChangeNotificationW(path.c_str(), FALSE, filter);
      if (handle != INVALID_HANDLE_VALUE) {
        w.notification.reset(handle);
        again = !w.atFolder && isFolder(nextStep(path, w.folder));
        break;
      }
      w.atFolder = false;
    }
  }
}

void folderSignalled(const std::shared_ptr<FolderWatch>& w);

void watchNotification(const std::shared_ptr<FolderWatch>& w) {
  if (w->notification.handle == INVALID_HANDLE_VALUE) return;
  w->token = watchHandle(w->notification.handle, [w] { folderSignalled(w); });
}

// A signal of the font folder is a change, and so is the folder going away. One of an ancestor is
// a change only once the font folder has appeared, perhaps already holding fonts.
void folderSignalled(const std::shared_ptr<FolderWatch>& w) {
  const bool wasAtFolder = w->atFolder;
  if (wasAtFolder && isFolder(w->folder) && ::FindNextChangeNotification(w->notification.handle)) {
    w->changed();
    return;
  }
  rewatch(*w);
  watchNotification(w);
  if (wasAtFolder || w->atFolder) w->changed();
}

void watchFolder(std::wstring folder, const std::function<void()>& changed) {
  if (folder.empty()) return;
  auto w = std::make_shared<FolderWatch>();
  w->folder = std::move(folder);
  w->changed = changed;
  rewatch(*w);
  watchNotification(w);
}

}  // namespace

void startFolderWatch(std::function<void()> changed) {
  watchFolder(systemFontFolder(), changed);
  watchFolderFromAbove(userFontFolder(), changed);
}

}  // namespace fontpulse::platform
