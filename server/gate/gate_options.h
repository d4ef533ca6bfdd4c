#pragma once
// The gate_server executable's command-line options over GateSettings.
#include <string>
#include <vector>

#include "engine/core/cli_options.h"
#include "server/gate/gate_settings.h"

namespace gate {

std::string GateUsage();
// The option table that fills `s` (kept by reference). --pepper-file reads its file when applied;
// the device lookup key is never taken from the command line itself.
std::vector<engine::cli::Option> GateOptions(GateSettings& s);

}  // namespace gate
