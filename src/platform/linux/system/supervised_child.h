// Child processes that do work which may block or crash on outside data, with their result on a
// pipe, watched for progress, and never left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "system/unique_fd.h"

namespace fontpulse::platform {

struct SupervisedChild {
  pid_t pid = -1;
  // The read end of the child's result pipe, non-blocking.
  UniqueFd output;
  // Readable once the child has ended (a pidfd); none on kernels without them, where only asking
  // again tells.
  UniqueFd ended;
  // Killed by the monitor: however it then ends, its work gave no result.
  bool killed = false;
  // What has been read of the result so far.
  std::string received;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastProgress;
  // The child's CPU time and I/O counters when progress was last seen.
  std::uint64_t progressMark = 0;
};

// The exit status of a child that could not set itself up to run its work (no descriptor for the
// null device, no memory limit): not the work's failure, the machine's.
inline constexpr int kChildSetupFailed = 2;

// How a child ended: with its work's result, without one (the work failed or crashed), killed by
// the monitor, or before its work could run at all.
enum class ChildEnd { kSucceeded, kFailed, kKilled, kCouldNotRun };

// Forks a child that runs `work` and writes what it returns to its result pipe. The child dies with
// the monitor (a parent-death signal), leaves no core file, has the null device on standard input,
// output and error, at most kMostChildData of data, and keeps no other descriptor of the monitor's:
// what `work` cannot finish ends the child, never the monitor. It exits 0 when `work` gave a
// result, 1 when it gave none, kChildSetupFailed when it could not get as far as running `work`.
// Nothing when no pipe or process can be had.
std::optional<SupervisedChild> startSupervisedChild(
    const std::function<std::optional<std::string>()>& work);

// Reads what the child has written so far. True once its result is complete (it closed the pipe).
bool readChildOutput(SupervisedChild& child);

// Whether the child has used CPU or done I/O since this was last asked; when it has, its
// lastProgress becomes now.
bool childMadeProgress(SupervisedChild& child);

// How the child ended, collected without waiting: nothing while it still runs. kSucceeded only
// when it ended with status 0 of its own accord; kCouldNotRun too for a child that was never
// started. Once collected, the child holds nothing of the process any more.
std::optional<ChildEnd> collectedChild(SupervisedChild& child);

// Sends the child SIGKILL, without waiting for it to end: a child in an uninterruptible read (a
// file system that no longer answers) ends only once that read returns, whenever that is.
void killChild(SupervisedChild& child);

}  // namespace fontpulse::platform
