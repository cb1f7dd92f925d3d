// The Linux backend's own view of the font catalogue.
#pragma once

#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>
#include <vector>

namespace fontpulse::platform {

// Every family name of every font that `config` lists, in the order fontconfig gives them; nothing
// when fontconfig cannot list. `config` stays the caller's.
std::optional<std::vector<std::string>> familyNamesOf(FcConfig* config);

// Told by the font watch each time it posts "the registered fonts changed": whatever the catalogue
// keeps between calls must not be trusted for the next answer.
void catalogueMayHaveChanged();

}  // namespace fontpulse::platform
