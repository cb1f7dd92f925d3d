// The floor for the CPU that watching a font directory costs: one inotify watch of DIR with the
// monitor's event mask, every event read and counted, and nothing else done with it.
//
//     bare_inotify_reader DIR
//     bare_inotify_reader --lines DIR
//
// It writes "ready" once the watch is in place, reads events until its standard input reaches
// end-of-file, then writes {"events":N,"reads":M} and exits. With --lines it is the floor among the
// peers of the monitor instead: it writes a line for each read that brought events, and runs until
// it is stopped.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The mask of the monitor's font watch (src/platform/linux/watch/font_watch.cpp), so that the
// kernel queues the same events for both.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_CREATE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;

bool writeAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool lines = argc == 3 && std::strcmp(argv[1], "--lines") == 0;
  if (argc != 2 && !lines) return 2;
  const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0 || ::inotify_add_watch(inotify, argv[argc - 1], kWatchedEvents) < 0) return 1;
  if (!writeAll("ready\n")) return 1;

  long events = 0;
  long reads = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd watched[2] = {{inotify, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, lines ? 1 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (watched[0].revents & POLLIN) {
      const ssize_t length = ::read(inotify, buffer, sizeof buffer);
      if (length < 0 && errno != EAGAIN && errno != EINTR) return 1;
      if (length > 0) ++reads;
      if (length > 0 && lines && !writeAll("events\n")) return 1;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        ++events;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (!lines && watched[1].revents != 0) {
      char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  ::close(inotify);
  return writeAll("{\"events\":" + std::to_string(events) + ",\"reads\":" + std::to_string(reads) +
                  "}\n")
             ? 0
             : 1;
}
