// A file system for the tests that must meet one that stops answering: a passthrough of a backing
// directory whose requests a test can make hang, until it lets them go, and which can hold a file
// that never ends. The rules are lines of a control file outside the mount, read before each
// request:
//   hang-getattr PATH, hang-open PATH, hang-read PATH, hang-readdir PATH, hang-all PATH
//       requests of that kind (every kind for hang-all) on PATH or below it wait until the line
//       is gone from the control file;
//   endless PATH
//       PATH is a regular file of 1 TiB that reads as an XML declaration, a <fontconfig> element
//       opened and comments after it for ever;
//   timeless PATH
//       PATH and everything below it show fixed timestamps, and directories a fixed size, as on a
//       file system that keeps no timestamps: what changes there behind the mount (in the backing
//       directory) changes nothing that stat(2) says, and sends no inotify event.
// PATH is relative to the mount's root and starts with "/"; "/" names everything.
// Usage: stalling_fs BACKING MOUNTPOINT CONTROL  (runs in the foreground until unmounted)
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { kRuleTextMax = 8192 };

static char backing[PATH_MAX];
static char control[PATH_MAX];

static const char kEndlessHead[] = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
static const char kEndlessBody[] = "<!-- this configuration goes on and on -->\n";
static const off_t kEndlessSize = (off_t)1 << 40;

