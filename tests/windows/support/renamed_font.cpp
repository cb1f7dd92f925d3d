// Renaming a TrueType font's family in place, within its name table.
#include "support/renamed_font.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace fontpulse::testing {
namespace {

std::uint32_t readU32(const std::string& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("font file truncated");
  std::uint32_t value = 0;
  // Big-endian: bytes 00 01 00 00 give 65536. The cast to unsigned char prevents sign extension,
  // which would let a byte such as 0x80 overwrite the higher bits.
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t readU16(const std::string& bytes, std::size_t at) {
  if (at + 2 > bytes.size()) throw std::runtime_error("font file truncated");
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

void writeU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // The most significant byte goes first: the shifts are 24, 16, 8 and 0.
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>(value >> (24 - 8 * i) & 0xff);
  }
}

// The sum of the big-endian 32-bit words of `length` bytes at `at`, zero-padded to a whole word.
std::uint32_t checksum(const std::string& bytes, std::size_t at, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; i += 4) {
    std::uint32_t word = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t k = at + i + j;
      // Padding depends on length, not on the end of the file. With a length of 6, the second word
      // takes bytes 4 and 5 and then two zeros, even if another table's bytes follow.
      word = word << 8 | (i + j < length ? static_cast<unsigned char>(bytes[k]) : 0u);
    }
    // Unsigned addition wraps modulo 2^32, which is how font checksums are defined.
    sum += word;
  }
  return sum;
}

// Right for ASCII only, where the high byte of each UTF-16 unit is zero: "AB" becomes 00 41 00 42.
std::string utf16be(const std::string& ascii) {
  std::string wide;
  for (const char c : ascii) {
    wide.push_back('\0');
    wide.push_back(c);
  }
  return wide;
}

std::string withoutSpaces(std::string name) {
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name;
}

// Replaces every occurrence of `from` by `to` (of the same length) in `length` bytes at `at`;
// returns how many there were.
int replaceWithin(std::string& bytes, std::size_t at, std::size_t length, const std::string& from,
                  const std::string& to) {
  int count = 0;
  const std::size_t end = at + length;
  // A match that runs past the end of the range stops the search, as later ones would lie further
  // on. Searching resumes after the replacement, so text just written is not matched again.
  for (std::size_t found = bytes.find(from, at);
       found != std::string::npos && found + from.size() <= end;
       found = bytes.find(from, found + to.size())) {
    bytes.replace(found, from.size(), to);
    ++count;
  }
  return count;
}

struct Table {
  std::size_t record = 0;  // where its entry in the table directory is
  std::size_t offset = 0;
  std::size_t length = 0;
};

Table findTable(const std::string& bytes, const char* tag) {
  const std::uint16_t tables = readU16(bytes, 4);
  for (std::size_t i = 0; i < tables; ++i) {
    // The directory starts at byte 12 with 16 bytes per entry: tag, checksum, offset, length.
    // Entry 2 is therefore at byte 44, with its offset at 52 and its length at 56.
    const std::size_t record = 12 + 16 * i;
    if (bytes.compare(record, 4, tag) == 0) {
      return {record, readU32(bytes, record + 8), readU32(bytes, record + 12)};
    }
  }
  throw std::runtime_error(std::string("font has no ") + tag + " table");
}

}  // namespace

void writeRenamedFont(const std::filesystem::path& font, const std::string& from,
                      const std::string& to, const std::filesystem::path& destination) {
  // Both lengths matter: "A BC" and "ABCD" have four characters each, but three and four without
  // spaces, so replacing the second form would shift every later byte.
  if (from.size() != to.size() || withoutSpaces(from).size() != withoutSpaces(to).size()) {
    throw std::invalid_argument("family names of different lengths: " + from + ", " + to);
  }
  std::ifstream in(font, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that could not be opened has its fail bit set without end-of-file, so it is reported
  // here and not as a truncated font.
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + font.string());

  const Table name = findTable(bytes, "name");
  // checksum indexes the bytes without a bounds check of its own, so the table's extent has to be
  // checked before it is used.
  if (name.offset + name.length > bytes.size()) throw std::runtime_error("name table truncated");
  int replaced = 0;
  // Each form is sought both as UTF-16BE and as single bytes, since a name table can hold strings
  // in either encoding. For a name without spaces the two pairs are equal, and the second normally
  // finds nothing left to replace.
  for (const auto& [old, fresh] : {std::pair{from, to}, {withoutSpaces(from), withoutSpaces(to)}}) {
    replaced += replaceWithin(bytes, name.offset, name.length, utf16be(old), utf16be(fresh));
    replaced += replaceWithin(bytes, name.offset, name.length, old, fresh);
  }
  if (replaced == 0)
    throw std::runtime_error(from + " is not in the name table of " + font.string());
  // The checksum field follows the four-byte tag in the directory entry. It must be written before
  // the whole file is summed below, because the directory is part of that sum.
  writeU32(bytes, name.record + 4, checksum(bytes, name.offset, name.length));

  // The checksum adjustment makes the whole file sum to a fixed value; it is summed as zero.
  const Table head = findTable(bytes, "head");
  writeU32(bytes, head.offset + 8, 0);
  // The subtraction may wrap: a sum of 0xB1B0AFBB gives 0xFFFFFFFF. The head table's own directory
  // checksum needs no update, as it too is defined with this field taken as zero.
  writeU32(bytes, head.offset + 8, 0xB1B0AFBAu - checksum(bytes, 0, bytes.size()));

  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out errors in writing buffered bytes, which the stream's destructor would
  // not report.
  if (!out.flush()) throw std::runtime_error("cannot write " + destination.string());
}

}  // namespace fontpulse::testing
