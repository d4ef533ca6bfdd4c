#pragma once
// The match coordinator: the one component of the match scene that carries a client from
// matching through the waiting room, the loading barriers and the creation of roles to play,
// keeps the room alive with heartbeats (and takes the master's place when it goes silent),
// ends the match with the stored statistics, and handles leaving, kicking, pausing and the
// single match-error procedure that returns to the login scene. Every client of the room runs
// one on the scene view it shares; master-only steps act only on the master client.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/math/vector.h"
#include "engine/net/room_view.h"
#include "foundation/contracts/match.h"

namespace backend {
class Matching;
}
namespace foundation {
class GameInfo;
class GameStates;
}  // namespace foundation
namespace world {
class MapManager;
}

namespace match {

class Role;
class Team;
class TeamManager;

class GameManager : public engine::room::RoomBehaviour, public engine::room::RpcTarget, public foundation::IGameManager {
 public:
  enum class State : int {
    Idle = 0,
    Matching = 1,
    ConnectToRoomService = 2,
    JoinRoom = 3,
    WaitingMaster = 4,
    WaitingPlayers = 5,
    WaitReady = 6,
    Counting = 7,
    Loading = 8,
    LoadFinished = 9,
    Running = 10,
    Ending = 11,
    KickOut = 12,
    Leaving = 13,
  };
  static const char* StateName(State s);
  static GameManager* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<GameManager>(ctx); }

  // Bounds of peer-sent times: a waiting counter or start wait outside them is refused.
  static constexpr float kMaxPeerSeconds = 600;
  // A non-master waits this long in WaitingMaster for the master's counter.
  static constexpr float kWaitMasterTimeout = 3;

  engine::Ref<backend::Matching> matching;  // data: "matching", "teamManager" (node paths)
  engine::Ref<TeamManager> teamManager;
  double GameStartCounterEndTime = 0;
  double GameStartCounterTime = 0;
  bool IsPaused = false;
  bool CanPause = false;
  bool CanLeave = true;
  bool isForceEndByUser = false;
  State state = State::Idle;
  int mapGenSeed = 0;
  int pCGenSeed = 0;
  double loadFinishTime = 0;
  double startGameTime = 0;
  std::set<int> readyPlayerIds;
  std::set<int> loadMapFinishedPlayers;  // player numbers: a repeated call counts once
  std::set<std::string> finishLoadingRolesPlayers;
  std::map<std::string, double> heartbeatRecords;
  const foundation::GameInfo* gameInfo = nullptr;
  bool isErrorOccured = false;
  engine::Vector3 waitRoleStartPosition;
  bool canSpawnRoles = false;
  double nextHeartbestTime = 0;
  double nextUpdateNetworkTime = 0;

  // IGameManager.
  bool IsStart() const override { return state == State::Running; }
  bool IsForceEndByUser() const override { return isForceEndByUser; }
  double StartGameTime() const override { return startGameTime; }

  bool IsWaiting() const { return state == State::WaitingPlayers; }
  bool IsWaitReady() const { return state == State::WaitReady; }
  int MaxPlayerCount() const;
  int WaitReadyCount() const { return static_cast<int>(readyPlayerIds.size()); }
  int WaitPlayerCount() const;
  bool IsRoomFull() const;
  bool AllLoadMapFinished() const;
  bool LoadRolesComplete() const;
  double TimeFromGameStart() const;
  std::string PlayerName() const;
  world::MapManager* MapManager() const;
  engine::room::Player FindRoomPlayer(const std::string& name) const;

  void StartMatching();
  void WaitReady();
  void AddRobot(int friendId, int level);
  Role* CreatePlayerForWaiting(engine::Vector3 position);
  // Master only.
  void StartLoadingGame();
  void StartCreatePlayers();
  void StartGame();

  // Liveness.
  void SendHeartBeat();
  void UpdateNetwork();
  void CalDropState(bool& isSelfDropped, bool& isMasterClientDropped) const;
  bool CanSelfChangeToMasterClient() const;
  // The match error procedure: only the first error of a scene is handled.
  void Error(const std::string& err);
  const std::string& LastError() const { return lastError_; }
  void StopAllRunningLogic();
  void ReturnToMainUI();

  // End, leaving, pause.
  void GameEnd();
  void LeaveRoom();
  void Pause();
  void Resume();

  // Remote calls.
  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void RPCGameWillStartCounterAfterTime(float startTime, const engine::room::MessageInfo& info);
  void RPCWaitReady(const engine::room::MessageInfo& info);
  void RPCKickPlayer(int playerId);
  engine::Routine RPCStartLoadingGame(int sceneId, const engine::room::MessageInfo& info);
  void RPCLoadMapFinished(const engine::room::MessageInfo& info);
  void RPCStartCreatePlayers(const std::vector<engine::Vector2>& startPositions);
  void RPCLoadRolesFinished(const engine::room::MessageInfo& info);
  engine::Routine RPCStartGame(float startWait, const engine::room::MessageInfo& info);
  void RPCHeartbeat(const engine::room::MessageInfo& info);
  void RPCDestroyDroppedRole(const std::string& name, const engine::room::MessageInfo& info);

  // Room callbacks.
  void OnConnectedToMaster() override;
  void OnConnectFailed(engine::room::DisconnectCause cause) override;
  void OnDisconnected(engine::room::DisconnectCause cause) override;
  void OnJoinedRoom() override;
  void OnJoinRoomFailed(engine::room::RoomError error, const std::string& message) override;
  void OnCreateRoomFailed(engine::room::RoomError error, const std::string& message) override;
  void OnLeftRoom() override;
  void OnPlayerEntered(const engine::room::Player& player) override;
  void OnPlayerLeft(const engine::room::Player& player) override;
  void OnMasterClientSwitched(const engine::room::Player& newMaster) override;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  double Now() const;
  bool IsMaster() const;
  foundation::GameStates* States() const;
  foundation::GameManagerEvents& Events() const;
  engine::room::RoomView* View() const;
  void Raise(engine::Event<foundation::IGameManager*>& e) { e.Raise(this); }
  void StartConnectRoomService();
  void StartJoinRoom();
  void MasterDuties();
  void SendWaitingCounter(engine::room::Target target, float seconds);
  void OnMatchingError(int error);
  void TeamManager_TeamDied(Team* team);
  engine::Routine SceneStart();
  engine::Routine WaitMasterCheck();
  engine::Routine ReadyGoCue(float countTime);
  engine::Routine ResetGame();
  engine::Routine ErrorAfter(std::string err, float delay);
  engine::Routine WaitForAWhileThenEndGame(int seconds);
  engine::Routine ExitGame(float seconds);

  std::vector<engine::ScopedConnection> subscriptions_;
  std::string lastError_;
};

}  // namespace match
