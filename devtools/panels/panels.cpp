/*
 * Runs developer panels that exercise the backend agent, the bare backend connection and room
 * traffic, and one that returns to the main scene. On a button panel Load fills a map from
 * operation names to nodes, Awake subscribes to their buttons, and a click passes the name to Run,
 * which picks the method. Backend replies come back later through callbacks, and their results go
 * to a PanelLog. The room traffic test has no buttons: its mode decides which of its methods
 * sends.
 */
#include "devtools/panels/panels.h"

#include <nlohmann/json.hpp>

#include "backend/agent.h"
#include "backend/net/net_core.h"
#include "backend/protocol/sproto_type.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/net/room_client.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/app_config.h"
#include "foundation/contracts/room.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/game_states.h"

namespace devtools {

namespace {
// A missing slider reads as 0, and fractions are cut off, so 3.9 gives 3.
int SliderInt(const engine::Ref<engine::Slider>& s) { return s ? static_cast<int>(s->value()) : 0; }
std::string FieldText(const engine::Ref<engine::InputField>& f) { return f ? f->text() : std::string(); }
void ShowInt(const engine::Ref<engine::Text>& t, const engine::Ref<engine::Slider>& s) {
  if (engine::Text* text = t.get()) text->text = std::to_string(SliderInt(s));
}
backend::NetCore& Net(engine::Context& ctx) { return backend::Agent::Net(ctx); }
void ResetTransport(engine::Context& ctx) {
  backend::NetCore& net = Net(ctx);
  net.Init();
  net.Sender().Init();
  net.Receiver().Init();
}
}  // namespace

// ---- PanelLog, ButtonPanel ----

void PanelLog::Add(std::string line, engine::Text* out) {
  // Logged first, because the string is moved away on the next line. The client's log therefore
  // gets the line even when there is no output text.
  engine::log::Info(line);
  lines_.push_back(std::move(line));
  while (lines_.size() > max_) lines_.erase(lines_.begin());
  // The list is already trimmed from the front here, so lines added without a text still appear
  // when a later call brings one.
  if (!out) return;
  std::string joined;
  // The break goes before every line but the first, so the text does not end in an empty line.
  for (size_t i = 0; i < lines_.size(); ++i) joined += (i ? "\n" : "") + lines_[i];
  out->text = joined;
}

void PanelLog::Clear(engine::Text* out) {
  // The kept lines must go as well as the text, or the next Add would bring them back.
  lines_.clear();
  if (out) out->text.clear();
}

void ButtonPanel::Awake() {
  // The map comes from Load, so Load has to run before Awake for any button to work.
  for (auto& [operation, ref] : buttons_) {
    engine::Button* b = ref ? ref->GetComponent<engine::Button>() : nullptr;
    // Covers both an unresolved node and a node without a button; the remaining entries are still
    // connected.
    if (!b) {
      engine::log::ErrorF("{0}: no button for {1}", node().name(), operation);
      continue;
    }
    // Each handler carries its own copy of the name and does not depend on the map entry. Run's
    // result is ignored, so a name it does not know makes a button that does nothing.
    std::string op = operation;
    b->onClick.Subscribe(this, [this, op] { Run(op); });
  }
}

void ButtonPanel::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  auto it = f.find("buttons");
  if (it == f.end()) return;
  if (!it->is_object()) {
    scope.Error("buttons", "expected an object of operation names to node paths");
    return;
  }
  // The reader expects an object and a key, so each path is wrapped in a small object under "v".
  // Indexing the map creates the entry even if the path cannot be read, and Awake then reports
  // that operation.
  for (auto b = it->begin(); b != it->end(); ++b) scope.ReadNodeRef(nlohmann::json{{"v", b.value()}}, "v", buttons_[b.key()]);
}

// ---- TestAgent ----

backend::Agent* TestAgent::agent() const { return agent_.get(); }

void TestAgent::WriteLine(std::string line) { logList.Add(std::move(line), ouputText.get()); }

