// Test fonts with family names of their own: a DejaVu font whose name table says another family,
// so that a test can find its own font among everything else that Wine lists.
#pragma once

#include <filesystem>
#include <string>

namespace fontpulse::testing {

// The font file at `font` with every occurrence of the family name `from` in its name table
// replaced by `to`, and of `from` without spaces by `to` without spaces (the PostScript name),
// written to `destination`. The two names must be the same length with the same number of spaces,
// so that no offset in the file moves; the name table's checksum and the file's checksum
// adjustment are computed again. Throws when `from` is not in the name table.
void writeRenamedFont(const std::filesystem::path& font, const std::string& from,
                      const std::string& to, const std::filesystem::path& destination);

}  // namespace fontpulse::testing
