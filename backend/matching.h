#pragma once
// The client side of matchmaking, a component of the match scene: asks the backend for a match,
// learns the room and the own team while waiting, polls the match's status and, when the match
// loads, asks for the roster. Without an agent (a match scene started on its own) it makes the
// room and the roster up.
//
// The backend's match id is kept whole for the requests that send it back; MatchingId() is its
// low 32 bits, for the match's own use.
#include <cstdint>
#include <string>
#include <vector>

#include "backend/protocol/sproto_type.h"
#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "foundation/config/config_asset.h"

namespace backend {

class Agent;

// What the made-up roster asks of later modules. The match module's TeamIdGenerator and the bot
// AI's RoleAI install these with engine::Provide; without them the draws below stand in.
class ITeamIdSource {
 public:
  virtual ~ITeamIdSource() = default;
  // TeamIdGenerator.GenUnique. Fallback: 1, the first id of a fresh generator.
  virtual int GenUnique() = 0;
};
class IAILevelSource {
 public:
  virtual ~IAILevelSource() = default;
  // RoleAI.RandomAILevel. Fallback: the same draw, ctx.random().Range(0, 4).
  virtual int RandomAILevel() = 0;
};
int GenUniqueTeamId(engine::Context& ctx);
int RandomAILevel(engine::Context& ctx);

class Matching : public engine::Component {
 public:
  enum class State : int { Idle = 0, SendMatchingRequest = 1, Matching = 2, SendStartingRequest = 3, InGame = 4 };
  enum class ErrorType : int {
    AlreadyInMatching = 0,
    IsNotLogined = 1,
    MatchingInternalError = 2,
    MatchingTimeout = 3,
    StarGameTimeout = 4,
    AddRobotFailed = 5,
  };
  using MatchingHandler = engine::Event<>;
  using MatchingErrorHandler = engine::Event<ErrorType>;
  using AddRobotCallback = std::function<void(const SprotoType::AddRobot::response&)>;

  MatchingHandler MatchingSucceed;
  MatchingErrorHandler MatchingFailed;
  MatchingErrorHandler MatchingErrorOccurred;
  MatchingHandler GameStartSucceed;
  MatchingErrorHandler GameStartFailed;

  std::string RoomName;
  int TeamIdWhileWaiting = 0;
  int CurrentPlayerCount = 0;

  // The match id for the match's own use: the backend's id cut to 32 bits.
  int MatchingId() const { return static_cast<int32_t>(static_cast<uint32_t>(matchingId_)); }
  // The backend's id as it came, sent back with StopMatching, GetMatchingStatus and StartGame.
  int64_t FullMatchingId() const { return matchingId_; }
  // The roster; none until StartGame succeeded.
  const std::vector<SprotoType::PlayerInfo>* PlayerInfos() const { return hasPlayerInfos_ ? &playerInfos_ : nullptr; }

  bool IsMatching() const { return state_ == State::Matching; }
  bool IsStartSucceed() const { return hasPlayerInfos_; }
  // Roster entries that are not robots.
  int PlayerCount() const;
  // Distinct team ids of the roster.
  int TeamCount() const;
  State CurrentState() const { return state_; }
  void SetCurrentState(State s);
  bool IsOffline() const { return offline_; }

  void StartMatching();
  void StopMatching();
  void StartGame();
  void AddRobot(int level, int64_t friendId, AddRobotCallback callback);

  static std::string GetErrroText(ErrorType error);
  static const char* StateName(State s);

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  struct Settings {
    int maxPlayers = 8;
    int playerPerTeam = 1;
    float queryMatchingStatusInterval = 0.5f;
    float timeoutInterval = 5;
    int appVersion = 1;
    int userId = 0;
    std::string username;
    int friendTeamId = 0;
    bool canOnlyJoinRobot = false;
    bool alwaysNewMatch = false;
  };
  Settings ReadSettings();
  Agent* LiveAgent() const;
  void Succeed();
  void Fail(MatchingErrorHandler& event, ErrorType error);
  void StartSucceed();
  void StartFail(ErrorType error);
  void QueryStatus();
  void MakeUpRoster(const Settings& s);
  double Now() const;

  State state_ = State::Idle;
  engine::Ref<Agent> agent_;
  bool offline_ = true;
  int64_t matchingId_ = 0;
  std::vector<SprotoType::PlayerInfo> playerInfos_;
  bool hasPlayerInfos_ = false;
  double nextQueryStatusTime_ = 0;
  double timeout_ = 0;
};

enum class MatchingGameMode : int { BattleRoyale = 0 };

// A matching config that nothing reads.
class MatchingInfo : public foundation::ConfigAsset {
 public:
  MatchingGameMode mode = MatchingGameMode::BattleRoyale;
  int maxPlayerCount = 8;
  int playerPerTeam = 2;
  int maxMatchingTime = 60;
  int maxStartingTime = 10;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

}  // namespace backend
