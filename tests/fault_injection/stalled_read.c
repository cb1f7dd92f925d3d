/* Preloaded into the monitor by the fault tests: a read of a file whose path ends in the text of
 * FONTPULSE_STALLED_READ never returns and uses no time, as a read from a hung network file system
 * would. Unset: every read goes through to the C library untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int readsStalledFile(int fd) {
  const char* suffix = getenv("FONTPULSE_STALLED_READ");
  if (suffix == NULL || *suffix == '\0') return 0;
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return 0;
  target[length] = '\0';
  const size_t size = (size_t)length;
  const size_t wanted = strlen(suffix);
  return size >= wanted && strcmp(target + size - wanted, suffix) == 0;
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (readsStalledFile(fd)) {
    for (;;) pause();
  }
  ssize_t (*real)(int, void*, size_t) =
      (ssize_t(*)(int, void*, size_t))(uintptr_t)dlsym(RTLD_NEXT, "read");
  return real(fd, buffer, count);
}
