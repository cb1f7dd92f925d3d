// A FUSE file system of the tests' own that stops answering on demand: a passthrough of a backing
// directory whose requests hang until the test lets them go, which can hold a file that never
// ends, and which can keep no timestamps (tests/fuse/stalling_fs.c).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace fontpulse::testing {

struct StallingFs {
  // Mounts a passthrough of `backing` at `mountpoint` (both made if missing). When FUSE cannot be
  // mounted here (no /dev/fuse, no right to mount, the server not built) mounted() is false and
  // whyNot() says why.
  StallingFs(std::filesystem::path backing, std::filesystem::path mountpoint);
  // Lets every hung request go, unmounts and waits for the server to end, so that nothing is
  // left waiting in the kernel.
  ~StallingFs();
  StallingFs(const StallingFs&) = delete;
  StallingFs& operator=(const StallingFs&) = delete;

  bool mounted() const { return server_ > 0; }
  const std::string& whyNot() const { return whyNot_; }
  const std::filesystem::path& mountpoint() const { return mountpoint_; }
  const std::filesystem::path& backing() const { return backing_; }

  // From now on requests of `op` ("getattr", "open", "read", "readdir" or "all") on `path` (from
  // the mount's root, "/" for all) or below it wait until release().
  void hang(std::string_view op, std::string_view path);
  // `path` becomes a regular file of 1 TiB: an XML declaration, <fontconfig> and comments for
  // ever. A name that a directory listing must show needs a file of that name in the backing
  // directory.
  void endless(std::string_view path);
  // `path` and everything below it show fixed timestamps, and directories a fixed size, as on a
  // file system that keeps no timestamps: what changes in the backing directory there changes
  // nothing that stat(2) says, and no inotify watch on the mount sees it.
  void timeless(std::string_view path);
  // Removes every rule: hung requests are answered.
  void release();

 private:
  void addRule(const std::string& rule);
  void writeRules() const;

  std::filesystem::path backing_;
  std::filesystem::path mountpoint_;
  std::filesystem::path control_;
  std::string rules_;
  std::string whyNot_;
  pid_t server_ = -1;
};

// Skips the calling test, with the reason, where FUSE cannot be mounted.
#define FONTPULSE_REQUIRE_FUSE(fs) \
  if (!(fs).mounted()) GTEST_SKIP() << "no FUSE here: " << (fs).whyNot()

}  // namespace fontpulse::testing
