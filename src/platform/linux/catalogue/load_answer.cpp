// A load's answer on the wire between the child that loads and the monitor: CBOR, whose strings
// are byte strings as far as the decoder is concerned, so any name fontconfig gives comes through.
#include "catalogue/load_answer.h"

#include <nlohmann/json.hpp>

namespace fontpulse::platform {
namespace {

using nlohmann::json;

json placesObject(const PlacesRead& read) {
  return {{"fontDirs", read.fontDirs},     {"configDirs", read.configDirs},
          {"byName", read.byName},         {"cacheDirs", read.cacheDirs},
          {"listedDirs", read.listedDirs}, {"environment", read.environment}};
}

}  // namespace

std::string encodedAnswer(const LoadAnswer& answer) {
  json caches = json::array();
  for (const FontDirCache& cache : answer.caches) caches.push_back({cache.dir, cache.cacheFile});
  const json object = {
      {"familyNames", answer.familyNames}, {"read", placesObject(answer.read)}, {"caches", caches}};
  const std::vector<std::uint8_t> bytes = json::to_cbor(object);
  return {bytes.begin(), bytes.end()};
}

std::optional<LoadAnswer> decodedAnswer(std::string_view bytes) {
  // Strict: nothing may follow the answer. Without exceptions: a malformed one is discarded.
  constexpr bool kStrict = true;
  constexpr bool kAllowExceptions = false;
  const json object = json::from_cbor(bytes, kStrict, kAllowExceptions);
  if (object.is_discarded()) return std::nullopt;
  try {
    LoadAnswer answer;
    object.at("familyNames").get_to(answer.familyNames);
    const json& read = object.at("read");
    read.at("fontDirs").get_to(answer.read.fontDirs);
    read.at("configDirs").get_to(answer.read.configDirs);
    read.at("byName").get_to(answer.read.byName);
    read.at("cacheDirs").get_to(answer.read.cacheDirs);
    read.at("listedDirs").get_to(answer.read.listedDirs);
    read.at("environment").get_to(answer.read.environment);
    for (const json& cache : object.at("caches")) {
      answer.caches.push_back({cache.at(0).get<std::string>(), cache.at(1).get<std::string>()});
    }
    return answer;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace fontpulse::platform
