#pragma once
// The client's one backend session: a persistent root component that owns the login state,
// drives the transport every frame, keeps the link alive with heartbeats, reconnects and logs in
// again by itself, and offers every backend operation of the game with a reply callback.
//
// The transport is the context's NetCore (Agent::Net), so each client has its own link. Every
// reply callback runs on the main thread inside the agent's per-frame dispatch, and only while
// the agent is alive: a handler of a destroyed agent is dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/agent_codes.h"
#include "backend/net/net_core.h"
#include "backend/protocol/protocol.h"
#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "foundation/contracts/agent.h"

namespace backend {

class Agent : public engine::Component, public foundation::IAgent {
 public:
  using LoginHandler = std::function<void(const SprotoType::Login::response&)>;
  using RegisterHandler = std::function<void(const SprotoType::Register::response&)>;
  using ChangePasswordHandler = std::function<void(const SprotoType::ChangePassword::response&)>;
  using GetRecordHandler = std::function<void(const SprotoType::GetRecord::response&)>;
  using GetRankListHandler = std::function<void(const SprotoType::GetRankList::response&)>;
  using StartMatchingHandler = std::function<void(const SprotoType::StartMatching::response&)>;
  using AddRobotHandler = std::function<void(const SprotoType::AddRobot::response&)>;
  using StopMatchingHandler = std::function<void(const SprotoType::StopMatching::response&)>;
  using GetMatchingStatusHandler = std::function<void(const SprotoType::GetMatchingStatus::response&)>;
  using StartGameHandler = std::function<void(const SprotoType::StartGame::response&)>;
  using LoginedEvent = engine::Event<const SprotoType::Login::response&>;

  using Error = AgentCodes::Error;
  using MatchingState = AgentCodes::MatchingState;
  enum class RankType : int { KillRobot = 0, KillPlayer = 1, Win = 2 };

  static constexpr double kHeartbeatInterval = 5;
  static constexpr double kServerSilenceLimit = 10;
  static constexpr double kReconnectInterval = 10;
  static constexpr float kStepWait = 0.1f;
  // An awaited login or registration reply that has not come by then answers "not connected"
  // (ERROR_CONNECT_SERVER_FAILED) and the link is dropped, so the next try connects afresh.
  static constexpr double kReplyTimeout = 10;

  static Agent* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<Agent>(ctx); }
  // Raised with the login reply after every login that a caller started (not the re-logins).
  static LoginedEvent& Logined(engine::Context& ctx);
  static LoginedEvent& Logined() { return Logined(engine::Context::Require()); }
  // The context's backend transport, its clock set to the context's game clock.
  static NetCore& Net(engine::Context& ctx);
  NetCore& net() const { return Net(context()); }

  // ---- session ----
  bool IsLogined() const override { return isLogined_; }
  // The user's record of the last successful login (updated locally by EndBattle), or none.
  std::optional<foundation::AgentUserInfo> UserInfo() const override;
  const SprotoType::UserInfo* UserRecord() const { return userInfo_ ? &*userInfo_ : nullptr; }
  const std::string& username() const { return username_; }
  bool IsLoggingOut() const { return isLoggingOut_; }
  // Game times of the keep-alive loop.
  double nextReconnectGateTime() const { return nextReconnectGateTime_; }
  double lastServerHeartbeatTime() const { return lastServerHeartbeatTime_; }
  double lastSendHeartbeatTime() const { return lastSendHeartbeatTime_; }
  // Every login answer, re-logins and unreachable gates (-1) included, for whoever reports them:
  // how many came, the last one's reason, and the error of the last failed connect.
  int LoginAnswerCount() const { return loginAnswers_; }
  bool LastLoginOk() const { return lastLoginOk_; }
  int64_t LastLoginReason() const { return lastLoginReason_; }
  const std::string& LastConnectError() const { return lastConnectError_; }
  int ReconnectFailureCount() const { return reconnectFailures_; }

  void Login(const std::string& username, const std::string& password, bool isByDevice, LoginHandler callback);
  void Register(const std::string& username, const std::string& password, bool isByDevice, RegisterHandler callback);
  void ChangePassword(const std::string& username, const std::string& from, const std::string& to,
                      ChangePasswordHandler callback);
  void Logout() override;
  void ResetPlayer() override;
  // Back to not logged in, no Logout sent, with fresh transport tables.
  void Restart() override;

  // ---- game operations ----
  void EndBattle(int rank, bool isWin, int killRobotCount, int killPlayerCount) override;
  void AddRecord(std::string_view type, std::string_view key, std::string_view value) override;
  void GetRecord(int count, GetRecordHandler callback);
  void GetRankList(int maxCount, RankType type, GetRankListHandler callback);
  // The matching requests; virtual so that matching can be driven without a gate.
  virtual void StartMatching(const SprotoType::StartMatching::request& req, StartMatchingHandler callback);
  virtual void AddRobot(const SprotoType::AddRobot::request& req, AddRobotHandler callback);
  virtual void StopMatching(const SprotoType::StopMatching::request& req, StopMatchingHandler callback);
  virtual void GetMatchingStatus(const SprotoType::GetMatchingStatus::request& req, GetMatchingStatusHandler callback);
  virtual void StartGame(const SprotoType::StartGame::request& req, StartGameHandler callback);

  // ---- texts ----
  // "No Error" for 0, else the code's member name ("ERROR_MATCH_IS_FULL"), empty without member.
  static std::string GetError(int64_t reason);
  // The player-facing text of a reason code.
  static std::string GetErrorText(int64_t reason, engine::Context* ctx = engine::Context::Current());
  // The type text of a rank request; empty (logged) for an unknown type.
  static std::string GetRankType(RankType type);

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void StartNet();
  bool GateAddress(std::string& host, int& port);
  engine::Routine LoginRoutine(LoginHandler reply);
  engine::Routine RegisterRoutine(std::string username, std::string password, bool isByDevice, RegisterHandler callback);
  engine::Routine ChangePasswordRoutine(std::string username, std::string from, std::string to,
                                        ChangePasswordHandler callback);
  engine::Routine LogoutRoutine();
  // Connects when not connected and waits while the connect is pending; true when connected.
  engine::Routine EnsureConnected(bool* connected, bool logConnect);
  void LoginToGate(LoginHandler reply);
  void RegisterToGate(const std::string& username, const std::string& password, bool isByDevice,
                      RegisterHandler callback);
  void ChangePasswordToGate(const std::string& username, const std::string& from, const std::string& to,
                            ChangePasswordHandler callback);
  // Gives `expire` the reply's place when session's reply has not come within kReplyTimeout.
  engine::Routine ReplyDeadline(int64_t session, std::shared_ptr<bool> answered, const char* what,
                                std::function<void()> expire);
  void KeepAlive();
  void AssertLogined(std::string_view operation) const;
  double Now() const;
  bool owner_ = false;  // this is the context's live agent

  bool isLogined_ = false;
  bool isLoggingOut_ = false;
  std::optional<SprotoType::UserInfo> userInfo_;
  std::string username_;
  std::string passwordDigest_;
  double nextReconnectGateTime_ = 0;
  double lastServerHeartbeatTime_ = 0;
  double lastSendHeartbeatTime_ = 0;
  int loginAnswers_ = 0;
  bool lastLoginOk_ = false;
  int64_t lastLoginReason_ = 0;
  std::string lastConnectError_;
  int reconnectFailures_ = 0;
  void NoteLoginAnswer(bool ok, int64_t reason) {
    ++loginAnswers_;
    lastLoginOk_ = ok;
    lastLoginReason_ = reason;
  }
};

}  // namespace backend
