/* A FUSE file system for the tests: it shows a directory of the test's, read-only, with every
 * timestamp fixed and every directory the same size, as file systems that keep no timestamps do.
 * What is changed in the directory behind it shows through at once (the kernel is told to cache
 * nothing), yet nothing that stat(2) says of it changes, and nothing it shows sends an inotify
 * event.
 * Usage: timeless_fs DIRECTORY MOUNTPOINT   (stays in the foreground until it is unmounted) */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int shown = -1;

/* FUSE's paths start with "/"; the directory shown is the root. */
static const char* below(const char* path) { return path[1] == '\0' ? "." : path + 1; }

static void* timelessInit(struct fuse_conn_info* connection, struct fuse_config* config) {
  (void)connection;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  return NULL;
}

static int timelessGetattr(const char* path, struct stat* info, struct fuse_file_info* file) {
  (void)file;
  if (fstatat(shown, below(path), info, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  const struct timespec fixed = {1577836800, 0}; /* 2020-01-01T00:00:00Z */
  info->st_atim = fixed;
  info->st_mtim = fixed;
  info->st_ctim = fixed;
  if (S_ISDIR(info->st_mode)) info->st_size = 4096;
  return 0;
}

static int timelessReadlink(const char* path, char* target, size_t size) {
  const ssize_t length = readlinkat(shown, below(path), target, size - 1);
  if (length < 0) return -errno;
  target[length] = '\0';
  return 0;
}

static int timelessReaddir(const char* path, void* entries, fuse_fill_dir_t fill, off_t offset,
                           struct fuse_file_info* file, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)file;
  (void)flags;
  const int fd = openat(shown, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == NULL) {
    const int error = errno;
    close(fd);
    return -error;
  }
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    if (fill(entries, entry->d_name, NULL, 0, 0) != 0) break;
  }
  closedir(dir);
  return 0;
}

static int timelessOpen(const char* path, struct fuse_file_info* file) {
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(shown, below(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int timelessRead(const char* path, char* buffer, size_t size, off_t offset,
                        struct fuse_file_info* file) {
  (void)path;
  const ssize_t length = pread((int)file->fh, buffer, size, offset);
  return length < 0 ? -errno : (int)length;
}

static int timelessRelease(const char* path, struct fuse_file_info* file) {
  (void)path;
  close((int)file->fh);
  return 0;
}

static const struct fuse_operations kOperations = {
    .getattr = timelessGetattr,
    .readlink = timelessReadlink,
    .open = timelessOpen,
    .read = timelessRead,
    .release = timelessRelease,
    .readdir = timelessReaddir,
    .init = timelessInit,
};

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s DIRECTORY MOUNTPOINT\n", argv[0]);
    return 2;
  }
  shown = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (shown < 0) {
    perror(argv[1]);
    return 1;
  }
  char* arguments[] = {argv[0], "-f", "-s", "-o", "ro,fsname=timeless", argv[2], NULL};
  return fuse_main(6, arguments, &kOperations, NULL);
}
