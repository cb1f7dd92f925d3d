// The open(2) and read(2) of the whole process, in front of the C library's: fontconfig and
// FreeType open and read files with the C library's functions, and a definition in the executable
// comes first for every library that asks for the symbol. The build exports these names so that
// libraries loaded as dependencies of fontconfig find them too.
//
// The fortified declarations of the C library would define open() in this file themselves.
#undef _FORTIFY_SOURCE
#include "catalogue/open_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "catalogue/configuration_limit.h"

namespace fontpulse::platform {
namespace {

bool refusing = false;
bool limiting = false;

bool isTooLongForConfiguration(const struct stat& status) {
  return S_ISREG(status.st_mode) &&
         static_cast<unsigned long long>(status.st_size) > kLargestConfigurationFile;
}

// The open itself, by system call, so that nothing of the C library's open is needed. A named pipe
// is opened without blocking and a terminal never becomes the controlling one. What is kept keeps
// O_NONBLOCK, which regular files and directories ignore: clearing it would cost two more calls
// for every file a load opens.
// While the configuration is read, whatever is not a regular file or a directory is closed again
// at once: the parser reads a file to its end. The fonts that the scan opens afterwards are read
// by FreeType and the caches by fontconfig, and each takes the size from fstat(2) first and
// refuses an empty file, which is what a named pipe or a device shows: nothing of theirs is read,
// and the scan is spared a second fstat(2) for every font.
int guardedOpen(int dir, const char* path, int flags, mode_t mode) {
  if (!refusing) return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
  const int fd =
      static_cast<int>(::syscall(SYS_openat, dir, path, flags | O_NONBLOCK | O_NOCTTY, mode));
  if (fd < 0 || !limiting) return fd;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) ||
      isTooLongForConfiguration(status)) {
    // Nothing was read or written through it: closing it cannot lose anything.
    (void)::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

using ReadFunction = ssize_t (*)(int, void*, std::size_t);

// The read(2) that this one stands in front of: the C library's, or whatever was preloaded
// before it.
ReadFunction nextRead() {
  static const auto next = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
  return next;
}

// A file whose size says nothing of what it gives (a FUSE file system that makes it up) is cut
// off at the same length when it is read.
ssize_t guardedRead(int fd, void* buffer, std::size_t count) {
  if (limiting) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position >= 0 && static_cast<unsigned long long>(position) >= kLargestConfigurationFile) {
      errno = EFBIG;
      return -1;
    }
  }
  if (const ReadFunction next = nextRead()) return next(fd, buffer, count);
  return ::syscall(SYS_read, fd, buffer, count);
}

mode_t modeArgument(int flags, va_list arguments) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

}  // namespace

void refuseSpecialFiles() { refusing = true; }

void limitConfigurationFiles(bool limit) { limiting = limit; }

}  // namespace fontpulse::platform

using fontpulse::platform::guardedOpen;
using fontpulse::platform::guardedRead;

// NOLINTBEGIN(cert-dcl37-c,cert-dcl51-cpp,bugprone-reserved-identifier): the C library's names,
// defined in front of it.
extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = fontpulse::platform::modeArgument(flags, arguments);
  va_end(arguments);
  return guardedOpen(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = fontpulse::platform::modeArgument(flags, arguments);
  va_end(arguments);
  return guardedOpen(AT_FDCWD, path, flags, mode);
}

int __open_2(const char* path, int flags) { return guardedOpen(AT_FDCWD, path, flags, 0); }

int __open64_2(const char* path, int flags) { return guardedOpen(AT_FDCWD, path, flags, 0); }

ssize_t read(int fd, void* buffer, size_t count) { return guardedRead(fd, buffer, count); }

}  // extern "C"
// NOLINTEND(cert-dcl37-c,cert-dcl51-cpp,bugprone-reserved-identifier)
