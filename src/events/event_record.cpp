// The start-up record and the change record.
#include "events/event_record.h"

#include "events/timestamp.h"
#include "platform/platform.h"

namespace fontpulse {

const EventRecord kStartupRecord = {{"type", "ready"}};

EventRecord changeRecord() {
  return {{"type", "fonts-changed"}, {"changedAt", utcTimestamp(platform::currentTime())}};
}

}  // namespace fontpulse
