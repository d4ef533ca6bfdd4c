#pragma once
// The room_server executable's command-line options over RoomHostSettings.
#include <string>
#include <vector>

#include "engine/core/cli_options.h"
#include "server/room/room_host.h"

namespace roomserver {

std::string RoomUsage();
// The option table that fills `s` (kept by reference).
std::vector<engine::cli::Option> RoomOptions(RoomHostSettings& s);

}  // namespace roomserver