void TestAgent::Start() {
  engine::Context& ctx = context();
  ResetTransport(ctx);
  agent_ = backend::Agent::Instance(&ctx);
  // The panel stays usable without an agent: requests return early, while Logout and EndBattle
  // still write their line and DisConnect works on the connection directly.
  if (!agent_) engine::log::Warning("TestAgent: no backend agent in this client");
  if (engine::InputField* f = usernameText.get()) f->SetTextWithoutNotify("hello");
  if (engine::InputField* f = passwordText.get()) f->SetTextWithoutNotify(defaultPassword);
}

void TestAgent::Update() {
  // The agent dispatches in its own frame; without one the panel does.
  if (!agent_) Net(context()).Dispatch();
  // The labels are rebuilt from the sliders on every frame, so no change events are needed.
  ShowInt(rankText, rankSlider);
  ShowInt(killRobotCountText, killRobotCountSlider);
  ShowInt(killPlayerCountText, killPlayerCountSlider);
  ShowInt(rankCountText, rankCountSlider);
  ShowInt(recordCountText, recordCountSlider);
}

void TestAgent::Register() {
  backend::Agent* a = agent();
  if (!a) return;
  // The reply may arrive after this panel is destroyed. The callback therefore holds an engine
  // reference, which it tests before use, instead of a bare pointer. The other requests here do
  // the same.
  engine::Ref<TestAgent> self(this);
  a->Register(FieldText(usernameText), FieldText(passwordText), false, [self](const SprotoType::Register::response& r) {
    if (!self) return;
    if (r.ok()) self->Log("Register OK");
    else self->Log("Register failed {0}", backend::Agent::GetError(r.reason()));
  });
}

void TestAgent::ChangePassword() {
  backend::Agent* a = agent();
  if (!a) return;
  engine::Ref<TestAgent> self(this);
  a->ChangePassword(FieldText(usernameText), FieldText(passwordText), FieldText(newPasswordText),
                    [self](const SprotoType::ChangePassword::response& r) {
                      if (!self) return;
                      // Success is the result 0 here, while the Register and Login replies carry
                      // ok() and a separate reason.
                      if (r.result() == 0) self->Log("Change password OK");
                      else self->Log("Change password failed: {0}", backend::Agent::GetError(r.result()));
                    });
}

void TestAgent::Login() {
  backend::Agent* a = agent();
  if (!a) return;
  engine::Ref<TestAgent> self(this);
  a->Login(FieldText(usernameText), FieldText(passwordText), false, [self](const SprotoType::Login::response& r) {
    if (!self) return;
    // A failed login leaves before the user data is read.
    if (!r.ok()) {
      self->Log("Login failed: {0}", backend::Agent::GetError(r.reason()));
      return;
    }
    self->Log("Login succeed");
    const SprotoType::UserInfo& u = r.user();
    // Puts the player's current rank on the slider that EndBattle reads, so an unchanged slider
    // sends that rank back.
    if (engine::Slider* s = self->rankSlider.get()) s->SetValue(static_cast<float>(u.rank()));
    self->Log("User id:{0} rank:{1} win:{2} total:{3} kill:r {4} p {5}", u.id(), u.rank(), u.win_rounds(), u.total_rounds(),
              u.kill_robot_count(), u.kill_player_count());
  });
}

void TestAgent::Logout() {
  if (backend::Agent* a = agent()) a->Logout();
  Log("Logout");
}

void TestAgent::EndBattle() {
  // Read once, so the request and the logged line carry the same numbers.
  const int rank = SliderInt(rankSlider), robots = SliderInt(killRobotCountSlider), players = SliderInt(killPlayerCountSlider);
  // A missing toggle counts as a lost battle.
  const bool win = isWinToggle && isWinToggle->isOn();
  if (backend::Agent* a = agent()) a->EndBattle(rank, win, robots, players);
  Log("EndBattle rank:{0} isWin:{1} kill: r {2} p {3}", rank, win ? "True" : "False", robots, players);
}

