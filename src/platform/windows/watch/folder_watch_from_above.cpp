// ReadDirectoryChangesW on the nearest existing folder above a font folder, for the whole tree
// below it, of which only the names on the way to the font folder and inside it count. A handle
// held on the font folder itself would keep it, once deleted, pending deletion until the monitor
// let it go: nobody could make it again meanwhile, and its removal would never be reported.
#include "watch/folder_watch_from_above.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/font_places.h"
#include "loop/main_loop.h"
#include "system/unique_handle.h"

namespace fontpulse::platform {
namespace {

// Names of files and folders made, removed or renamed, and files written.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

struct AboveWatch {
  std::wstring folder;
  std::wstring above;     // the folder watched, an ancestor of `folder`
  std::wstring relative;  // `folder` as the changes below `above` name it
  UniqueHandle directory;
  UniqueHandle event;  // manual reset, signalled when the read of changes completes
  OVERLAPPED overlapped{};
  alignas(DWORD) std::byte changes[16 * 1024];
  bool folderThere = false;
  std::function<void()> changed;
};

bool isFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `name` (relative to the folder watched) is `inner`, or inside it.
bool within(std::wstring_view name, std::wstring_view inner) {
  if (name.size() < inner.size() || !sameName(name.substr(0, inner.size()), inner)) return false;
  return name.size() == inner.size() || name[inner.size()] == L'\\';
}

// The read is stopped, and waited for, before its buffer is used again or its handle closed. Its
// end signals the event, which is cleared: only a read begun later may wake the loop.
void stopReading(AboveWatch& w) {
  if (!w.directory) return;
  DWORD ignored = 0;
  if (::CancelIoEx(w.directory.get(), &w.overlapped) || ::GetLastError() != ERROR_NOT_FOUND)
    (void)::GetOverlappedResult(w.directory.get(), &w.overlapped, &ignored, TRUE);
  w.directory.reset();
  (void)::ResetEvent(w.event.get());  // an event of its own: cannot fail
}

bool startReading(AboveWatch& w) {
  (void)::ResetEvent(w.event.get());  // an event of its own: cannot fail
  w.overlapped = OVERLAPPED{};
  w.overlapped.hEvent = w.event.get();
  return ::ReadDirectoryChangesW(w.directory.get(), w.changes, sizeof w.changes, TRUE, kFilter,
                                 nullptr, &w.overlapped, nullptr) != 0;
}

// The folder one step below `above` on the way to `folder`.
std::wstring nextStep(const std::wstring& above, const std::wstring& folder) {
  std::wstring step = folder;
  for (std::wstring up = parentPath(step); !up.empty() && !sameName(up, above);
       up = parentPath(step)) {
    step = up;
  }
  return step;
}

// Watches from the nearest folder above that exists, and, since a folder made between looking and
// reading sent nothing, looks again one step down after the read has begun. True when the font
// folder came or went since the last look.
bool rewatch(AboveWatch& w) {
  for (bool again = true; again;) {
    again = false;
    stopReading(w);
    std::wstring above = parentPath(w.folder);
    while (!above.empty() && !isFolder(above)) above = parentPath(above);
    if (above.empty()) break;
    w.directory.reset(::CreateFileW(
        above.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!w.directory || !startReading(w)) {
      w.directory.reset();
      break;
    }
    w.above = above;
    w.relative = w.folder.substr(above.size() + (above.back() == L'\\' ? 0 : 1));
    const std::wstring next = nextStep(above, w.folder);
    again = !sameName(next, w.folder) && isFolder(next);
  }
  const bool there = isFolder(w.folder);
  return std::exchange(w.folderThere, there) != there;
}

// What the completed read says: whether the font folder or a file in it changed, and whether a
// folder on the way to it came or went.
struct Seen {
  bool fonts = false;
  bool onTheWay = false;
};

Seen whatChanged(const AboveWatch& w, DWORD length) {
  Seen seen;
  if (length == 0)
    return {.fonts = true,
            .onTheWay = true};  // more than the buffer held: anything may have changed
  for (std::size_t offset = 0;;) {
    FILE_NOTIFY_INFORMATION entry;
    std::memcpy(&entry, w.changes + offset, sizeof entry);
    const std::wstring_view name{
        reinterpret_cast<const wchar_t*>(w.changes + offset +
                                         offsetof(FILE_NOTIFY_INFORMATION, FileName)),
        entry.FileNameLength / sizeof(wchar_t)};
    if (within(name, w.relative)) seen.fonts = true;
    if (within(w.relative, name) && name.size() < w.relative.size()) seen.onTheWay = true;
    if (entry.NextEntryOffset == 0) return seen;
    offset += entry.NextEntryOffset;
  }
}

void readCompleted(const std::shared_ptr<AboveWatch>& w) {
  if (!w->directory) return;
  DWORD length = 0;
  const bool read = ::GetOverlappedResult(w->directory.get(), &w->overlapped, &length, FALSE);
  const Seen seen = read ? whatChanged(*w, length) : Seen{.fonts = true, .onTheWay = true};
  // A folder above that went, or one on the way that came, moves the watch; the folder watched
  // would otherwise just be read again.
  bool cameOrWent = false;
  if (!read || seen.onTheWay || !isFolder(w->above) || !startReading(*w)) cameOrWent = rewatch(*w);
  if (seen.fonts || cameOrWent) w->changed();
}

}  // namespace

void watchFolderFromAbove(std::wstring folder, const std::function<void()>& changed) {
  if (folder.empty()) return;
  auto w = std::make_shared<AboveWatch>();
  w->folder = std::move(folder);
  w->changed = changed;
  w->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!w->event) return;
  (void)rewatch(*w);
  // (void): a folder the loop cannot take is left to the poll, as one that cannot be read.
  (void)watchHandle(w->event.get(), [w] { readCompleted(w); });
}

}  // namespace fontpulse::platform
