/*
 * Takes the player, or an unattended client, from the account screen to the first game scene.
 * Launch options go into GameStates on wake, then the start routine fills the input fields and
 * picks the opening step. From there login and registration lead into each other through their
 * reply handlers, directly, after a pause or behind a confirmation. GameStates keeps the name,
 * password and device flag between those steps, while the Agent carries the requests. Replies and
 * confirmations can come after this screen is gone, so they hold a Ref and do nothing when it no
 * longer resolves.
 */
#include "backend/login/login.h"

#include <fstream>
#include <sstream>

#include "backend/agent.h"
#include "backend/records.h"
#include "engine/core/device.h"
#include "engine/core/random.h"
#include "engine/input/input.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/data_root.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"

namespace backend {

namespace {
// Can be null, so each use in this file tests the pointer before it reads or writes a setting.
foundation::GameStates* States(engine::Context& ctx) { return foundation::GameStates::Instance(&ctx); }

constexpr const char* kNoUsername =
    "Unattended mode has no user name to log in or register with: pass -username=NAME -password=PASSWORD, or "
    "-autoUsername to make one up";
}  // namespace

bool Login::IsUnattended(engine::Context& ctx) { return foundation::CommandArgs::Instance(ctx).IsTrue("autorun"); }

std::string Login::autoPassword() const {
  foundation::GameStates* gs = States(context());
  return gs ? gs->LoadVar("autoPassword", kDefaultAutoPassword) : std::string(kDefaultAutoPassword);
}

// Looked up on the first call and kept as a pointer to the asset held by ConfigAssets, not as a
// copy. usernameConfigPath must therefore be set before that call; a later change of the path has
// no effect.
const UsernameConfig& Login::usernameConfig() {
  if (!usernameConfig_) usernameConfig_ = &context().Service<foundation::ConfigAssets>().Get<UsernameConfig>(usernameConfigPath);
  return *usernameConfig_;
}

const std::string& Login::sensitiveWords() {
  if (!sensitiveWords_) {
    const std::string path = foundation::DesignerDataPath(context(), sensitiveWordsPath);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    if (in) {
      ss << in.rdbuf();
    } else {
      engine::log::ErrorF("Sensitive-word list {0} can not be read; no word is checked", path);
    }
    // Stored even when the file could not be read: an empty text counts as loaded, so the error is
    // logged once and not at every name check.
    sensitiveWords_ = ss.str();
  }
  return *sensitiveWords_;
}

void Login::Load(const engine::Json& fields, engine::LoadScope& scope) {
  scope.Read(fields, "usernameConfig", usernameConfigPath);
  scope.Read(fields, "sensitiveWordsText", sensitiveWordsPath);
}

// ---------------------------------------------------------------- properties

bool Login::PasswordVisible() const {
  engine::InputField* f = passwordInput.get();
  return f && f->contentType() != engine::InputField::ContentType::Password;
}

void Login::SetPasswordVisible(bool visible) {
  engine::InputField* f = passwordInput.get();
  if (!f) return;
  f->SetContentType(visible ? engine::InputField::ContentType::Standard : engine::InputField::ContentType::Password);
  f->ForceLabelUpdate();
}

bool Login::IsLocalTest() const {
  foundation::GameStates* gs = States(context());
  return gs && gs->IsLocalTest();
}

// The flag lives in GameStates alone. Without it the setter does nothing and IsLocalTest answers
// false.
void Login::SetIsLocalTest(bool on) {
  if (foundation::GameStates* gs = States(context())) gs->SetIsLocalTest(on);
}

std::string Login::UsernameText() const { return usernameInput ? usernameInput->text() : std::string(); }

void Login::SetUsernameText(const std::string& t) {
  if (usernameInput) usernameInput->SetText(t);
}

std::string Login::PasswordText() const { return passwordInput ? passwordInput->text() : std::string(); }

void Login::SetPasswordText(const std::string& t) {
  if (passwordInput) passwordInput->SetText(t);
}

// The first source that applies wins: the device identifier for a device account, then the typed
// text, then the stored password. An empty field thus still logs in with the stored password, and
// text typed into it does not matter to a device account.
std::string Login::Password() const {
  foundation::GameStates* gs = States(context());
  if (gs && gs->IsLoginByDevice()) return context().device().uniqueIdentifier();
  std::string typed = PasswordText();
  if (!typed.empty()) return typed;
  return gs ? gs->Password() : std::string();
}

bool Login::IsByDevice() const {
  foundation::GameStates* gs = States(context());
  return gs && gs->IsLoginByDevice();
}

std::string Login::Tip() const { return tipText ? tipText->text : std::string(); }

// The end is an absolute game time: a tip shown at 12 s for 3 s is cleared by the first Update
// after 15 s. A new tip replaces both the text and the end of the one before.
void Login::ShowTip(const std::string& tip, float interval) {
  if (tipText) tipText->text = tip;
  tipShowEndTime_ = context().time().time + interval;
}

// ---------------------------------------------------------------- lifecycle

void Login::Awake() {
  engine::Context& ctx = context();
  if (!IsUnattended(ctx)) return;
  foundation::GameStates* gs = States(ctx);
  if (!gs) {
    engine::log::Error("Unattended login without GameStates: the launch options are not stored");
    return;
  }
  const foundation::CommandArgs& args = foundation::CommandArgs::Instance(ctx);
  const bool autoUsername = args.IsTrue("autoUsername");
  for (const std::string& name : args.GetArgNames()) {
    // With autoUsername the account options are left out, so they can not overwrite the stored
    // name that StartFlow tests, nor the pair that GenAutoUserName writes.
    if (autoUsername && (name == "username" || name == "password")) continue;
    const std::vector<std::string>* values = args.Item(name);
    // Only the first value of an option is kept, and an option without a value is stored as an
    // empty string.
    gs->SaveVar(name, values && !values->empty() ? (*values)[0] : std::string(), false);
  }
}

void Login::Start() { StartRoutine(StartFlow()); }

engine::Routine Login::StartFlow() {
  engine::Context& ctx = context();
  agent_ = engine::Ref<Agent>(Agent::Instance(&ctx));
  if (foundation::GameStates* gs = States(ctx)) {
    // Stored on wake, a launch option's user name is forgotten again by the application root on
    // the first run against a gate (its reset of another backend's account); it still stands.
    const foundation::CommandArgs& args = foundation::CommandArgs::Instance(ctx);
    const std::vector<std::string>* name = args.Item("username");
    if (IsUnattended(ctx) && !args.IsTrue("autoUsername") && gs->Username().empty() && name && !name->empty() &&
        !(*name)[0].empty()) {
      gs->SetUsername((*name)[0]);
    }
    // The fields must be filled before a branch below is taken, because StartLogin and Register
    // read the user name from the field and not from GameStates.
    SetUsernameText(gs->Username());
    SetPasswordText(gs->Password());
  }
  ShowTip("", 0);
  if (auto* app = foundation::AppManager::Instance(&ctx)) app->StopAllSounds();

  if (!IsUnattended(ctx)) {
    co_await engine::WaitSeconds(0.1f);
    foundation::GameStates* gs = States(ctx);
    // A device already marked as registered only gets its name locked and waits for the player.
    // Otherwise a quiet login is tried, whose failure ends in a hint and not in an error tip.
    if (gs && gs->IsDeviceRegisted()) {
      LockUsername();
    } else {
      // An account of this device may exist on the server though this installation forgot it.
      StartLogin(true);
    }
    co_return;
  }
  foundation::GameStates* gs = States(ctx);
  const bool autoUsername = foundation::CommandArgs::Instance(ctx).IsTrue("autoUsername");
  // A stored name that is in the name list is taken for one made up by an earlier run and is
  // logged in with again. Another name, or none, is replaced by a fresh one, which has to be
  // registered first.
  if (autoUsername && !usernameConfig().HasName(gs ? gs->Username() : std::string())) {
    GenAutoUserName();
    RegisterAfterPause();
  } else if (UsernameText().empty() && !IsByDevice()) {
    // Neither a login nor a registration can succeed without a name.
    engine::log::Error(kNoUsername);
  } else {
    LoginAfterPause();
  }
}

void Login::Update() {
  if (!Tip().empty() && context().time().time > tipShowEndTime_) {
    if (tipText) tipText->text.clear();
  }
  // Checks the whole name list against the sensitive words. The findings go to the log, and the
  // returned count is not used here.
  if (context().Service<engine::Input>().GetKeyDown(engine::KeyCode::Space)) CheckAllUsernames();
}

// Both parameters are taken by value because the routine resumes after its caller has returned,
// when a reference to a caller's local would dangle.
engine::Routine Login::After(float seconds, void (Login::*step)()) {
  co_await engine::WaitSeconds(seconds);
  (this->*step)();
}

// The pause matters on retries: a refused login or registration comes back through here or
// RegisterAfterPause, and without a wait the two could send requests to the gate back to back.
void Login::LoginAfterPause() {
  const float pause = static_cast<float>(context().random().Range(1, 3));
  StartRoutine(After(pause, &Login::LoginStep));
}

void Login::RegisterAfterPause() {
  const float pause = static_cast<float>(context().random().Range(1, 3));
  StartRoutine(After(pause, &Login::Register));
}

// Goes one way: no method here makes the field editable or shows the button again. SetUsernameText
// still works on a locked field, and the device lookup relies on that to show the name it found.
void Login::LockUsername() {
  if (usernameInput) usernameInput->SetInteractable(false);
  if (randomButton) randomButton->node().SetActive(false);
}

void Login::Confirm(const std::string& text, void (Login::*step)()) {
  engine::Ref<Login> self(this);
  auto action = [self, step] {
    if (Login* l = self.get()) (l->*step)();
  };
  if (auto* dialog = engine::Provided<foundation::IConfirmDialog>(&context())) {
    dialog->Show(text, action);
  } else {
    // Without a dialog the player could never confirm.
    engine::log::InfoF("No confirmation dialog; confirmed: {0}", text);
    // Runs the step before Confirm returns, so a caller must have finished the state the step
    // reads before it calls Confirm.
    action();
  }
}

// ---------------------------------------------------------------- controls

void Login::StartByDevice() {
  // Ignores a second press while a request is pending. The reply handlers clear the flag, and so
  // do the exits taken for a missing agent or a refused name or password, so that the player can
  // try again.
  if (isRequesting_) return;
  isRequesting_ = true;
  foundation::GameStates* gs = States(context());
  if (gs && gs->IsDeviceRegisted()) {
    StartLogin(false);
  } else {
    Register();
  }
}

void Login::RandomUsername() { SetUsernameText(usernameConfig().RandomName()); }

void Login::GenAutoUserName() {
  std::string name = usernameConfig().RandomName();
  if (foundation::GameStates* gs = States(context())) {
    // Name and password go into GameStates because unattended registration takes its password from
    // there. The name also goes into the field, from which Register reads it.
    gs->SetUsername(name);
    gs->SetPassword(autoPassword());
  }
  SetUsernameText(name);
}

void Login::StartLogin(bool isTryByNewDevice) {
  engine::Context& ctx = context();
  Agent* agent = agent_.get();
  // With a session already open no second request is sent. A login started after the device lookup
  // has succeeded takes this path straight into the game.
  if (agent && agent->IsLogined()) {
    EnterGame();
    return;
  }
  // The lookup for a new device shows no progress tip, as the player did not ask for it. The 99 s
  // are far longer than the agent's 10 s reply deadline, so the tip does not run out during that
  // wait.
  if (!isTryByNewDevice) ShowTip("登陆中...", 99);
  engine::log::InfoF("Login {0} isTryByNewDevice {1}", UsernameText(), isTryByNewDevice);
  if (!agent) {
    engine::log::Error("Login screen without Agent");
    ShowTip(engine::Format("登录失败: {0}", Agent::GetErrorText(AgentCodes::ERROR_CONNECT_SERVER_FAILED, &ctx)), 3);
    isRequesting_ = false;
    return;
  }
  engine::Ref<Login> self(this);
  agent->Login(UsernameText(), Password(), IsByDevice(), [self, isTryByNewDevice](const SprotoType::Login::response& r) {
    Login* l = self.get();
    if (!l) return;
    engine::Context& c = l->context();
    foundation::GameStates* gs = States(c);
    if (r.ok()) {
      // Compares the name in the field with the stored one, so it has to come before SyncUserInfo,
      // which copies the user record into the settings. A different name means a different
      // account, which starts with the default skin.
      if (gs && gs->Username() != l->UsernameText()) gs->SetSkinName(foundation::GameStates::DefalutSkinName);
      if (Agent* a = l->agent_.get()) {
        LoginRecord record{r.user().username(), RecordDeviceId(c), c.device().deviceName()};
        AgentExtension::AddRecord(*a, record);
      }
      // Password() falls back to the stored value, so an empty field writes back what was there.
      // For a device account this stores the device identifier.
      if (gs) gs->SetPassword(l->Password());
      if (auto* app = foundation::AppManager::Instance(&c)) {
        app->SyncUserInfo();
      } else {
        engine::log::Error("Login without AppManager: the user record is not copied into the settings");
      }
      // Set after a login by name as well, so the next visit to this screen locks the name and
      // skips the device lookup.
      if (gs) gs->SetIsDeviceRegisted(true);
      if (isTryByNewDevice) {
        l->LockUsername();
        // An account found for the device is not new, so EnterGame will choose the main UI over
        // the tutorial.
        if (gs) gs->SetIsFinishTutorial(true);
        // The name comes from the reply because the lookup was made by device and the field may be
        // empty or hold another name. The session is already open here; the confirmation only
        // holds back the entry into the game.
        l->SetUsernameText(r.user().username());
        l->Confirm(engine::Format("找到之前账号:\n <color=yellow>{0}</color>\n即将登入游戏", r.user().username()),
                   &Login::LoginStep);
      } else {
        l->EnterGame();
      }
    } else {
      // A failed lookup just means that there is no account to take up, so the player gets the
      // hint about choosing a name, not the reason code.
      if (isTryByNewDevice) {
        l->ShowTip("提示: 玩家名字注册后不可被修改", 20);
      } else {
        l->ShowTip(engine::Format("登录失败: {0}", Agent::GetErrorText(r.reason(), &c)), 3);
      }
      // The order of these tests decides the outcome. Wrong credentials (reason 1), with no
      // earlier successful login on record, pass all of them and reach the registration. If the
      // gate then answers that the name exists (3), Register draws a new name with autoUsername,
      // and otherwise logs the failure and stops.
      if (IsUnattended(c)) {
        // A gate that did not answer (unreachable, or silent past the reply deadline) or that
        // asked for a wait gets the same login again, every 10 s like a lost link: registering
        // anew could only make up a second account.
        if (r.reason() == AgentCodes::ERROR_CONNECT_SERVER_FAILED ||
            r.reason() == AgentCodes::ERROR_TOO_MANY_ATTEMPTS) {
          l->StartRoutine(l->After(static_cast<float>(Agent::kReconnectInterval), &Login::LoginStep));
        }
        // Still on only when the gate was not reached and the previous login had succeeded.
        else if (gs && gs->IsLastLoginSucceed()) l->LoginAfterPause();
        // An account in use elsewhere is not registered anew: that can only fail, or make up
        // another account behind the player's back. The refusal says what to do.
        else if (r.reason() == AgentCodes::ERROR_LOGIN_IN_OTHER_DIVECE) engine::log::Info("Unattended login stops here");
        else l->RegisterAfterPause();
      }
    }
    l->isRequesting_ = false;
  });
}

void Login::Register() {
  engine::Context& ctx = context();
  // Checked locally first, so a name or password that fails here never costs a request.
  if (!CheckUsernameAndPassword()) {
    isRequesting_ = false;
    // Unattended, nobody reads the tip and nothing tries again: say what is missing.
    if (IsUnattended(ctx)) {
      if (UsernameText().empty()) {
        engine::log::Error(kNoUsername);
      } else {
        engine::log::ErrorF("Unattended registration of '{0}' stopped: {1}; pass another -username=NAME or "
                            "-autoUsername",
                            UsernameText(), Tip());
      }
    }
    return;
  }
  foundation::GameStates* gs = States(ctx);
  // Read once and captured, so that the reply is judged by the kind of account that was requested,
  // even if the setting has changed in the meantime.
  const bool byDevice = IsByDevice();
  std::string password = byDevice ? ctx.device().uniqueIdentifier() : PasswordText();
  // Unattended, the stored password stands in for the field; a device account keeps the device
  // identifier, the credential its later logins send (the stored one would never log in).
  if (IsUnattended(ctx) && gs && !byDevice) password = gs->Password();
  Agent* agent = agent_.get();
  if (!agent) {
    engine::log::Error("Login screen without Agent");
    ShowTip(engine::Format("注册失败: {0}", Agent::GetErrorText(AgentCodes::ERROR_CONNECT_SERVER_FAILED, &ctx)), 3);
    isRequesting_ = false;
    return;
  }
  // Name and password are captured by value: on success exactly what was sent is stored, even if
  // the player has edited the fields since.
  const std::string name = UsernameText();
  engine::Ref<Login> self(this);
  agent->Register(name, password, byDevice, [self, name, password, byDevice](const SprotoType::Register::response& r) {
    Login* l = self.get();
    if (!l) return;
    engine::Context& c = l->context();
    foundation::GameStates* gs = States(c);
    const bool unattended = IsUnattended(c);
    if (r.ok()) {
      if (Agent* a = l->agent_.get()) {
        RegisterRecord record{name, RecordDeviceId(c), c.device().operatingSystem()};
        AgentExtension::AddRecord(*a, record);
      }
      if (gs) {
        gs->SetUsername(name);
        gs->SetPassword(password);
        // Registering by name leaves the flag alone; the login that follows sets it.
        if (byDevice) gs->SetIsDeviceRegisted(true);
      }
      l->LockUsername();
      if (unattended) l->LoginAfterPause();
      else l->Confirm("注册成功,即将登入游戏", &Login::LoginStep);
    } else if (byDevice && r.reason() == AgentCodes::ERROR_DEVICE_ALREADY_EXIST) {
      // The gate knows this device although the local flag was lost. The flag is restored and the
      // same device identifier is used to log in, so the player sees no error.
      if (gs) gs->SetIsDeviceRegisted(true);
      l->StartLogin(false);
    } else if (unattended && foundation::CommandArgs::Instance(c).IsTrue("autoUsername") &&
               (!byDevice || r.reason() == AgentCodes::ERROR_USER_ALREADY_EXIST)) {
      // A device account's made-up name may be another device's already (the name list is short
      // and clients of one gate draw from it at once): it draws again, as a name account does.
      l->GenAutoUserName();
      // The new name goes through Register again and so through the same local checks. A name that
      // fails them ends the retries with a log entry.
      l->RegisterAfterPause();
    } else {
      l->ShowTip(engine::Format("注册失败: {0}", Agent::GetErrorText(r.reason(), &c)), 3);
      // An unreachable gate has been reported by the login already.
      if (unattended && r.reason() != AgentCodes::ERROR_CONNECT_SERVER_FAILED) {
        engine::log::ErrorF("Unattended registration of '{0}' failed: {1} ({2}); nothing more is tried: pass the "
                            "account's -password=..., another -username=NAME, or -autoUsername",
                            name, Agent::GetErrorText(r.reason(), &c), Agent::GetError(r.reason()));
      }
    }
    l->isRequesting_ = false;
  });
}

// Each failed check leaves its reason in the tip before it returns, and unattended registration
// copies that tip into its log message.
bool Login::CheckUsernameAndPassword() {
  const std::string name = UsernameText();
  switch (CheckUsername(name)) {
    case UsernameProblem::Empty: ShowTip("提示:用户名不能为空", 3); return false;
    case UsernameProblem::Length: ShowTip("提示:用户名长度必须大于1并小于16", 3); return false;
    case UsernameProblem::Characters: ShowTip("提示:用户名只能是由汉字、字母、下划线、数字组成", 3); return false;
    case UsernameProblem::None: break;
  }
  // Asks Password(), not the field, so a device account passes by its identifier without a typed
  // password.
  if (Password().empty()) {
    ShowTip("提示:密码不能为空", 3);
    return false;
  }
  std::string word;
  // Comes last because the first call reads the word list from disk.
  if (ContainsSensitiveWord(name, word)) {
    ShowTip(engine::Format("提示: 用户名包含敏感词[{0}]", word), 3);
    return false;
  }
  return true;
}

bool Login::ContainsSensitiveWord(const std::string& text, std::string& word) {
  std::optional<std::string> found = FindSensitiveWord(sensitiveWords(), text);
  // Emptied when nothing is found, so no word from an earlier call is left in the caller's string.
  word = found.value_or(std::string());
  return found.has_value();
}

// Counts list entries, not distinct names: a name listed twice is logged and counted twice. The
// index in the log is the position in the list, starting at 0.
int Login::CheckAllUsernames() {
  const UsernameConfig& config = usernameConfig();
  int n = 0;
  for (size_t i = 0; i < config.names.size(); ++i) {
    std::string word;
    if (ContainsSensitiveWord(config.names[i], word)) {
      engine::log::WarningF("{0} {1} 包含敏感词 {2}", i, config.names[i], word);
      ++n;
    }
  }
  return n;
}

void Login::EnterGame() {
  engine::Context& ctx = context();
  foundation::GameStates* gs = States(ctx);
  if (!gs) {
    engine::log::Error("EnterGame without GameStates: no scene to load");
    return;
  }
  const foundation::AppConfig& app = gs->appConfig();
  // An unattended client goes to the main UI even with the tutorial unfinished, since nobody is
  // there to play it.
  const std::string& scene = IsUnattended(ctx) || gs->IsFinishTutorial() ? app.sceneMainUI : app.sceneTutorial;
  if (auto* manager = foundation::AppManager::Instance(&ctx)) {
    manager->LoadScene(scene);
  } else {
    engine::log::Error("EnterGame without AppManager: the scene is loaded directly");
    ctx.scenes().LoadSceneAsync(scene);
  }
}

}  // namespace backend
