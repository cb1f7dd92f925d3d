// The message half of the font watch: WM_FONTCHANGE, which an installer broadcasts to every
// top-level window once it has added or removed a font.
#pragma once

namespace fontpulse::platform {

using FontChangeHandler = void (*)();

// Creates the hidden window that receives the broadcast and calls `changed` for each, from the
// main loop. Without a window (no window station, a display that cannot be opened) the other
// signals and the poll remain, and nothing is said.
void startFontChangeWindow(FontChangeHandler changed);

}  // namespace fontpulse::platform
