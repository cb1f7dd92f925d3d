// Keeping a load away from files that are not files: a configuration file or font named by the
// configuration may be a device that never ends (/dev/zero), a named pipe that nobody writes, or a
// socket; and away from configuration files that never end.
#pragma once

namespace fontpulse::platform {

// From now on, every open(2) that fontconfig or FreeType make by name in this process fails with
// EACCES unless it leads to a regular file or a directory, as if the file could not be read:
// fontconfig then skips it, or falls back as it does for any configuration it cannot load. The
// opens never block, whatever they lead to. Only a load child calls this; the monitor's own opens
// are never refused.
void refuseSpecialFiles();

// While `limiting`, what fontconfig reads as configuration is bounded: an open(2) of a regular
// file longer than kLargestConfigurationFile fails with EACCES, and a read(2) from one that has
// given that much already fails with EFBIG, so that fontconfig refuses the file as one it cannot
// read. Only a load child calls this, around the load of the configuration, which reads nothing
// but configuration files.
void limitConfigurationFiles(bool limiting);

}  // namespace fontpulse::platform
