// Serialising a record and handing its line to standard output.
#include "events/emit_line.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace fontpulse {
namespace {

// Text that JSON writes as it stands between its quotes: printable ASCII other than the quote and
// the backslash. Every record the monitor makes is of such texts.
bool isPlainText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

bool hasDistinctKeys(const EventRecord& record) {
  for (auto member = record.begin(); member != record.end(); ++member) {
    if (std::any_of(record.begin(), member,
                    [&](const auto& earlier) { return earlier.first == member->first; }))
      return false;
  }
  return true;
}

// The compact form, built directly: the bytes the JSON serialiser gives for the same members,
// without building the object first. The serialiser itself is code that a change line would
// otherwise wake from cold, between the event and the line.
std::string plainLine(const EventRecord& record) {
  std::size_t size = 3;  // the braces and the newline
  for (const auto& [key, value] : record) size += key.size() + value.size() + 6;
  std::string line;
  line.reserve(size);
  line += '{';
  for (const auto& [key, value] : record) {
    if (line.size() > 1) line += ',';
    line.append("\"").append(key).append("\":\"").append(value).append("\"");
  }
  line += "}\n";
  return line;
}

// Any other record goes through the serialiser, which escapes what must be escaped and refuses
// text that is not UTF-8. A key given twice keeps its first place and its last value.
std::optional<std::string> serialisedLine(const EventRecord& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : record) object[key] = value;
  try {
    return object.dump() + '\n';
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void emitLine(const EventRecord& record) {
  const bool plain =
      hasDistinctKeys(record) && std::all_of(record.begin(), record.end(), [](const auto& member) {
        return isPlainText(member.first) && isPlainText(member.second);
      });
  if (plain) {
    platform::writeStandardOutput(plainLine(record));
    return;
  }
  if (const std::optional<std::string> line = serialisedLine(record))
    platform::writeStandardOutput(*line);
}

}  // namespace fontpulse
