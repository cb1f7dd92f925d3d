// The one way anything leaves the process: a record as one line on standard output.
#pragma once

#include "events/event_record.h"

namespace fontpulse {

// Writes `record` as compact JSON followed by one line feed, in a single write to standard output.
// A record that cannot be serialised (a string that is not valid UTF-8) is dropped whole: nothing
// is written, not even the line feed, and nothing is reported.
void emitLine(const EventRecord& record);

}  // namespace fontpulse
