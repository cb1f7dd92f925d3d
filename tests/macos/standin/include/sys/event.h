/* The part of the kernel event queue (kqueue(2), kevent(2)) that fontpulse's macOS backend calls,
 * for the stand-in that the tests build it against on Linux: the structure and calls as the BSD
 * manual pages describe them. The flag values are the stand-in's own. */
#ifndef FONTPULSE_STANDIN_SYS_EVENT_H
#define FONTPULSE_STANDIN_SYS_EVENT_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kevent {
  uintptr_t ident;
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  intptr_t data;
  void* udata;
};

#define EV_SET(kevp, a, b, c, d, e, f) \
  do {                                 \
    struct kevent* ev_ = (kevp);       \
    ev_->ident = (a);                  \
    ev_->filter = (b);                 \
    ev_->flags = (c);                  \
    ev_->fflags = (d);                 \
    ev_->data = (e);                   \
    ev_->udata = (f);                  \
  } while (0)

/* Filters. */
#define EVFILT_WRITE (-2)

/* Actions and flags of a change, and flags returned with an event. */
#define EV_ADD 0x0001
#define EV_CLEAR 0x0020
#define EV_ERROR 0x4000
#define EV_EOF 0x8000

int kqueue(void);
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist,
           int nevents, const struct timespec* timeout);

#ifdef __cplusplus
}
#endif

#endif
