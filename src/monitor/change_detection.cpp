// The push and poll detection paths and the one piece of state they need.
#include "monitor/change_detection.h"

#include <utility>

#include "events/emit_line.h"
#include "events/event_record.h"

namespace fontpulse {
namespace {

FamilySnapshot lastSeen;

}  // namespace

void fontRegistryChanged() { emitLine(changeRecord()); }

void pollFontFamilies() {
  FamilySnapshot current = fontFamilySnapshot(lastSeen);
  if (current == lastSeen) return;
  lastSeen = std::move(current);
  emitLine(changeRecord());
}

void storeLastSnapshot(FamilySnapshot snapshot) { lastSeen = std::move(snapshot); }

const FamilySnapshot& lastSnapshot() { return lastSeen; }

void releaseLastSnapshot() { lastSeen = FamilySnapshot{}; }

}  // namespace fontpulse
