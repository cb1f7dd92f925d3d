// The two kinds of record that the monitor reports, as JSON objects of string members.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fontpulse {

// A JSON object whose keys and values are strings, its members in the order they are written.
using EventRecord = std::vector<std::pair<std::string, std::string>>;

// {"type":"ready"}: written once, as the first line, when both detection paths are armed.
extern const EventRecord kStartupRecord;

// {"type":"fonts-changed","changedAt":<now>}: built afresh for every detection, stamped with the
// current wall-clock time.
EventRecord changeRecord();

}  // namespace fontpulse
