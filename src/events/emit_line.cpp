// Serialising a record and handing its line to standard output.
#include "events/emit_line.h"

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace fontpulse {

void emitLine(const EventRecord& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : record) object[key] = value;

  std::string line;
  try {
    line = object.dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  line.push_back('\n');
  platform::writeStandardOutput(line);
}

}  // namespace fontpulse
