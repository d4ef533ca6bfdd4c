// The login scene against the in-process gate, driven through its widgets and its component.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/records.h"
#include "engine/input/input.h"
#include "tests/backend/screen_fixture.h"

namespace {

using agenttest::Client;
namespace names = backend::screen_names;

class LoginScreenTest : public agenttest::ScreenTest {
 protected:
  engine::InputField& NameField(Client& c) { return *Find<engine::InputField>(c, names::kUsernameInput); }
  engine::InputField& PasswordField(Client& c) { return *Find<engine::InputField>(c, names::kPasswordInput); }
  engine::Button& Button(Client& c, const char* path) { return *Find<engine::Button>(c, path); }
  std::string Tip(Client& c) { return LoginOf(c).Tip(); }
  // The account's stored records at the gate, oldest first, through a client of its own.
  std::vector<std::string> RecordKeys(const std::string& name, const std::string& password, bool byDevice = false) {
    Client& r = NewClient("reader_" + std::to_string(readers_++));
    EXPECT_EQ(LoginName(r, name, password, byDevice), 0);
    std::vector<std::string> keys;
    bool done = false;
    r.In([&] {
      r.agent->GetRecord(20, [&](const SprotoType::GetRecord::response& resp) {
        for (auto it = resp.records().rbegin(); it != resp.records().rend(); ++it) keys.push_back(it->key());
        done = true;
      });
    });
    EXPECT_TRUE(StepUntil([&] { return done; }));
    return keys;
  }
  void LogOut(Client& c) {
    c.In([&] { c.agent->Logout(); });
    ASSERT_TRUE(StepUntil([&] { return !c.agent->IsLogined(); }));
  }
  int readers_ = 0;
};

TEST_F(LoginScreenTest, login_FreshInstallTriesTheDeviceThenRegistersByDevice) {
  Client& c = OpenLogin();
  backend::Login& login = LoginOf(c);
  StepAll();  // Start
  EXPECT_TRUE(login.Tip().empty());
  // After 0.1 s the device is tried; nothing is known of it yet.
  ASSERT_TRUE(StepUntil([&] { return Tip(c) == "提示: 玩家名字注册后不可被修改"; }));
  EXPECT_FALSE(c.agent->IsLogined());
  EXPECT_TRUE(NameField(c).interactable());
  ASSERT_TRUE(Find<engine::Button>(c, names::kRandomButton)->node().activeSelf());

  Button(c, names::kRandomButton).Press();
  EXPECT_FALSE(NameField(c).text().empty());
  NameField(c).SetText("新玩家");
  c.In([&] {
    Button(c, names::kStartButton).Press();
    Button(c, names::kStartButton).Press();  // ignored while the first runs
  });
  EXPECT_TRUE(login.isRequesting());
  ASSERT_TRUE(StepUntil([&] { return !Dialog(c).texts.empty(); }));
  EXPECT_EQ(Dialog(c).texts, (std::vector<std::string>{"注册成功,即将登入游戏"}));
  EXPECT_FALSE(login.isRequesting());
  EXPECT_EQ(c.gs->Username(), "新玩家");
  EXPECT_TRUE(c.gs->IsDeviceRegisted());
  EXPECT_FALSE(NameField(c).interactable());
  EXPECT_FALSE(Find<engine::Button>(c, names::kRandomButton)->node().activeSelf());

  c.In([&] { Dialog(c).Yes(); });
  ASSERT_TRUE(WaitScene(c, "Tutorial"));  // the tutorial is not finished yet
  EXPECT_TRUE(c.agent->IsLogined());
  EXPECT_EQ(c.gs->UserId(), c.agent->UserRecord()->id());
  LogOut(c);
  // The registration's record goes out before the login, so the gate keeps it without a user.
  EXPECT_EQ(RecordKeys("x", c.deviceId(), true), (std::vector<std::string>{"LoginRecord"}));
}

TEST_F(LoginScreenTest, login_NewInstallFindsTheDevicesAccount) {
  {
    // An earlier installation on this device registered it.
    Client& old = NewClient("phone");
    int reason = -100;
    old.In([&] { old.agent->Register("老玩家", old.deviceId(), true, [&](const SprotoType::Register::response& r) { reason = int(r.reason()); }); });
    ASSERT_TRUE(StepUntil([&] { return reason != -100; }));
    ASSERT_EQ(reason, 0);
    RemoveClient(old);
    std::filesystem::remove(dir_ / "phone" / "prefs.json");
  }
  Prepare("phone", [](foundation::GameStates& gs) { gs.SetSkinName("Fancy"); });
  Client& c = OpenLogin("phone");
  ASSERT_TRUE(StepUntil([&] { return !Dialog(c).texts.empty(); }));
  EXPECT_EQ(Dialog(c).texts[0], "找到之前账号:\n <color=yellow>老玩家</color>\n即将登入游戏");
  EXPECT_EQ(NameField(c).text(), "老玩家");
  EXPECT_FALSE(NameField(c).interactable());
  EXPECT_TRUE(c.gs->IsFinishTutorial());
  EXPECT_TRUE(c.gs->IsDeviceRegisted());
  EXPECT_EQ(c.gs->Username(), "老玩家");
  EXPECT_EQ(c.gs->SkinName(), "Fancy");  // the name field held the stored name
  c.In([&] { Dialog(c).Yes(); });
  ASSERT_TRUE(WaitScene(c, "MainUI"));
}

TEST_F(LoginScreenTest, login_NameAndPasswordLogin) {
  {
    Client& r = NewClient("setup");
    ASSERT_EQ(RegisterName(r, "老王_007", "pass-word"), 0);
    RemoveClient(r);
  }
  Prepare("pc", [](foundation::GameStates& gs) {
    gs.SetIsLoginByDevice(false);
    gs.SetIsDeviceRegisted(true);
    gs.SetSkinName("Fancy");
  });
  Client& c = OpenLogin("pc");
  StepFor(0.5);
  EXPECT_TRUE(Dialog(c).texts.empty());  // no device login
  EXPECT_FALSE(NameField(c).interactable());
  // The password field masks until shown.
  PasswordField(c).SetText("bad");
  EXPECT_FALSE(LoginOf(c).PasswordVisible());
  EXPECT_EQ(PasswordField(c).displayedText(), "***");
  Find<engine::Toggle>(c, names::kShowPasswordToggle)->SetIsOn(true);
  EXPECT_TRUE(LoginOf(c).PasswordVisible());
  EXPECT_EQ(PasswordField(c).displayedText(), "bad");

  NameField(c).SetText("老王_007");
  c.In([&] { Button(c, names::kStartButton).Press(); });
  EXPECT_EQ(Tip(c), "登陆中...");
  ASSERT_TRUE(StepUntil([&] { return Tip(c) == "登录失败: 用户名或者密码不正确"; }));
  StepFor(3.1);
  EXPECT_EQ(Tip(c), "");  // a tip goes after its time

  PasswordField(c).SetText("pass-word");
  c.In([&] { Button(c, names::kStartButton).Press(); });
  ASSERT_TRUE(WaitScene(c, "Tutorial"));
  EXPECT_EQ(c.gs->Password(), "pass-word");
  EXPECT_EQ(c.gs->Username(), "老王_007");
  // Logged in under a name other than the stored one: the skin goes back to the default.
  EXPECT_EQ(c.gs->SkinName(), "Player01");
  // The password is never logged.
  for (const auto& l : c.logs) EXPECT_EQ(l.find("pass-word"), std::string::npos) << l;
}

TEST_F(LoginScreenTest, login_NameChecksShowTheirTips) {
  Prepare("pc", [](foundation::GameStates& gs) {
    gs.SetIsLoginByDevice(false);
    gs.SetIsDeviceRegisted(true);
  });
  Client& c = OpenLogin("pc");
  StepFor(0.2);
  struct Row {
    const char* name;
    const char* password;
    const char* tip;
  };
  const Row rows[] = {
      {"", "pw", "提示:用户名不能为空"},
      {"a", "pw", "提示:用户名长度必须大于1并小于16"},
      {"abcdefghijklmnop", "pw", "提示:用户名长度必须大于1并小于16"},
      {"with blank", "pw", "提示:用户名只能是由汉字、字母、下划线、数字组成"},
      {"with-hyphen", "pw", "提示:用户名只能是由汉字、字母、下划线、数字组成"},
      {"good_name", "", "提示:密码不能为空"},
      {"我是客服", "pw", "提示: 用户名包含敏感词[客服]"},
      {"the_admin_1", "pw", "提示: 用户名包含敏感词[admin]"},
  };
  for (const Row& r : rows) {
    // Typed in, as the player does; the field itself lets any length through.
    NameField(c).characterLimit = 0;
    NameField(c).SetText(r.name);
    PasswordField(c).SetText(r.password);
    c.In([&] { Button(c, names::kRegisterButton).Press(); });
    EXPECT_EQ(Tip(c), r.tip) << r.name;
    EXPECT_FALSE(LoginOf(c).isRequesting());
  }
  // The 2- and 15-unit names pass the checks and go to the gate.
  for (const char* ok : {"ab", "一二三四五六七八九十一二三四五"}) {
    NameField(c).SetText(ok);
    PasswordField(c).SetText("pw");
    c.In([&] { Button(c, names::kRegisterButton).Press(); });
    ASSERT_TRUE(StepUntil([&] { return !Dialog(c).texts.empty(); })) << ok;
    Dialog(c).texts.clear();
    Dialog(c).confirm = nullptr;
  }
  // A name taken.
  NameField(c).SetText("ab");
  c.In([&] { Button(c, names::kRegisterButton).Press(); });
  ASSERT_TRUE(StepUntil([&] { return Tip(c) == "注册失败: 用户已经存在"; }));

  // The space key checks the candidate names (a developer check).
  c.c().Service<engine::Input>().KeyDown(engine::KeyCode::Space);
  StepAll();
  c.c().Service<engine::Input>().KeyUp(engine::KeyCode::Space);
  EXPECT_EQ(c.CountLogs("包含敏感词"), 0);
}

TEST_F(LoginScreenTest, login_DeviceAlreadyRegisteredLogsIn) {
  {
    Client& old = NewClient("phone");
    int reason = -100;
    old.In([&] { old.agent->Register("早期玩家", old.deviceId(), true, [&](const SprotoType::Register::response& r) { reason = int(r.reason()); }); });
    ASSERT_TRUE(StepUntil([&] { return reason != -100; }));
    RemoveClient(old);
    std::filesystem::remove(dir_ / "phone" / "prefs.json");
  }
  // The first try by device is turned away, so the player goes on to register.
  server_.SetForcedReason(Protocol::Login::Tag, AgentCodes::ERROR_INVLID_USERNAME_OR_PASSWORD);
  Client& c = OpenLogin("phone");
  ASSERT_TRUE(StepUntil([&] { return Tip(c) == "提示: 玩家名字注册后不可被修改"; }));
  server_.SetForcedReason(Protocol::Login::Tag, std::nullopt);
  NameField(c).SetText("另一个名字");
  c.In([&] { Button(c, names::kStartButton).Press(); });
  // Reason 11: the device is marked registered and logged in.
  ASSERT_TRUE(WaitScene(c, "Tutorial"));
  EXPECT_TRUE(c.gs->IsDeviceRegisted());
  EXPECT_EQ(c.agent->UserRecord()->username(), "早期玩家");
  EXPECT_TRUE(Dialog(c).texts.empty());
}

TEST_F(LoginScreenTest, login_UnattendedLoopRegistersMadeUpNames) {
  // Every made-up name is taken for a while: the loop makes up new ones without a tip.
  server_.SetForcedReason(Protocol::Register::Tag, AgentCodes::ERROR_USER_ALREADY_EXIST);
  Client& c = OpenLogin("bot", {"-autorun", "-autoUsername", "-isLoginByDevice=False", "-matchMode=1"});
  ASSERT_TRUE(StepUntil([&] { return c.CountLogs("SaveVar username") >= 4; }, 10, 0.05f));
  EXPECT_EQ(Tip(c), "");
  server_.SetForcedReason(Protocol::Register::Tag, std::nullopt);
  ASSERT_TRUE(StepUntil([&] { return ActiveScene(c) == "MainUI"; }, 10, 0.05f));
  // The launch options became settings.
  EXPECT_EQ(c.gs->LoadVar("matchMode", ""), "1");
  EXPECT_FALSE(c.gs->IsLoginByDevice());
  const std::string name = c.gs->Username();
  const auto& config = c.c().Service<foundation::ConfigAssets>().Get<backend::UsernameConfig>("config/UsernameConfig");
  EXPECT_TRUE(config.HasName(name));
  EXPECT_EQ(c.gs->Password(), "plume8406");
  EXPECT_TRUE(Dialog(c).texts.empty());
  // The account was made with the unattended password.
  LogOut(c);
  Client& other = NewClient("other");
  EXPECT_EQ(LoginName(other, name, "plume8406"), 0);
}

TEST_F(LoginScreenTest, login_UnattendedDeviceAccountLogsInWithTheDeviceIdentifier) {
  // Logging in by device (the default), the made-up account is bound to the device, so the
  // login that follows the registration succeeds instead of looping.
  Client& c = OpenLogin("bot", {"-autorun", "-autoUsername"});
  ASSERT_TRUE(StepUntil([&] { return ActiveScene(c) == "MainUI"; }, 10, 0.05f));
  EXPECT_TRUE(c.gs->IsLoginByDevice());
  EXPECT_TRUE(c.gs->IsDeviceRegisted());
  EXPECT_TRUE(c.agent->IsLogined());
}

TEST_F(LoginScreenTest, login_UnattendedDeviceAccountMakesUpAnotherNameWhenItsNameIsTaken) {
  // Unattended clients of one gate draw their names from one short list: another device's
  // account may already hold the drawn name. The client draws again instead of stopping.
  server_.SetForcedReason(Protocol::Register::Tag, AgentCodes::ERROR_USER_ALREADY_EXIST);
  Client& c = OpenLogin("bot", {"-autorun", "-autoUsername"});
  ASSERT_TRUE(StepUntil([&] { return c.CountLogs("SaveVar username") >= 3; }, 10, 0.05f));
  EXPECT_EQ(c.CountLogs("Unattended registration"), 0);
  server_.SetForcedReason(Protocol::Register::Tag, std::nullopt);
  ASSERT_TRUE(StepUntil([&] { return ActiveScene(c) == "MainUI"; }, 10, 0.05f));
  EXPECT_TRUE(c.gs->IsDeviceRegisted());
  EXPECT_TRUE(c.agent->IsLogined());
}

TEST_F(LoginScreenTest, login_UnattendedPasswordIsASetting) {
  Client& c = OpenLogin("bot", {"-autorun", "-autoUsername", "-isLoginByDevice=False", "-autoPassword=another-pw"});
  ASSERT_TRUE(StepUntil([&] { return ActiveScene(c) == "MainUI"; }, 10, 0.05f));
  EXPECT_EQ(c.gs->LoadVar("autoPassword", ""), "another-pw");
  LogOut(c);
  Client& other = NewClient("other");
  EXPECT_EQ(LoginName(other, c.gs->Username(), "another-pw"), 0);
}

}  // namespace
