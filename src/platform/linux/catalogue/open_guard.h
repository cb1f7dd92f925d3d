// Keeping a load away from files that are not files: a configuration file or font named by the
// configuration may be a device that never ends (/dev/zero), a named pipe that nobody writes, or a
// socket.
#pragma once

namespace fontpulse::platform {

// From now on, every open(2) that fontconfig or FreeType make by name in this process fails with
// EACCES unless it leads to a regular file or a directory, as if the file could not be read:
// fontconfig then skips it, or falls back as it does for any configuration it cannot load. The
// opens never block, whatever they lead to. Only a load child calls this; the monitor's own opens
// are never refused.
void refuseSpecialFiles();

}  // namespace fontpulse::platform
