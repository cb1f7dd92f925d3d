// What /proc tells about a running process: its CPU time, its descriptors, its inotify watches and
// the system call it is blocked in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fontpulse::testing {

// User and system CPU time the process has used so far (whole clock ticks, 10 ms here).
std::chrono::milliseconds cpuTime(pid_t pid);

// The resident set size, in kilobytes.
std::size_t residentKilobytes(pid_t pid);

// The times the process has gone to sleep of its own accord: each wait for an event that it woke
// from (voluntary_ctxt_switches of /proc/PID/status).
long voluntaryWakeups(pid_t pid);

// The number of open file descriptors.
std::size_t openDescriptorCount(pid_t pid);

// The open files that two processes share (a descriptor of each on the same open file, as a fork
// leaves them), each as "FIRST's number and SECOND's number: what it is"; a pair that could not be
// compared counts too, with the reason in place of what it is.
std::vector<std::string> openFilesSharedBy(pid_t first, pid_t second);

// The bytes that the process itself has written so far, to files, pipes and devices alike (the
// processes it has reaped are left out).
std::size_t bytesWrittenBy(pid_t pid);

// The bytes that the children the process has reaped wrote, all together: it grows each time a
// child that wrote something has ended and been collected.
std::size_t bytesWrittenByReapedChildren(pid_t pid);

// Waits until a child of `pid` that wrote something (a load, with its answer) has ended and been
// collected, and the monitor waits in its main loop again, having taken the answer in, or until
// `within` has passed.
void waitForAnswerCollected(pid_t pid, std::chrono::milliseconds within);

// The number of inotify instances the process holds, and the watches on all of them together.
std::size_t inotifyInstanceCount(pid_t pid);
std::size_t inotifyWatchCount(pid_t pid);

// The processes, zombies left out, whose parent is `parent`. Processes that end while they are
// looked at are passed over.
std::vector<pid_t> childrenOf(pid_t parent);

// The system call the process is sleeping in and its first argument, or nothing while it runs.
struct BlockedCall {
  long number;
  long firstArgument;
};
std::optional<BlockedCall> blockedCall(pid_t pid);

}  // namespace fontpulse::testing
