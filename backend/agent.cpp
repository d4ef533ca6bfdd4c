/*
 * Keeps a client's session with the gate: login, accounts, game requests and the repair of a lost
 * link. Login, Register and ChangePassword run as routines that wait for a connection before they
 * send, while requests such as StartMatching are sent at once. Update drives the session, first
 * with the keep-alive and then with Dispatch, which takes in what has arrived. The name and
 * password digest stay stored so that a reconnect can log in again without the caller. Reply
 * handlers hold a Ref to the agent and do nothing once it is gone.
 */
#include "backend/agent.h"

#include "engine/core/device.h"
#include "foundation/config/app_config.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"

namespace backend {

namespace {

// The event is a service of the context and not a member of the agent, so subscriptions do not
// depend on one agent's lifetime.
struct AgentEvents {
  Agent::LoginedEvent logined;
};

// The context's transport, measured on the context's game clock.
struct AgentTransport {
  explicit AgentTransport(engine::Context& ctx) {
    core.SetClock([&ctx] { return ctx.time().time; });
  }
  NetCore core;
};

// Builds a local answer shaped like a refusal by the gate, so callers treat a dead link on the
// same path as a refused request. R needs set_ok and set_reason; the ChangePassword response
// carries a result code instead, hence the separate function below.
template <class R>
R Unreachable() {
  R r;
  r.set_ok(false);
  r.set_reason(AgentCodes::ERROR_CONNECT_SERVER_FAILED);
  return r;
}

SprotoType::ChangePassword::response ChangePasswordUnreachable() {
  SprotoType::ChangePassword::response r;
  r.set_result(AgentCodes::ERROR_CONNECT_SERVER_FAILED);
  return r;
}

// A reply handler that reaches the caller only while the agent lives.
template <class R, class F>
auto Guarded(engine::Ref<Agent> self, F callback) {
  return [self, callback = std::move(callback)](const R& r) {
    // An empty callback is allowed; the reply is then dropped.
    if (self && callback) callback(r);
  };
}

}  // namespace

Agent::LoginedEvent& Agent::Logined(engine::Context& ctx) { return ctx.Service<AgentEvents>().logined; }

// The transport belongs to the context and can outlive the agent, which is why OnDestroy resets
// it.
NetCore& Agent::Net(engine::Context& ctx) { return ctx.Service<AgentTransport>().core; }

// Game time, the same clock the transport is given, so heartbeats and link times are measured
// alike.
double Agent::Now() const { return context().time().time; }

// Copies the protocol's user record into the foundation type. It is empty until a login has
// succeeded and again after Restart; Logout leaves the last values in place.
std::optional<foundation::AgentUserInfo> Agent::UserInfo() const {
  if (!userInfo_) return std::nullopt;
  foundation::AgentUserInfo u;
  u.id = userInfo_->id();
  u.username = userInfo_->username();
  u.rank = userInfo_->rank();
  u.total_rounds = userInfo_->total_rounds();
  u.win_rounds = userInfo_->win_rounds();
  u.kill_robot_count = userInfo_->kill_robot_count();
  u.kill_player_count = userInfo_->kill_player_count();
  return u;
}

// ---------------------------------------------------------------- lifecycle

void Agent::Awake() {
  // A second agent in the same context removes its own node and never sets owner_. Start, Update
  // and OnDestroy test that flag, so the duplicate does not touch the first agent's link.
  if (!engine::ClaimInstance<Agent>(this)) {
    context().Destroy(&node());
    return;
  }
  owner_ = true;
  // The session has to last across scene changes, so its node is kept when a scene is loaded.
  context().DontDestroyOnLoad(&node());
  engine::Provide<foundation::IAgent>(context(), this, this);
}

void Agent::Start() {
  if (owner_) StartNet();
}

void Agent::OnDestroy() {
  // A duplicate turned away in Awake must not release the first agent's claim or reset its
  // transport.
  if (!owner_) return;
  owner_ = false;
  engine::ReleaseInstance<Agent>(this);
  engine::Unprovide<foundation::IAgent>(context(), this);
  // The session ends with its agent: no handler of it stays behind.
  NetCore& core = net();
  core.Init();
  core.Sender().Init();
  core.Receiver().Init();
}

// Brings the transport back to a blank state, for Start and for Restart. The receiver is reset
// before the heartbeat handler is added, as a later Init would clear that handler again.
void Agent::StartNet() {
  NetCore& core = net();
  core.Init();
  core.Sender().Init();
  core.Receiver().Init();
  core.Receiver().AddHandler<Protocol::HeartbeatS2C>([self = engine::Ref<Agent>(this)](const sproto::TypeBase*) {
    // Each server heartbeat renews the time that KeepAlive measures the server's silence from.
    if (Agent* a = self.get()) a->lastServerHeartbeatTime_ = a->Now();
    return std::unique_ptr<sproto::TypeBase>();
  });
}

// Dispatch runs without a login too, because the login reply itself comes in through it.
void Agent::Update() {
  if (!owner_) return;
  if (isLogined_ && !isLoggingOut_) KeepAlive();
  net().Dispatch();
}

// The link counts as good while it is connected and the server was heard from within
// kServerSilenceLimit; then at most a heartbeat is sent, one per kHeartbeatInterval. Otherwise a
// reconnect starts, followed by a new login. A link that is still connected but silent for too
// long takes this second path as well.
void Agent::KeepAlive() {
  NetCore& core = net();
  const double now = Now();
  if (core.IsConnected() && now <= lastServerHeartbeatTime_ + kServerSilenceLimit) {
    if (now > lastSendHeartbeatTime_ + kHeartbeatInterval) {
      core.Sender().Send<Protocol::HeartbeatC2S>();
      lastSendHeartbeatTime_ = now;
    }
    return;
  }
  if (now <= nextReconnectGateTime_) return;
  engine::log::Warning("Lose connection to gate, now reconnect...");
  std::string host;
  int port = 0;
  GateAddress(host, port);
  // Set before Connect, so the updates that follow do not start another attempt until
  // kReconnectInterval has passed, whether this one is pending or has failed.
  nextReconnectGateTime_ = now + kReconnectInterval;
  core.Connect(host, port, [self = engine::Ref<Agent>(this)](bool ok, const std::string& error) {
    Agent* a = self.get();
    if (!a) return;
    if (ok) {
      engine::log::Info("Reconnect to gate succeed");
      // No caller callback: a re-login raises no Logined.
      a->LoginToGate(nullptr);
    } else {
      engine::log::WarningF("Reconnect to gate failed: {0}", error);
      a->lastConnectError_ = error;
      ++a->reconnectFailures_;
    }
  });
}

// Fills host and port in both cases. False only tells that there is no GameStates and the
// AppConfig defaults were taken.
bool Agent::GateAddress(std::string& host, int& port) {
  if (foundation::GameStates* gs = foundation::GameStates::Instance(&context())) {
    host = gs->GateHost();
    port = gs->GatePort();
    return true;
  }
  foundation::AppConfig defaults;
  host = defaults.gateHost;
  port = defaults.gatePort;
  engine::log::ErrorF("Agent without GameStates: the default gate {0}:{1} is used", host, port);
  return false;
}

void Agent::AssertLogined(std::string_view operation) const {
  engine::log::Assert(isLogined_, engine::Format("{0} needs a login", operation));
}

// Ends with *connected set: at once when the link is up, otherwise when the connect has finished
// either way. The bool must live until then; the routines here keep it in their own frame while
// they co_await this one.
engine::Routine Agent::EnsureConnected(bool* connected, bool logConnect) {
  NetCore& core = net();
  if (core.IsConnected()) {
    *connected = true;
    co_return;
  }
  std::string host;
  int port = 0;
  GateAddress(host, port);
  // The outcome is read from the link once the connect is no longer pending.
  core.Connect(host, port, [self = engine::Ref<Agent>(this)](bool ok, const std::string& error) {
    if (Agent* a = self.get()) a->lastConnectError_ = ok ? std::string() : error;
  });
  while (core.IsConnecting()) co_await engine::NextFrame();
  *connected = core.IsConnected();
  if (*connected && logConnect) engine::log::InfoF("Login connect to gate {0}:{1} succeed", host, port);
}

// ---------------------------------------------------------------- login

void Agent::Login(const std::string& username, const std::string& password, bool isByDevice, LoginHandler callback) {
  engine::log::Assert(!password.empty(), "Login with an empty password");
  // A login whose link is up is left as it is, and neither the callback nor Logined fires. With
  // the link down the call goes on as a new login.
  if (isLogined_ && net().IsConnected()) {
    engine::log::Error("No need to login again");
    return;
  }
  // Both values are kept because KeepAlive logs in with them after a reconnect. A device login's
  // password is stored as given, any other as its MD5 digest.
  username_ = username;
  passwordDigest_ = isByDevice ? password : foundation::Helper::GetMd5Hash(password);
  isLogined_ = false;
  // The closure holds the context instead of the agent: that is all it needs to raise Logined,
  // which comes after the caller's own callback.
  engine::Context* ctx = &context();
  LoginHandler reply = [ctx, callback = std::move(callback)](const SprotoType::Login::response& r) {
    if (callback) callback(r);
    Logined(*ctx).Raise(r);
  };
  StartRoutine(LoginRoutine(std::move(reply)));
}

// A failed connect ends here with the unreachable answer, passed through the same reply as a real
// one, so the callback runs and Logined is raised in that case too.
engine::Routine Agent::LoginRoutine(LoginHandler reply) {
  bool connected = false;
  co_await EnsureConnected(&connected, true);
  if (!connected) {
    engine::log::WarningF("Login failed {0}", AgentCodes::ERROR_CONNECT_SERVER_FAILED);
    NoteLoginAnswer(false, AgentCodes::ERROR_CONNECT_SERVER_FAILED);
    reply(Unreachable<SprotoType::Login::response>());
    co_return;
  }
  co_await engine::WaitSeconds(kStepWait);
  LoginToGate(std::move(reply));
}

// Sends the stored name and digest, for LoginRoutine with a reply and for KeepAlive with none.
// isLogined_ follows the answer, so a refused re-login also stops the keep-alive.
void Agent::LoginToGate(LoginHandler reply) {
  SprotoType::Login::request req;
  req.set_username(username_);
  req.set_password(passwordDigest_);
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  req.set_version(gs ? gs->appConfig().VersionNumber() : foundation::AppConfig().VersionNumber());
  // A re-login (no reply wanted) is left to the keep-alive, which repairs a silent link anyway.
  auto answered = std::make_shared<bool>(false);
  // The answer can come from the gate or from ReplyDeadline. The shared flag lets the first one
  // through and drops the other.
  auto handle = [self = engine::Ref<Agent>(this), reply, answered](const SprotoType::Login::response& r) {
    Agent* a = self.get();
    if (!a || *answered) return;
    *answered = true;
    a->NoteLoginAnswer(r.ok(), r.reason());
    a->isLogined_ = r.ok();
    if (r.ok()) {
      a->userInfo_ = r.user();
      // Restarts the count of the server's silence. With an old time left here, KeepAlive could
      // take the new link for a dead one and reconnect at once.
      a->lastServerHeartbeatTime_ = a->Now();
      engine::log::InfoF("{0} Login succeed", a->username_);
    } else {
      engine::log::InfoF("{0} Login failed: {1}", a->username_, GetErrorText(r.reason(), &a->context()));
    }
    if (foundation::GameStates* g = foundation::GameStates::Instance(&a->context())) g->SetIsLastLoginSucceed(r.ok());
    if (reply) reply(r);
  };
  bool sent = net().Sender().Send<Protocol::Login>(req, handle);
  // The link went down between the connect and the send: the reply would never come.
  if (!sent) {
    NoteLoginAnswer(false, AgentCodes::ERROR_CONNECT_SERVER_FAILED);
    if (reply) reply(Unreachable<SprotoType::Login::response>());
  }
  // The deadline needs this request's session number, so it is read straight after the send,
  // before another request can change it. On expiry the unreachable answer goes through handle and
  // so updates the agent's state like a real one.
  if (sent && reply) {
    StartRoutine(ReplyDeadline(net().Sender().session(), answered, "Login",
                               [handle] { handle(Unreachable<SprotoType::Login::response>()); }));
  }
}

// Waits kReplyTimeout and returns quietly if the reply has come. Otherwise it removes the
// request's handler, drops the link and calls expire; with the link down, the next Login or
// Register connects afresh. what is kept as a bare pointer across the wait, so it should be a
// string literal.
engine::Routine Agent::ReplyDeadline(int64_t session, std::shared_ptr<bool> answered, const char* what,
                                     std::function<void()> expire) {
  co_await engine::WaitSeconds(static_cast<float>(kReplyTimeout));
  if (*answered) co_return;
  engine::log::WarningF("{0} reply not received within {1} s; the gate link is dropped", what, kReplyTimeout);
  NetCore& core = net();
  core.Sender().RemoveHandler(session);
  core.Disconnect();
  expire();
}

// ---------------------------------------------------------------- registration and password

void Agent::Register(const std::string& username, const std::string& password, bool isByDevice, RegisterHandler callback) {
  StartRoutine(RegisterRoutine(username, password, isByDevice, std::move(callback)));
}

// The strings are taken by value because the routine outlives the call that started it; references
// could dangle after the first co_await.
engine::Routine Agent::RegisterRoutine(std::string username, std::string password, bool isByDevice,
                                       RegisterHandler callback) {
  bool connected = false;
  co_await EnsureConnected(&connected, false);
  if (!connected) {
    if (callback) callback(Unreachable<SprotoType::Register::response>());
    co_return;
  }
  RegisterToGate(username, password, isByDevice, std::move(callback));
}

void Agent::RegisterToGate(const std::string& username, const std::string& password, bool isByDevice,
                           RegisterHandler callback) {
  engine::log::Assert(!username.empty() && !password.empty(), "Register with an empty user name or password");
  SprotoType::Register::request req;
  req.set_username(username);
  // The same rule as in Login, so registering and logging in send the same text for the same
  // password.
  req.set_password(isByDevice ? password : foundation::Helper::GetMd5Hash(password));
  req.set_is_by_device(isByDevice);
  auto answered = std::make_shared<bool>(false);
  // Two filters in a row: answered drops a second answer, and guarded drops one that comes after
  // the agent is gone.
  auto guarded = Guarded<SprotoType::Register::response>(this, callback);
  auto handle = [guarded, answered](const SprotoType::Register::response& r) {
    if (*answered) return;
    *answered = true;
    guarded(r);
  };
  bool sent = net().Sender().Send<Protocol::Register>(req, handle);
  // Nothing was sent, so no reply will come; the caller gets the unreachable answer right away.
  if (!sent && callback) callback(Unreachable<SprotoType::Register::response>());
  if (sent && callback) {
    StartRoutine(ReplyDeadline(net().Sender().session(), answered, "Register",
                               [handle] { handle(Unreachable<SprotoType::Register::response>()); }));
  }
}

void Agent::ChangePassword(const std::string& username, const std::string& from, const std::string& to,
                           ChangePasswordHandler callback) {
  StartRoutine(ChangePasswordRoutine(username, from, to, std::move(callback)));
}

// Works like RegisterRoutine, strings by value included, but reports a failed connect through the
// result code.
engine::Routine Agent::ChangePasswordRoutine(std::string username, std::string from, std::string to,
                                             ChangePasswordHandler callback) {
  bool connected = false;
  co_await EnsureConnected(&connected, false);
  if (!connected) {
    if (callback) callback(ChangePasswordUnreachable());
    co_return;
  }
  ChangePasswordToGate(username, from, to, std::move(callback));
}

void Agent::ChangePasswordToGate(const std::string& username, const std::string& from, const std::string& to,
                                 ChangePasswordHandler callback) {
  engine::log::Assert(!username.empty() && !from.empty() && !to.empty(),
                      "ChangePassword with an empty user name or password");
  SprotoType::ChangePassword::request req;
  req.set_username(username);
  // Digests also for device accounts.
  req.set_old_password(foundation::Helper::GetMd5Hash(from));
  req.set_new_password(foundation::Helper::GetMd5Hash(to));
  bool sent = net().Sender().Send<Protocol::ChangePassword>(
      req, Guarded<SprotoType::ChangePassword::response>(this, callback));
  if (!sent && callback) callback(ChangePasswordUnreachable());
}

// ---------------------------------------------------------------- logout, reset, restart

void Agent::Logout() {
  AssertLogined("Logout");
  StartRoutine(LogoutRoutine());
}

engine::Routine Agent::LogoutRoutine() {
  // While the session is being closed it is neither kept alive nor repaired: a reconnect now
  // would log the player straight back in.
  isLoggingOut_ = true;
  NetCore& core = net();
  core.Sender().Send<Protocol::Logout>();
  if (foundation::GameStates* gs = foundation::GameStates::Instance(&context())) gs->SetIsLastLoginSucceed(false);
  // Leaves time for the Logout message to go out before the link is cut.
  co_await engine::WaitSeconds(kStepWait);
  core.Disconnect();
  while (core.IsConnected()) co_await engine::WaitSeconds(kStepWait);
  // Both flags change together, after the link is down. Were isLoggingOut_ cleared earlier, Update
  // would find a login without a link and reconnect.
  isLogined_ = false;
  isLoggingOut_ = false;
}

void Agent::ResetPlayer() {
  AssertLogined("ResetPlayer");
  net().Sender().Send<Protocol::ResetPlayer>();
}

// Forgets the account and sets the timers to zero, so no reconnect logs the old player in again.
// Waiting logins and reply deadlines end with the routines; StartNet then clears the transport and
// puts the heartbeat handler back.
void Agent::Restart() {
  isLogined_ = false;
  isLoggingOut_ = false;
  userInfo_.reset();
  username_.clear();
  passwordDigest_.clear();
  nextReconnectGateTime_ = 0;
  lastServerHeartbeatTime_ = 0;
  lastSendHeartbeatTime_ = 0;
  StopAllRoutines();
  if (owner_) StartNet();
}

// ---------------------------------------------------------------- game operations

void Agent::EndBattle(int rank, bool isWin, int killRobotCount, int killPlayerCount) {
  // With the noRecord argument set, the match is neither sent nor added to the local totals.
  if (foundation::CommandArgs::Instance(context()).IsTrue("noRecord")) return;
  AssertLogined("EndBattle");
  if (!userInfo_) return;
  SprotoType::EndBattle::request req;
  req.set_rank(rank);
  req.set_is_win(isWin);
  req.set_kill_robot(killRobotCount);
  req.set_kill_player(killPlayerCount);
  // The local totals advance at once, without waiting for the gate, so UserInfo() is current after
  // the match. A win with 2 robots and 1 player killed adds 1 round, 1 win, 2 robot kills and 1
  // player kill.
  SprotoType::UserInfo& u = *userInfo_;
  u.set_kill_player_count(u.kill_player_count() + killPlayerCount);
  u.set_kill_robot_count(u.kill_robot_count() + killRobotCount);
  u.set_total_rounds(u.total_rounds() + 1);
  if (isWin) u.set_win_rounds(u.win_rounds() + 1);
  net().Sender().Send<Protocol::EndBattle>(req);
}

// The views are copied into the request, so the caller's text need not outlive the call.
void Agent::AddRecord(std::string_view type, std::string_view key, std::string_view value) {
  SprotoType::AddRecord::request req;
  SprotoType::Record& rec = req.mutable_record();
  rec.set_type(std::string(type));
  rec.set_key(std::string(key));
  rec.set_value(std::string(value));
  net().Sender().Send<Protocol::AddRecord>(req);
}

// The requests from here to StartGame share one pattern: check the login, send, and pass the reply
// on through Guarded. They open no connection themselves.
void Agent::GetRecord(int count, GetRecordHandler callback) {
  AssertLogined("GetRecord");
  SprotoType::GetRecord::request req;
  req.set_count(count);
  net().Sender().Send<Protocol::GetRecord>(req, Guarded<SprotoType::GetRecord::response>(this, std::move(callback)));
}

void Agent::GetRankList(int maxCount, RankType type, GetRankListHandler callback) {
  AssertLogined("GetRankList");
  SprotoType::GetRankList::request req;
  req.set_count(maxCount);
  // The type travels as the name of a counter, for example RankType::Win as "win_rounds".
  req.set_type(GetRankType(type));
  net().Sender().Send<Protocol::GetRankList>(req, Guarded<SprotoType::GetRankList::response>(this, std::move(callback)));
}

void Agent::StartMatching(const SprotoType::StartMatching::request& req, StartMatchingHandler callback) {
  AssertLogined("StartMatching");
  net().Sender().Send<Protocol::StartMatching>(req, Guarded<SprotoType::StartMatching::response>(this, std::move(callback)));
}

void Agent::AddRobot(const SprotoType::AddRobot::request& req, AddRobotHandler callback) {
  AssertLogined("AddRobot");
  net().Sender().Send<Protocol::AddRobot>(req, Guarded<SprotoType::AddRobot::response>(this, std::move(callback)));
}

void Agent::StopMatching(const SprotoType::StopMatching::request& req, StopMatchingHandler callback) {
  AssertLogined("StopMatching");
  net().Sender().Send<Protocol::StopMatching>(req, Guarded<SprotoType::StopMatching::response>(this, std::move(callback)));
}

void Agent::GetMatchingStatus(const SprotoType::GetMatchingStatus::request& req, GetMatchingStatusHandler callback) {
  AssertLogined("GetMatchingStatus");
  net().Sender().Send<Protocol::GetMatchingStatus>(
      req, Guarded<SprotoType::GetMatchingStatus::response>(this, std::move(callback)));
}

void Agent::StartGame(const SprotoType::StartGame::request& req, StartGameHandler callback) {
  AssertLogined("StartGame");
  net().Sender().Send<Protocol::StartGame>(req, Guarded<SprotoType::StartGame::response>(this, std::move(callback)));
}

// ---------------------------------------------------------------- texts

std::string Agent::GetError(int64_t reason) {
  // 0 means success and is answered here; other codes get their name from AgentCodes.
  if (reason == 0) return "No Error";
  return std::string(AgentCodes::ErrorName(reason));
}

// Chinese text for a reply code, where -1 stands for an unreachable server and 0 for success. A
// code without a case is logged as an error and gets a general text, so a new code needs its own
// line here.
std::string Agent::GetErrorText(int64_t reason, engine::Context* ctx) {
  switch (reason) {
    case -1: return "无法连接到服务器";
    case 0: return "执行成功";
    case 1: {
      foundation::GameStates* gs = foundation::GameStates::Instance(ctx);
      // Code 1 is worded by the kind of login: a device login reads that name and device do not
      // match, any other that name or password is wrong. Without GameStates the second text is
      // used.
      return gs && gs->IsLoginByDevice() ? "用户名和设备不匹配" : "用户名或者密码不正确";
    }
    case 2: return "用户已经在其它设备上登录";
    case 3: return "用户已经存在";
    case 4: return "请安装最新的客户端";
    case 5: return "找不到对应的匹配场次";
    case 6: return "找不到对应的玩家";
    case 7: return "匹配人数已满";
    case 8: return "匹配队伍中人数已满";
    case 9: return "找不到参与匹配的好友";
    case 10: return "游戏已经开始";
    case 11: return "设备已经被注册";
    case 12: return "服务器人数已满,请稍后再试";
    case 13: return "登录失败次数过多,请稍后再试";
    default:
      engine::log::ErrorF("Unknown Error {0}", reason);
      return "未知错误";
  }
}

// The strings are the names of the matching UserInfo fields, the counters that EndBattle advances.
std::string Agent::GetRankType(RankType type) {
  switch (type) {
    case RankType::KillRobot: return "kill_robot_count";
    case RankType::KillPlayer: return "kill_player_count";
    case RankType::Win: return "win_rounds";
  }
  // Reached only by a value outside the three cases, such as a cast integer; the result is then an
  // empty string.
  engine::log::ErrorF("Unknown rank type {0}", static_cast<int>(type));
  return {};
}

}  // namespace backend
