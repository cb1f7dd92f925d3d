// The kernel event queue on epoll: EVFILT_WRITE alone, with EV_CLEAR as edge triggering, and EV_EOF
// reported once the other end of a pipe or socket has gone (EPOLLERR, EPOLLHUP). The queue's
// descriptor is readable while events wait in it, as a kqueue's is.
#include <errno.h>
#include <sys/epoll.h>
#include <sys/event.h>

#include <climits>
#include <vector>

extern "C" {

int kqueue(void) { return ::epoll_create1(EPOLL_CLOEXEC); }

namespace {

int applyChange(int kq, const struct kevent& change) {
  if (change.filter != EVFILT_WRITE || !(change.flags & EV_ADD)) {
    errno = EINVAL;
    return -1;
  }
  epoll_event event{};
  event.events = EPOLLOUT | ((change.flags & EV_CLEAR) ? EPOLLET : 0u);
  event.data.fd = static_cast<int>(change.ident);
  if (::epoll_ctl(kq, EPOLL_CTL_ADD, event.data.fd, &event) == 0) return 0;
  if (errno != EEXIST) return -1;
  return ::epoll_ctl(kq, EPOLL_CTL_MOD, event.data.fd, &event);
}

int timeoutMilliseconds(const struct timespec* timeout) {
  if (timeout == nullptr) return -1;
  const long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_nsec / 1000000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist,
           int nevents, const struct timespec* timeout) {
  for (int i = 0; i < nchanges; ++i) {
    if (applyChange(kq, changelist[i]) != 0) return -1;
  }
  if (nevents <= 0) return 0;
  std::vector<epoll_event> ready(static_cast<std::size_t>(nevents));
  const int count = ::epoll_wait(kq, ready.data(), nevents, timeoutMilliseconds(timeout));
  for (int i = 0; i < count; ++i) {
    struct kevent& out = eventlist[i];
    out = {};
    out.ident = static_cast<uintptr_t>(ready[static_cast<std::size_t>(i)].data.fd);
    out.filter = EVFILT_WRITE;
    if (ready[static_cast<std::size_t>(i)].events & (EPOLLERR | EPOLLHUP)) out.flags |= EV_EOF;
  }
  return count;
}

}  // extern "C"
