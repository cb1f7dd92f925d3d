// Standard output as the Linux backend sees it: a descriptor whose reader may go away.
#pragma once

namespace fontpulse::platform {

// When standard output is a pipe or a socket, has the main loop stop as soon as its reader hangs
// up, so that a monitor whose reader died does not linger until the next change. A terminal, a
// regular file or a null device never hangs up and is left alone.
void watchStandardOutputHangup();

}  // namespace fontpulse::platform
