// A mount table of the test's own, for tests that mount file systems.
#pragma once

#include <filesystem>
#include <string>

namespace fontpulse::testing {

// From here on, this process and the monitors it starts have a mount table of their own, whose
// mounts propagate nowhere: what a test mounts never shows on the machine, and goes with the last
// process that holds the table however the test ends. `below` is a directory of the test's, whose
// mount is made private under chroot, where the root may be no mount of its own. Returns why that
// could not be had, or "".
std::string enterPrivateMountNamespace(const std::filesystem::path& below);

}  // namespace fontpulse::testing