// Shared by the three ranking buttons. The type is a RankType passed as an int, cast by the
// callers and cast back here.
void TestAgent::GetRankList(int type, const char* header) {
  backend::Agent* a = agent();
  if (!a) return;
  engine::Ref<TestAgent> self(this);
  // Copied into a string, because the callback runs after this call has returned and must not rely
  // on the caller's pointer.
  std::string title = header;
  a->GetRankList(SliderInt(rankCountSlider), static_cast<backend::Agent::RankType>(type),
                 [self, title](const SprotoType::GetRankList::response& r) {
                   if (!self) return;
                   self->Log("{0}", title);
                   // Numbers the entries from 1 in the order received; the user's own rank is
                   // printed separately beside it.
                   int i = 1;
                   for (const SprotoType::UserInfo& u : r.users())
                     self->Log("Rank {0} user:{1} rank:{2} win:{3} total:{4} kill:r {5} p {6}", i++, u.username(), u.rank(),
                               u.win_rounds(), u.total_rounds(), u.kill_robot_count(), u.kill_player_count());
                 });
}

void TestAgent::GetRankListByWin() { GetRankList(static_cast<int>(backend::Agent::RankType::Win), "==== GetRankListByWin ===="); }
void TestAgent::GetRankListByKillRobotCount() {
  GetRankList(static_cast<int>(backend::Agent::RankType::KillRobot), "==== GetRankListByKillRobotCount ====");
}
void TestAgent::GetRankListByKillPlayerCount() {
  GetRankList(static_cast<int>(backend::Agent::RankType::KillPlayer), "==== GetRankListByKillPlayerCount ====");
}

void TestAgent::AddRecord() {
  // No callback is passed, so the panel shows nothing for this request; GetRecord lists the
  // records the backend returns.
  if (backend::Agent* a = agent()) a->AddRecord(FieldText(recordTypeText), FieldText(recordKeyText), FieldText(recordValueText));
}

void TestAgent::GetRecord() {
  backend::Agent* a = agent();
  if (!a) return;
  engine::Ref<TestAgent> self(this);
  a->GetRecord(SliderInt(recordCountSlider), [self](const SprotoType::GetRecord::response& r) {
    if (!self) return;
    self->Log("==== GetRecord ===");
    int i = 1;
    for (const SprotoType::Record& rec : r.records())
      self->Log("{0} type:{1} key:{2} value:{3} time:{4}", i++, rec.type(), rec.key(), rec.value(), rec.time());
  });
}

void TestAgent::DisConnect() { Net(context()).Disconnect(); }
void TestAgent::ClearOutput() { logList.Clear(ouputText.get()); }

bool TestAgent::Run(std::string_view op) {
  // Names must match exactly, including case: "DisConnect" is found, "Disconnect" returns false. A
  // new operation needs a row here as well as its method.
  static const std::pair<std::string_view, void (TestAgent::*)()> kOps[] = {
      {"Register", &TestAgent::Register},
      {"ChangePassword", &TestAgent::ChangePassword},
      {"Login", &TestAgent::Login},
      {"Logout", &TestAgent::Logout},
      {"EndBattle", &TestAgent::EndBattle},
      {"GetRankListByWin", &TestAgent::GetRankListByWin},
      {"GetRankListByKillRobotCount", &TestAgent::GetRankListByKillRobotCount},
      {"GetRankListByKillPlayerCount", &TestAgent::GetRankListByKillPlayerCount},
      {"AddRecord", &TestAgent::AddRecord},
      {"GetRecord", &TestAgent::GetRecord},
      {"DisConnect", &TestAgent::DisConnect},
      {"ClearOutput", &TestAgent::ClearOutput}};
  for (const auto& [name, fn] : kOps)
    if (name == op) {
      (this->*fn)();
      return true;
    }
  return false;
}

