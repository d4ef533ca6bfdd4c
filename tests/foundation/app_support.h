/*
 * Provides in-memory versions of the services the application root talks to, plus helpers that set
 * up a context for it. The fakes hold their state in public fields: a test sets a field to choose
 * what a service answers, and reads counters and lists to see what it was told. They are linked by
 * raw pointers that the test fills in, such as the own player of a team, and they do not own what
 * they point to. LogLines does the same for log output by hooking into the context's logger.
 */
#pragma once
// Stand-ins for the services the settings store and the application root call, and a context
// whose data folder sits under a named application folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "foundation/app/register_app.h"
#include "foundation/config/data_root.h"
#include "foundation/contracts/agent.h"
#include "foundation/contracts/audio.h"
#include "foundation/contracts/inventory.h"
#include "foundation/contracts/match.h"
#include "foundation/contracts/network_sim.h"
#include "foundation/contracts/quality.h"
#include "foundation/contracts/room.h"
#include "foundation/contracts/weapons.h"
#include "foundation/settings/end_battle_record.h"
#include "tests/support/temp_dir.h"

namespace appfakes {

// A data folder "<tmp>/<unique>/MyGame/data": the stored keys are prefixed "MyGame.".
class TempAppDir {
 public:
  // data_ is computed from base_, so base_ has to stay declared first. The folder is created here,
  // which means the path exists before any context receives it.
  TempAppDir() : data_((base_.path / "MyGame" / "data").string()) { std::filesystem::create_directories(data_); }
  const std::string& data() const { return data_; }

