// Starting, driving and ending the tests' stalling file system.
#include "support/stalling_fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

constexpr long kFuseSuperMagic = 0x65735546;

bool isFuseMount(const fs::path& point) {
  struct statfs status {};
  return ::statfs(point.c_str(), &status) == 0 && status.f_type == kFuseSuperMagic;
}

// Waits for `pid` to end within `timeout`; true once it has been reaped.
bool reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

StallingFs::StallingFs(fs::path backing, fs::path mountpoint)
    : backing_(std::move(backing)), mountpoint_(std::move(mountpoint)) {
  const std::string server = FONTPULSE_STALLING_FS;
  if (server.empty()) {
    whyNot_ = "the stalling file system was not built (libfuse3 missing)";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    whyNot_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  fs::create_directories(backing_);
  fs::create_directories(mountpoint_);
  control_ = fs::path(backing_.string() + ".rules");
  std::ofstream(control_).flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    whyNot_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execl(server.c_str(), server.c_str(), backing_.c_str(), mountpoint_.c_str(), control_.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!isFuseMount(mountpoint_)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      whyNot_ = "the server ended before mounting (status " + std::to_string(status) + ")";
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      reapWithin(pid, 5s);
      whyNot_ = "the mount did not appear within 10 s";
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  server_ = pid;
}

StallingFs::~StallingFs() {
  if (server_ <= 0) return;
  release();
  // A lazy unmount never waits on a request that is still being answered; the server then ends
  // by itself once the kernel lets go of the connection.
  if (::umount2(mountpoint_.c_str(), MNT_DETACH) != 0) {
    const std::string command = "fusermount3 -u -z '" + mountpoint_.string() + "' 2>/dev/null";
    (void)std::system(command.c_str());  // nothing more to do if it fails: the kill below ends it
  }
  if (!reapWithin(server_, 10s)) {
    ::kill(server_, SIGKILL);
    reapWithin(server_, 5s);
  }
  std::error_code ignored;
  fs::remove(control_, ignored);
}

void StallingFs::writeRules() const {
  // Written beside and renamed over, so that the server never reads half a rule list.
  const fs::path next = fs::path(control_.string() + ".next");
  std::ofstream(next, std::ios::trunc) << rules_;
  fs::rename(next, control_);
}

void StallingFs::addRule(const std::string& rule) {
  rules_ += rule + "\n";
  writeRules();
}

void StallingFs::hang(std::string_view op, std::string_view path) {
  addRule("hang-" + std::string(op) + " " + std::string(path));
}

void StallingFs::endless(std::string_view path) { addRule("endless " + std::string(path)); }

void StallingFs::timeless(std::string_view path) { addRule("timeless " + std::string(path)); }

void StallingFs::release() {
  rules_.clear();
  writeRules();
}

}  // namespace fontpulse::testing
