// Strings held as UTF-16 code units, as CoreFoundation's are.
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "standin.h"

namespace standin {
namespace {

constexpr UniChar kReplacement = 0xFFFD;

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence that starts at `text[i]` and the code point it gives, or 0 when no
// well-formed sequence starts there. Surrogates in their three-byte form are let through.
std::size_t decodeOne(std::string_view text, std::size_t i, char32_t& point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (!continuation(byte(k))) return 0;
    point = (point << 6) | (byte(k) & 0x3F);
  }
  return point >= least && point <= 0x10FFFF ? length : 0;
}

}  // namespace

std::vector<UniChar> unitsFromUtf8(std::string_view text) {
  std::vector<UniChar> units;
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    const std::size_t length = decodeOne(text, i, point);
    if (length == 0) {
      units.push_back(kReplacement);
      ++i;
      continue;
    }
    i += length;
    if (point < 0x10000) {
      units.push_back(static_cast<UniChar>(point));
    } else {
      point -= 0x10000;
      units.push_back(static_cast<UniChar>(0xD800 + (point >> 10)));
      units.push_back(static_cast<UniChar>(0xDC00 + (point & 0x3FF)));
    }
  }
  return units;
}

bool sameString(CFStringRef a, CFStringRef b) {
  return use<String>(a, Kind::kString).units == use<String>(b, Kind::kString).units;
}

}  // namespace standin

extern "C" {

CFIndex CFStringGetLength(CFStringRef theString) {
  return static_cast<CFIndex>(
      standin::use<standin::String>(theString, standin::Kind::kString).units.size());
}

// A range outside the string is a fault of the caller, as it is for CoreFoundation's.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
  const auto& units = standin::use<standin::String>(theString, standin::Kind::kString).units;
  if (range.location < 0 || range.length < 0 ||
      static_cast<std::size_t>(range.location + range.length) > units.size())
    standin::violated("string range out of bounds");
  if (range.length > 0 && buffer == nullptr) standin::violated("no buffer for the characters");
  for (CFIndex i = 0; i < range.length; ++i) {
    buffer[i] = units[static_cast<std::size_t>(range.location + i)];
  }
}

}  // extern "C"