void TestAgent::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  // Reads the button map; without this call Awake would find nothing to connect.
  ButtonPanel::Load(f, scope);
  scope.Read(f, "defaultPassword", defaultPassword);
  scope.ReadComponentRef(f, "usernameText", usernameText);
  scope.ReadComponentRef(f, "passwordText", passwordText);
  scope.ReadComponentRef(f, "newPasswordText", newPasswordText);
  scope.ReadComponentRef(f, "recordTypeText", recordTypeText);
  scope.ReadComponentRef(f, "recordKeyText", recordKeyText);
  scope.ReadComponentRef(f, "recordValueText", recordValueText);
  scope.ReadComponentRef(f, "rankSlider", rankSlider);
  scope.ReadComponentRef(f, "killRobotCountSlider", killRobotCountSlider);
  scope.ReadComponentRef(f, "killPlayerCountSlider", killPlayerCountSlider);
  scope.ReadComponentRef(f, "rankCountSlider", rankCountSlider);
  scope.ReadComponentRef(f, "recordCountSlider", recordCountSlider);
  scope.ReadComponentRef(f, "rankText", rankText);
  scope.ReadComponentRef(f, "killRobotCountText", killRobotCountText);
  scope.ReadComponentRef(f, "killPlayerCountText", killPlayerCountText);
  scope.ReadComponentRef(f, "rankCountText", rankCountText);
  scope.ReadComponentRef(f, "recordCountText", recordCountText);
  scope.ReadComponentRef(f, "isWinToggle", isWinToggle);
  scope.ReadComponentRef(f, "ouputText", ouputText);
}

// ---- TestSkynetClient ----

void TestSkynetClient::WriteLine(std::string line) { statusList.Add(std::move(line), statusText.get()); }

void TestSkynetClient::Start() { ResetTransport(context()); }
// This panel talks to the connection without an agent, so it has to dispatch by itself for the
// reply callbacks to run.
void TestSkynetClient::Update() { Net(context()).Dispatch(); }

void TestSkynetClient::Connect() {
  engine::Ref<TestSkynetClient> self(this);
  // Copied so that the reply names the port that was tried, even if ServerPort has changed by
  // then.
  const int port = ServerPort;
  Net(context()).Connect(ServerHost, port, [self, port](bool ok, const std::string& error) {
    if (!self) return;
    if (ok) self->Log("Connect to {0}:{1} succeed", ServerHost, port);
    else self->Log("Connect to {0}:{1} failed: {2}", ServerHost, port, error);
  });
}

void TestSkynetClient::DisConnect() { Net(context()).Disconnect(); }

void TestSkynetClient::HandShake() {
  engine::Ref<TestSkynetClient> self(this);
  // The handshake carries no request data, hence the null pointer.
  Net(context()).Sender().Send<Protocol::Handshake>(nullptr, [self](const SprotoType::Handshake::response& r) {
    if (self) self->Log("HandShake succeed: {0}", r.msg());
  });
}

void TestSkynetClient::SetValue() {
  SprotoType::Set::request r;
  // GetValue asks for this same key, so the two buttons work as a write and a read back. This one
  // passes no callback and shows nothing.
  r.set_what("hello");
  r.set_value("world");
  Net(context()).Sender().Send<Protocol::Set>(r);
}

void TestSkynetClient::GetValue() {
  SprotoType::Get::request r;
  r.set_what("hello");
  engine::Ref<TestSkynetClient> self(this);
  Net(context()).Sender().Send<Protocol::Get>(r, [self](const SprotoType::Get::response& resp) {
    if (self) self->Log("Response: {0}", resp.result());
  });
}

void TestSkynetClient::Quit() { Net(context()).Sender().Send<Protocol::Quit>(); }

bool TestSkynetClient::Run(std::string_view op) {
  static const std::pair<std::string_view, void (TestSkynetClient::*)()> kOps[] = {
      {"Connect", &TestSkynetClient::Connect}, {"DisConnect", &TestSkynetClient::DisConnect},
      {"HandShake", &TestSkynetClient::HandShake}, {"SetValue", &TestSkynetClient::SetValue},
      {"GetValue", &TestSkynetClient::GetValue}, {"Quit", &TestSkynetClient::Quit}};
  for (const auto& [name, fn] : kOps)
    if (name == op) {
      (this->*fn)();
      return true;
    }
  return false;
}

void TestSkynetClient::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ButtonPanel::Load(f, scope);
  scope.ReadComponentRef(f, "statusText", statusText);
  // The data can change the port only; the host is not read here.
  scope.Read(f, "serverPort", ServerPort);
}

// ---- TestGC ----

namespace {
constexpr engine::EnumName<TestGC::Mode> kModes[] = {{"RPC", TestGC::Mode::RPC}, {"Stream", TestGC::Mode::Stream}, {"Event", TestGC::Mode::Event}};
}

