#pragma once
// The client's data folder: an explicit path when one is given, else $MC_DATA_DIR, else
// $XDG_DATA_HOME/matchclient, else ~/.local/share/matchclient.
#include <string>
#include <string_view>

namespace engine {

struct DataFolder {
  // The folder that would be used; empty when no home folder can be found.
  static std::string Resolve(std::string_view explicitPath = {});
  // Resolves and creates the folder (with its parents); empty (logged) when that fails.
  static std::string Create(std::string_view explicitPath = {});
};

}  // namespace engine
