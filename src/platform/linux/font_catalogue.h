// The Linux backend's own view of the font catalogue.
#pragma once

namespace fontpulse::platform {

// Told by the font watch each time it posts "the registered fonts changed": whatever the catalogue
// keeps between calls must not be trusted for the next answer.
void catalogueMayHaveChanged();

}  // namespace fontpulse::platform
