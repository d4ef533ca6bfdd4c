#pragma once
// The backend session (Agent) as the application root uses it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {
class Context;
}

namespace foundation {

// The user's record of the last login.
struct AgentUserInfo {
  int64_t id = 0;
  std::string username;
  int64_t rank = 0;
  int64_t total_rounds = 0;
  int64_t win_rounds = 0;
  int64_t kill_robot_count = 0;
  int64_t kill_player_count = 0;
};

class IAgent {
 public:
  virtual ~IAgent() = default;
  virtual bool IsLogined() const = 0;
  // None before the first login (and after a restart).
  virtual std::optional<AgentUserInfo> UserInfo() const = 0;
  virtual void EndBattle(int rank, bool isWin, int killRobotCount, int killPlayerCount) = 0;
  virtual void AddRecord(std::string_view type, std::string_view key, std::string_view value) = 0;
  virtual void Logout() = 0;
  virtual void ResetPlayer() = 0;
  virtual void Restart() = 0;
};

namespace AgentExtension {
// Unless the launch option "noRecord" is set: agent.AddRecord("JxDemoTest", recordName, json).
void AddRecord(IAgent& agent, std::string_view recordName, const nlohmann::ordered_json& value);
template <class T>
void AddRecord(IAgent& agent, T& record) {
  AddRecord(agent, T::kRecordName, record.ToJson());
}
}  // namespace AgentExtension

}  // namespace foundation
