// The Windows backend's own view of the font catalogue: DirectWrite's system font collection.
#pragma once

namespace fontpulse::platform {

// Creates the DirectWrite factory and reads the system font collection once. False when either
// cannot be had: the monitor would then have no list to compare.
bool prepareFontCatalogue();

// Told each time the font watch posts "the registered fonts changed": the next call for the names
// reads them again, whatever the fingerprint says.
void catalogueMayHaveChanged();

}  // namespace fontpulse::platform