// The name must stay equal to the one Update passes to Rpc, or the call finds no method.
void TestGC::DeclareRpcs(engine::room::RpcTable& rpcs) { rpcs.Add("RPCTestGC", &TestGC::RPCTestGC); }

void TestGC::Awake() {
  eventReceivers = engine::room::ReceiverGroup::All;
  // A view given in the data wins over the one on this node.
  if (!view) view = node().GetComponent<engine::room::RoomView>();
}

void TestGC::Start() {
  auto& room = context().Service<engine::room::RoomClient>();
  if (auto* service = engine::Provided<foundation::IRoomService>(&context())) service->SetUseRpcReceiverCache(true);
  // A directory name that is already set is kept; only an empty one is looked up before it becomes
  // the nickname.
  if (appDirName.empty()) appDirName = foundation::Helper::GetProjectDirName(context());
  room.SetNickname(appDirName);
}

void TestGC::OnEnable() {
  // The mode is checked only at this moment, so a later switch to Event subscribes nothing until
  // the component is enabled again.
  if (mode != Mode::Event) return;
  // Received events are only counted by the client; nothing to do with them here.
  events_ = context().Service<engine::room::RoomClient>().eventReceived.Subscribe(
      this, [](uint8_t, const std::vector<engine::room::Value>&, const engine::room::Player&) {});
}

void TestGC::OnDisable() { events_ = {}; }

void TestGC::Update() {
  auto& room = context().Service<engine::room::RoomClient>();
  engine::room::RoomView* v = view.get();
  // Leaves early outside a room, where there is nobody to send to, and also without a view.
  if (!room.inRoom() || !v) return;
  // In RPC mode each client in the room sends, in Event mode only the owner of the view, and in
  // Stream mode nothing is sent from here. With callPerFrame 10 and three clients, RPC mode makes
  // 30 calls per round of frames, each relayed to all of them.
  if (mode == Mode::RPC) {
    for (int i = 0; i < callPerFrame; ++i) v->Rpc("RPCTestGC", engine::room::Target::AllViaServer, sendI++);
  } else if (mode == Mode::Event && v->isMine()) {
    for (int i = 0; i < callPerFrame; ++i) room.RaiseEvent(1, {engine::room::MakeValue(sendI++)}, eventReceivers, false);
  }
}

void TestGC::OnRoomSerializeView(engine::room::RoomStream& stream, const engine::room::MessageInfo&) {
  if (mode != Mode::Stream) return;
  // The reader must take as many values as the writer put in, so mode and callPerFrame have to
  // agree on all clients. With 3, the writer sends three integers and the reader takes three and
  // discards them.
  for (int i = 0; i < callPerFrame; ++i) {
    if (stream.isWriting()) {
      stream.SendNext(sendI++);
    } else {
      int ignored = 0;
      stream.ReceiveNext(ignored);
    }
  }
}

void TestGC::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadEnum(f, "mode", mode, std::span<const engine::EnumName<Mode>>(kModes));
  scope.Read(f, "callPerFrame", callPerFrame);
  scope.ReadComponentRef(f, "view", view);
}

// ---- Test ----

void Test::RetrunToMainUI() { StartRoutine(ReturnRoutine()); }

// Runs as a routine so that waiting for the connection to close does not block the frame. The
// connection is polled every 0.1 seconds, and the scene load starts only once it is down.
engine::Routine Test::ReturnRoutine() {
  auto& room = context().Service<engine::room::RoomClient>();
  room.Disconnect();
  while (room.connected()) co_await engine::WaitSeconds(0.1f);
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  // The fixed name is used only when there are no game states to ask for the configured scene.
  const std::string scene = gs ? gs->appConfig().sceneMainUI : std::string("MainUI");
  // The app manager is preferred; without one the scene is loaded directly through the context.
  if (auto* app = foundation::AppManager::Instance(&context())) app->LoadScene(scene);
  else context().scenes().LoadSceneAsync(scene);
}

bool Test::Run(std::string_view op) {
  // The operation name in the data has to use this exact spelling.
  if (op != "RetrunToMainUI") return false;
  RetrunToMainUI();
  return true;
}

}  // namespace devtools