// The control file's text, read afresh: an absent or unreadable file holds no rules.
static void readRules(char* text, size_t size) {
  text[0] = '\0';
  int fd = open(control, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t used = 0;
  while (used + 1 < size) {
    ssize_t got = read(fd, text + used, size - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += (size_t)got;
  }
  text[used] = '\0';
  close(fd);
}

// Whether `path` is `rulePath` or lies below it.
static int covers(const char* rulePath, const char* path) {
  if (strcmp(rulePath, "/") == 0) return 1;
  size_t length = strlen(rulePath);
  return strncmp(rulePath, path, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

// Whether a rule `op PATH` (or, for a hang, hang-all) covering `path` is in the control file.
static int ruleHolds(const char* op, const char* path) {
  char text[kRuleTextMax];
  readRules(text, sizeof text);
  int isHang = strncmp(op, "hang-", 5) == 0;
  for (char* line = strtok(text, "\n"); line != NULL; line = strtok(NULL, "\n")) {
    char* space = strchr(line, ' ');
    if (space == NULL) continue;
    *space = '\0';
    const char* rulePath = space + 1;
    int sameOp = strcmp(line, op) == 0 || (isHang && strcmp(line, "hang-all") == 0);
    if (sameOp && covers(rulePath, path)) return 1;
  }
  return 0;
}

// Holds the calling request for as long as a hang rule covers it. Each request has a thread of
// its own, so a hung one holds up nothing else.
static void waitWhileHung(const char* op, const char* path) {
  const struct timespec pause = {0, 50 * 1000 * 1000};
  while (ruleHolds(op, path)) nanosleep(&pause, NULL);
}

static int isEndless(const char* path) { return ruleHolds("endless", path); }

static void backingPath(char* out, const char* path) {
  snprintf(out, PATH_MAX, "%s%s", backing, path);
}

static int fsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  waitWhileHung("hang-getattr", path);
  if (isEndless(path)) {
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = kEndlessSize;
    st->st_uid = getuid();
    st->st_gid = getgid();
    return 0;
  }
  char real[PATH_MAX];
  backingPath(real, path);
  if (lstat(real, st) != 0) return -errno;
  if (ruleHolds("timeless", path)) {
    const struct timespec fixed = {1577836800, 0};  // 2020-01-01T00:00:00Z
    st->st_atim = fixed;
    st->st_mtim = fixed;
    st->st_ctim = fixed;
    if (S_ISDIR(st->st_mode)) st->st_size = 4096;
  }
  return 0;
}

static int fsReadlink(const char* path, char* buffer, size_t size) {
  waitWhileHung("hang-getattr", path);
  char real[PATH_MAX];
  backingPath(real, path);
  ssize_t length = readlink(real, buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

static int fsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                     struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  waitWhileHung("hang-readdir", path);
  char real[PATH_MAX];
  backingPath(real, path);
  DIR* dir = opendir(real);
  if (dir == NULL) return -errno;
  for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
    if (fill(buffer, entry->d_name, NULL, 0, 0) != 0) break;
  }
  closedir(dir);
  return 0;
}

static int fsOpen(const char* path, struct fuse_file_info* fi) {
  waitWhileHung("hang-open", path);
  if (isEndless(path)) {
    fi->fh = (uint64_t)-1;
    fi->direct_io = 1;
    return 0;
  }
  char real[PATH_MAX];
  backingPath(real, path);
  int fd = open(real, fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int fsCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  waitWhileHung("hang-open", path);
  char real[PATH_MAX];
  backingPath(real, path);
  int fd = open(real, fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

// The endless file: its head, then its comment repeated, at any offset.
static int readEndless(char* buffer, size_t size, off_t offset) {
  const size_t head = sizeof kEndlessHead - 1, body = sizeof kEndlessBody - 1;
  for (size_t i = 0; i < size; ++i) {
    off_t at = offset + (off_t)i;
    buffer[i] =
        at < (off_t)head ? kEndlessHead[at] : kEndlessBody[(size_t)(at - (off_t)head) % body];
  }
  return (int)size;
}

static int fsRead(const char* path, char* buffer, size_t size, off_t offset,
                  struct fuse_file_info* fi) {
  waitWhileHung("hang-read", path);
  if (fi->fh == (uint64_t)-1) return readEndless(buffer, size, offset);
  ssize_t got;
  do got = pread((int)fi->fh, buffer, size, offset);
  while (got < 0 && errno == EINTR);
  return got < 0 ? -errno : (int)got;
}

static int fsWrite(const char* path, const char* buffer, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
  (void)path;
  if (fi->fh == (uint64_t)-1) return -EROFS;
  ssize_t put;
  do put = pwrite((int)fi->fh, buffer, size, offset);
  while (put < 0 && errno == EINTR);
  return put < 0 ? -errno : (int)put;
}

static int fsRelease(const char* path, struct fuse_file_info* fi) {
  (void)path;
  if (fi->fh != (uint64_t)-1) close((int)fi->fh);
  return 0;
}

static int fsStatfs(const char* path, struct statvfs* st) {
  (void)path;
  return statvfs(backing, st) == 0 ? 0 : -errno;
}

#define PASS_PATH(call)              \
  do {                               \
    char real[PATH_MAX];             \
    backingPath(real, path);         \
    return (call) == 0 ? 0 : -errno; \
  } while (0)

static int fsMkdir(const char* path, mode_t mode) { PASS_PATH(mkdir(real, mode)); }
static int fsUnlink(const char* path) { PASS_PATH(unlink(real)); }
static int fsRmdir(const char* path) { PASS_PATH(rmdir(real)); }
static int fsChmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  (void)fi;
  PASS_PATH(chmod(real, mode));
}
static int fsTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
  (void)fi;
  PASS_PATH(truncate(real, size));
}
static int fsUtimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
  (void)fi;
  PASS_PATH(utimensat(AT_FDCWD, real, times, AT_SYMLINK_NOFOLLOW));
}
static int fsRename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  char realFrom[PATH_MAX], realTo[PATH_MAX];
  backingPath(realFrom, from);
  backingPath(realTo, to);
  return rename(realFrom, realTo) == 0 ? 0 : -errno;
}

static void* fsInit(struct fuse_conn_info* conn, struct fuse_config* config) {
  (void)conn;
  // Every request reaches the rules: nothing is answered from the kernel's caches.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->kernel_cache = 0;
  return NULL;
}

static const struct fuse_operations operations = {
    .getattr = fsGetattr,
    .readlink = fsReadlink,
    .mkdir = fsMkdir,
    .unlink = fsUnlink,
    .rmdir = fsRmdir,
    .rename = fsRename,
    .chmod = fsChmod,
    .truncate = fsTruncate,
    .open = fsOpen,
    .read = fsRead,
    .write = fsWrite,
    .statfs = fsStatfs,
    .release = fsRelease,
    .readdir = fsReaddir,
    .init = fsInit,
    .create = fsCreate,
    .utimens = fsUtimens,
};

int main(int argc, char* argv[]) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT CONTROL\n", argv[0]);
    return 2;
  }
  if (realpath(argv[1], backing) == NULL || realpath(argv[3], control) == NULL) {
    perror("stalling_fs");
    return 2;
  }
  // Foreground, one thread per request, and open to every user (the monitor may run as another
  // one) with the kernel checking permissions as on the backing directory.
  char* fuseArgs[] = {argv[0], "-f", "-o", "default_permissions,fsname=stalling_fs",
                      argv[2], NULL, NULL, NULL};
  int count = 5;
  if (geteuid() == 0) {
    fuseArgs[count++] = "-o";
    fuseArgs[count++] = "allow_other";
  }
  return fuse_main(count, fuseArgs, &operations, NULL);
}
