// Where fontconfig looks for its configuration files, worked out from the environment the way
// fontconfig itself does. Asking fontconfig (FcConfigFilename) would build its process-wide
// default configuration, which this backend never uses.
#pragma once

#include <string>
#include <vector>

namespace fontpulse::platform {

// The value of an environment variable, "" when it is unset. Allocates nothing.
const char* environmentValue(const char* name);

// $XDG_CONFIG_HOME, else ~/.config; "" when neither can be known.
std::string userConfigurationHome();

// The paths a configuration file name may stand for: "~/..." below HOME, an absolute name as it
// is, a relative one in each FONTCONFIG_PATH directory and then in /etc/fonts.
std::vector<std::string> configurationFileCandidates(const std::string& name);

// The candidates of the file the whole configuration starts from: FONTCONFIG_FILE, else
// fonts.conf.
std::vector<std::string> startingConfigurationFiles();

}  // namespace fontpulse::platform
