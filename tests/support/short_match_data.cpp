#include "tests/support/short_match_data.h"

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

namespace fs = std::filesystem;

fs::path ShortMatchData(const fs::path& dir, float shrinkSeconds) {
  const fs::path data = dir / "designer";
  fs::copy(fs::path(MC_SOURCE_DIR) / "data", data, fs::copy_options::recursive);
  auto patch = [&](const std::string& file, auto&& change) {
    const fs::path path = data / file;
    std::ifstream in(path);
    nlohmann::json j = nlohmann::json::parse(in);
    change(j);
    std::ofstream(path) << j.dump(1);
  };
  for (const char* info : {"config/GameInfo_Single.json", "config/GameInfo_Team.json"})
    patch(info, [](nlohmann::json& j) {
      j["startDelaySeconds"] = 1;
      j["countDownSeconds"] = 1;
    });
  for (const char* stages : {"config/poison/Map01.json", "config/poison/Map02.json"})
    patch(stages, [&](nlohmann::json& j) {
      j["decreseInfos"] = nlohmann::json::array({{{"ratio", 0},
                                                  {"waitTime", 1},
                                                  {"decreaseTime", shrinkSeconds},
                                                  {"buff", "config/buffs/PoisonCircleStrong"},
                                                  {"pointType", "Random"}}});
    });
  patch("config/buffs/PoisonCircleStrong.json", [](nlohmann::json& j) {
    j["triggerInterval"] = 0.5;
    j["resDeltaValue"] = -60;
  });
  return data;
}

}  // namespace testsupport
