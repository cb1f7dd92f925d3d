// A top-level window that is never shown: a broadcast reaches every top-level window, and a
// message-only window (HWND_MESSAGE as parent) is left out of broadcasts.
#include "watch/font_change_window.h"

#include <windows.h>

namespace fontpulse::platform {
namespace {

FontChangeHandler fontsChanged = nullptr;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_FONTCHANGE) {
    if (fontsChanged) fontsChanged();
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// The window lives as long as the process, and its thread is the main loop's, which dispatches
// its messages.
void startFontChangeWindow(FontChangeHandler changed) {
  fontsChanged = changed;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"FontpulseFontChange";
  if (::RegisterClassExW(&windowClass) == 0) return;
  // (void): without the window only WM_FONTCHANGE is missed; the other signals still come.
  (void)::CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"fontpulse", WS_POPUP, 0, 0,
                          0, 0, nullptr, nullptr, instance, nullptr);
}

}  // namespace fontpulse::platform
