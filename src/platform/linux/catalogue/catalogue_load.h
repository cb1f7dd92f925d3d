// One fontconfig load with its fonts, and everything the monitor needs from it. It reads font
// files, which can block (a named pipe), crash the reader (a font truncated while mapped) or never
// end: it is only ever called in a supervised child.
#pragma once

#include <fontconfig/fontconfig.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/load_answer.h"

namespace fontpulse::platform {

// Loads a configuration now, never the process-wide default one, with every font directory in
// `staleDirs` scanned again and its cache rewritten first, and answers what it lists and read.
// Nothing when no configuration loads.
std::optional<LoadAnswer> loadedCatalogue(const std::set<std::string>& staleDirs);

// Every family name of every font that `config` lists, in the order fontconfig gives them; nothing
// when fontconfig cannot list. `config` stays the caller's.
std::optional<std::vector<std::string>> familyNamesOf(FcConfig* config);

}  // namespace fontpulse::platform
