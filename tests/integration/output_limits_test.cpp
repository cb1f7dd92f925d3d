// A regular file as standard output that can take no more: the largest file the monitor may write
// (RLIMIT_FSIZE) or a full file system. The line that did not fit must not be left in part, since
// readers of a log rely on whole lines, and the exit status must say that lines were lost. Each
// file is filled first with whole lines to a few bytes short of its limit, so that the start-up
// line itself cannot be written whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/isolated_fontconfig.h"
#include "support/mount_namespace.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kLimit = 4096;

// Whole lines of `length` bytes in all, the last ending at the last byte.
std::string wholeLines(std::size_t length) {
  std::string lines;
  while (lines.size() + 100 < length) lines += std::string(99, 'x') + "\n";
  lines += std::string(length - lines.size() - 1, 'y') + "\n";
  return lines;
}

struct OutputLimitsTest : ::testing::Test {
  void SetUp() override { installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "a.ttf"); }
  IsolatedFontconfig fontconfig;
  const std::string before = wholeLines(kLimit - 6);
};

TEST_F(OutputLimitsTest, FileSizeLimitEndsWithStatusOneAndWholeLines) {
  const fs::path log = fontconfig.root / "log";
  std::ofstream(log, std::ios::binary) << before;
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  MonitorOptions options;
  options.output = fd;
  options.fileSizeLimit = kLimit;
  MonitorProcess monitor(fontconfig.environment(), options);
  const auto status = monitor.waitForExit(milliseconds(15'000));
  ::close(fd);
  ASSERT_TRUE(status.has_value()) << "still running with a file that can grow no more";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  EXPECT_EQ(fileBytes(log), before);
  EXPECT_EQ(monitor.standardError(), "");
}

// A tmpfs of one page, mounted in a mount namespace of the test's own, so that nothing else on
// the machine sees it. The shell prints the exit status and then the file.
TEST_F(OutputLimitsTest, FullFileSystemEndsWithStatusOneAndWholeLines) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  ASSERT_EQ(enterPrivateMountNamespace(fontconfig.root), "");
  const fs::path point = fontconfig.root / "small";
  fs::create_directory(point);
  std::ofstream(fontconfig.root / "before", std::ios::binary) << before;
  const std::string script = "mount -t tmpfs -o size=" + std::to_string(kLimit) +
                             " tmpfs \"$1\" || exit 99\n"
                             "cp \"$2\" \"$1/log\" || exit 99\n"
                             "\"$3\" >>\"$1/log\"\n"
                             "echo $?\n"
                             "cat \"$1/log\"\n";
  const ProcessResult result =
      runToCompletion({"/bin/sh", "-c", script, "sh", point.string(),
                       (fontconfig.root / "before").string(), FONTPULSE_BINARY},
                      fontconfig.environment());
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
      << "the namespace could not be set up: " << result.err;
  EXPECT_EQ(result.out, "1\n" + before);
}

}  // namespace
}  // namespace fontpulse::testing
