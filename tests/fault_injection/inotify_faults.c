/* Preloaded into the monitor by the fault tests: takes inotify away, as a kernel without it or a
 * user out of watches would. FONTPULSE_INOTIFY_FAULT chooses the fault:
 *   "no-instance"  inotify_init and inotify_init1 fail with EMFILE (the instance limit is reached);
 *   "no-watches"   inotify_add_watch fails with ENOSPC (the watch limit is reached).
 *   "no-watches-for" inotify_add_watch fails with ENOSPC for the one path named by
 *                  FONTPULSE_INOTIFY_REFUSED_PATH, as when the limit is reached just there.
 * Unset or anything else: every call goes through to the C library untouched.
 * FONTPULSE_INOTIFY_FAULT_WHILE, when set, names a file: the fault holds only while it exists, so
 * that a test can take it away and see the monitor recover. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

static int faultIs(const char* name) {
  const char* chosen = getenv("FONTPULSE_INOTIFY_FAULT");
  const char* whileThere = getenv("FONTPULSE_INOTIFY_FAULT_WHILE");
  if (whileThere != NULL && access(whileThere, F_OK) != 0) return 0;
  return chosen != NULL && strcmp(chosen, name) == 0;
}

static void* nextDefinition(const char* symbol) { return dlsym(RTLD_NEXT, symbol); }

int inotify_init(void) {
  if (faultIs("no-instance")) {
    errno = EMFILE;
    return -1;
  }
  int (*real)(void) = (int (*)(void))(uintptr_t)nextDefinition("inotify_init");
  return real();
}

int inotify_init1(int flags) {
  if (faultIs("no-instance")) {
    errno = EMFILE;
    return -1;
  }
  int (*real)(int) = (int (*)(int))(uintptr_t)nextDefinition("inotify_init1");
  return real(flags);
}

int inotify_add_watch(int fd, const char* path, uint32_t mask) {
  const char* refused = getenv("FONTPULSE_INOTIFY_REFUSED_PATH");
  if (faultIs("no-watches") ||
      (faultIs("no-watches-for") && refused != NULL && strcmp(path, refused) == 0)) {
    errno = ENOSPC;
    return -1;
  }
  int (*real)(int, const char*, uint32_t) =
      (int (*)(int, const char*, uint32_t))(uintptr_t)nextDefinition("inotify_add_watch");
  return real(fd, path, mask);
}
