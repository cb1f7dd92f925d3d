/* Preloaded into the monitor by the fault tests: makes a timer or the mount table fail, as a
 * kernel short of memory would. FONTPULSE_SYSTEM_FAULT chooses the fault:
 *   "absolute-timer"  timerfd_settime fails with ENOMEM for a deadline set as an absolute time;
 *   "mount-table"     pread of /proc/self/mountinfo fails with ENOMEM.
 * Unset or anything else: every call goes through to the C library untouched.
 * FONTPULSE_SYSTEM_FAULT_WHILE, when set, names a file: the fault holds only while it exists. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <unistd.h>

static int faultIs(const char* name) {
  const char* chosen = getenv("FONTPULSE_SYSTEM_FAULT");
  const char* whileThere = getenv("FONTPULSE_SYSTEM_FAULT_WHILE");
  if (whileThere != NULL && access(whileThere, F_OK) != 0) return 0;
  return chosen != NULL && strcmp(chosen, name) == 0;
}

static int isMountTable(int fd) {
  char link[64];
  char target[256];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return 0;
  target[length] = '\0';
  const size_t size = (size_t)length;
  return size >= 10 && strcmp(target + size - 10, "/mountinfo") == 0;
}

int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
  if ((flags & TFD_TIMER_ABSTIME) && faultIs("absolute-timer")) {
    errno = ENOMEM;
    return -1;
  }
  int (*real)(int, int, const struct itimerspec*, struct itimerspec*) =
      (int (*)(int, int, const struct itimerspec*, struct itimerspec*))(uintptr_t)dlsym(
          RTLD_NEXT, "timerfd_settime");
  return real(fd, flags, value, old);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (faultIs("mount-table") && isMountTable(fd)) {
    errno = ENOMEM;
    return -1;
  }
  ssize_t (*real)(int, void*, size_t, off_t) =
      (ssize_t(*)(int, void*, size_t, off_t))(uintptr_t)dlsym(RTLD_NEXT, "pread");
  return real(fd, buffer, count, offset);
}
