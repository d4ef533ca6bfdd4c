#pragma once
// The login screen: fills the name and password fields from the stored settings, logs in by
// itself on a device that has an account, registers new accounts (bound to the device by
// default), checks user names, shows tips, and loads the tutorial or the main menu. In the
// unattended mode ("autorun") it copies the launch options into the settings and logs in or
// registers made-up accounts by itself until a login succeeds.
#include <optional>
#include <string>

#include "backend/login/username_config.h"
#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"

namespace backend {

class Agent;

class Login : public engine::Component {
 public:
  engine::Ref<engine::InputField> usernameInput;
  engine::Ref<engine::InputField> passwordInput;  // may be none
  engine::Ref<engine::Text> tipText;
  engine::Ref<engine::Button> randomButton;
  std::string usernameConfigPath = "config/UsernameConfig";
  std::string sensitiveWordsPath = "config/sensitive_words.txt";
  static constexpr const char* kDefaultAutoPassword = "plume8406";

  // The password that the unattended mode gives the accounts it makes up: the stored setting
  // "autoPassword" (a launch option of that name in the unattended mode), by default "plume8406".
  std::string autoPassword() const;
  const UsernameConfig& usernameConfig();

  // ---- properties ----
  bool PasswordVisible() const;
  void SetPasswordVisible(bool visible);
  bool IsLocalTest() const;
  void SetIsLocalTest(bool on);
  std::string UsernameText() const;
  void SetUsernameText(const std::string& t);
  std::string PasswordText() const;
  void SetPasswordText(const std::string& t);
  // The device identifier when logging in by device, else the password field, else the stored one.
  std::string Password() const;
  bool IsByDevice() const;
  std::string Tip() const;
  bool isRequesting() const { return isRequesting_; }

  // ---- controls ----
  void StartByDevice();
  void Register();
  void RandomUsername();

  void StartLogin(bool isTryByNewDevice);
  void ShowTip(const std::string& tip, float interval);
  bool CheckUsernameAndPassword();
  bool ContainsSensitiveWord(const std::string& text, std::string& word);
  // Logs every configured name that contains a sensitive word; their number.
  int CheckAllUsernames();
  void GenAutoUserName();
  void EnterGame();

  static bool IsUnattended(engine::Context& ctx);

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  engine::Routine StartFlow();
  engine::Routine After(float seconds, void (Login::*step)());
  void LoginAfterPause();
  void RegisterAfterPause();
  void LoginStep() { StartLogin(false); }
  void LockUsername();
  void Confirm(const std::string& text, void (Login::*step)());
  const std::string& sensitiveWords();

  engine::Ref<Agent> agent_;
  double tipShowEndTime_ = 0;
  bool isRequesting_ = false;
  std::optional<std::string> sensitiveWords_;
  const UsernameConfig* usernameConfig_ = nullptr;
};

}  // namespace backend