 private:
  testsupport::TempDir base_{"mc-app"};
  std::string data_;
};

// Console output is off; tests look at messages through the logger's count, its last line or a
// LogLines hook.
inline engine::Context::Options Options(const std::string& dataDir, std::vector<std::string> args = {}) {
  engine::Context::Options o;
  o.name = "app";
  o.dataDir = dataDir;
  o.args = std::move(args);
  o.consoleLog = false;
  return o;
}

// Points the context at the repository's sample data and registers the shell's components.
inline void UseSampleData(engine::Context& ctx) {
  // MC_SOURCE_DIR comes from the build, so the data is found whatever folder the tests run in.
  foundation::SetDesignerDataRoot(ctx, std::string(MC_SOURCE_DIR) + "/data");
  foundation::RegisterAppComponents(ctx.componentTypes());
}

// Starts as a room of two players in which the own client, id 1, is the master.
struct Room : foundation::IRoomService {
  std::string nickName;
  bool rpcCache = false, connected = true, inRoom = true;
  std::vector<int> players{1, 2};
  int master = 1, self = 1;
  float backgroundTimeout = 0;
  int sends = 0, disconnects = 0;
  void SetNickName(std::string_view n) override { nickName = std::string(n); }
  void SetUseRpcReceiverCache(bool on) override { rpcCache = on; }
  bool IsConnected() const override { return connected; }
  bool InRoom() const override { return inRoom; }
  // Compares the two ids, so a test takes the role away or gives it back by setting master.
  // Outside a room the answer is false whatever the ids are.
  bool IsMasterClient() const override { return inRoom && master == self; }
  void SetBackgroundTimeout(float s) override { backgroundTimeout = s; }
  std::vector<int> PlayerIds() const override { return inRoom ? players : std::vector<int>{}; }
  int MasterClientId() const override { return master; }
  // Takes the id without looking it up in players and reports success, so a test has to check
  // which id was chosen.
  bool SetMasterClient(int id) override {
    master = id;
    return true;
  }
  void SendOutgoingCommands() override { ++sends; }
  // Clears connected but leaves inRoom and the player list alone; the counter shows how often it
  // was called.
  void Disconnect() override {
    ++disconnects;
    connected = false;
  }
};

struct Mixer : foundation::IAudioMixer {
  std::map<std::string, float, std::less<>> volumes;
  std::vector<std::string> stoppedBuses;
  // Keeps the last volume for each path. A test that reads a path never set through operator[]
  // gets 0, not an error.
  bool SetVcaVolume(std::string_view vca, float v) override {
    volumes[std::string(vca)] = v;
    return true;
  }
  void StopAllEvents(std::string_view bus, bool) override { stoppedBuses.emplace_back(bus); }
};

struct Quality : foundation::IQualitySettings {
  std::vector<std::string> names{"Low", "Medium", "High"};
  // The level is an index into names, so 2 stands for High.
  int level = 2, frameRate = -1;
  bool neverSleep = false;
  std::vector<std::string> QualityLevelNames() const override { return names; }
  int QualityLevel() const override { return level; }
  void SetQualityLevel(int l) override { level = l; }
  int TargetFrameRate() const override { return frameRate; }
  void SetTargetFrameRate(int f) override { frameRate = f; }
  void SetScreenNeverSleep() override { neverSleep = true; }
};

struct NetSim : foundation::INetworkSimSettings {
  // The value -1 shows that a setting was never written, which 0 could not, being a possible
  // setting itself.
  int lag = -1, jitter = -1, loss = -1;
  int IncomingLag() const override { return lag; }
  void SetIncomingLag(int v) override { lag = v; }
  int IncomingJitter() const override { return jitter; }
  void SetIncomingJitter(int v) override { jitter = v; }
  int IncomingLossPercentage() const override { return loss; }
  void SetIncomingLossPercentage(int v) override { loss = v; }
};

// Starts logged in as alice and records what is reported to it. Logging out takes two stages, as
// Logout merely begins it and the login checks that follow bring it to an end.
struct Agent : foundation::IAgent {
  bool logined = true;
  int logoutCallsToFinish = 0;  // IsLogined turns false after this many checks once logging out
  bool loggingOut = false;
  std::optional<foundation::AgentUserInfo> info = foundation::AgentUserInfo{7, "alice", 0, 10, 4, 3, 2};
  struct EndBattleCall {
    int rank;
    bool isWin;
    int killRobot, killPlayer;
  };
  std::vector<EndBattleCall> endBattles;
  struct RecordCall {
    std::string type, key, value;
  };
  std::vector<RecordCall> records;
  int resets = 0, logouts = 0, restarts = 0;
  bool IsLogined() const override {
    // The interface makes this check const, yet the countdown has to change, hence the cast. It is
    // valid as long as the Agent itself is not declared const.
    auto* self = const_cast<Agent*>(this);
    // The counter moves only once loggingOut is set, so checks made before Logout use nothing up.
    // The test comes before the decrement: a start value of 0 ends the login on the first check, a
    // value of 3 on the fourth.
    if (self->loggingOut && self->logoutCallsToFinish-- <= 0) self->logined = false;
    return logined;
  }
  std::optional<foundation::AgentUserInfo> UserInfo() const override { return info; }
  void EndBattle(int rank, bool isWin, int kr, int kp) override { endBattles.push_back({rank, isWin, kr, kp}); }
  void AddRecord(std::string_view t, std::string_view k, std::string_view v) override {
    records.push_back({std::string(t), std::string(k), std::string(v)});
  }
  void Logout() override {
    ++logouts;
    // Does not refill logoutCallsToFinish, so a second logout goes on from whatever the counter
    // has reached.
    loggingOut = true;
  }
  void ResetPlayer() override { ++resets; }
  void Restart() override { ++restarts; }
};

struct GameManager : foundation::IGameManager {
  bool start = true, forceEnd = false;
  double startGameTime = 0;
  bool IsStart() const override { return start; }
  bool IsForceEndByUser() const override { return forceEnd; }
  double StartGameTime() const override { return startGameTime; }
};

struct Player : foundation::IPlayer {
  int killPlayer = 2, killRobot = 3;
  // Derived from the two separate counts, 5 by default, so the total cannot disagree with them.
  int KillCount() const override { return killPlayer + killRobot; }
  int KillPlayerCount() const override { return killPlayer; }
  int KillRobotCount() const override { return killRobot; }
};

struct Team : foundation::ITeam {
  int rank = 1;
  Player* self = nullptr;
  int Rank() const override { return rank; }
  // Winning follows from the rank: only a rank below 2 wins, so a test changes the result through
  // rank.
  bool IsWin() const override { return rank < 2; }
  foundation::IPlayer* Self() const override { return self; }
};

struct TeamManager : foundation::ITeamManager {
  Team* self = nullptr;
  foundation::ITeam* Self() const override { return self; }
};

struct Weapons : foundation::IWeaponManager {
  int pulls = 0;
  void PullRecord(foundation::EndBattleRecord& r) override {
    ++pulls;
    // The fraction in 12.7 is deliberate input for the whole-second check on the report.
    r.UpdateWeaponRecord("Gun", 12.7f, 2);
  }
};

struct Inventories : foundation::IInventoryManager {
  int pulls = 0;
  void PullRecord(foundation::EndBattleRecord& r) override {
    ++pulls;
    r.UpdateItemRecord("Potion", 1);
  }
};

struct Role : foundation::IRole {
  bool alive = true;
  Weapons weapons;
  Inventories inventories;
  bool IsAlive() const override { return alive; }
  // The role is const here but the interface hands out a manager that can be changed, and its pull
  // counter has to move.
  foundation::IWeaponManager* weaponManager() const override { return const_cast<Weapons*>(&weapons); }
  foundation::IInventoryManager* inventoryManager() const override { return const_cast<Inventories*>(&inventories); }
};

struct RoleManager : foundation::IRoleManager {
  Role* self = nullptr;
  foundation::IRole* Self() const override { return self; }
  int SelfTeamId() const override { return 0; }
  // Finds nobody, so these fakes suit code that reaches the own role through Self.
  foundation::IRole* FindRole(const engine::Node*) const override { return nullptr; }
};

// Collects log lines of a context.
struct LogLines {
  explicit LogLines(engine::Context& ctx) : ctx_(ctx) {
    // The hook captures this, so the object must stay where it was built. Lines logged before its
    // construction are not collected, which lets a test leave out the messages of the start.
    id_ = ctx.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) { lines.push_back({t, m}); });
  }
  // Takes the hook out while ctx_ is still needed, so a LogLines must not outlive its context.
  ~LogLines() { ctx_.logger().RemoveHook(id_); }
  // Needs the text and the log type to match in the same line; Any looks at the text alone, which
  // suits checks that something was not logged at all.
  bool Has(std::string_view needle, engine::LogType t) const {
    for (auto& [type, m] : lines)
      if (type == t && m.find(needle) != std::string::npos) return true;
    return false;
  }
  bool Any(std::string_view needle) const {
    for (auto& [type, m] : lines)
      if (m.find(needle) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<engine::LogType, std::string>> lines;

 private:
  engine::Context& ctx_;
  int id_ = 0;
};

}  // namespace appfakes
