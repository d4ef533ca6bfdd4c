#pragma once
// The developer panels of the network-test scene: the backend agent's requests from fields and
// sliders (TestAgent), the raw transport's demonstration messages (TestSkynetClient), a room
// message load (TestGC) and the way back to the main menu (Test). Buttons are wired in data as
// {"buttons": {"Operation": "node path", ...}}.
#include <map>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/format.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/net/room_view.h"

namespace engine {
class InputField;
class Slider;
class Text;
class Toggle;
}  // namespace engine
namespace backend {
class Agent;
}

namespace devtools {

// Output lines kept by a panel: the latest `max`, shown joined with line breaks.
class PanelLog {
 public:
  explicit PanelLog(size_t max) : max_(max) {}
  void Add(std::string line, engine::Text* out);
  void Clear(engine::Text* out);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  size_t max_;
  std::vector<std::string> lines_;
};

// Buttons by operation name, read from data and wired in Awake.
class ButtonPanel : public engine::Component {
 public:
  // Runs the named operation; false when the panel has none of that name.
  virtual bool Run(std::string_view operation) = 0;
  void Awake() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  std::map<std::string, engine::Ref<engine::Node>> buttons_;
};

class TestAgent : public ButtonPanel {
 public:
  engine::Ref<engine::InputField> usernameText, passwordText, newPasswordText, recordTypeText, recordKeyText, recordValueText;
  engine::Ref<engine::Slider> rankSlider, killRobotCountSlider, killPlayerCountSlider, rankCountSlider, recordCountSlider;
  engine::Ref<engine::Text> rankText, killRobotCountText, killPlayerCountText, rankCountText, recordCountText;
  engine::Ref<engine::Toggle> isWinToggle;
  engine::Ref<engine::Text> ouputText;
  std::string defaultPassword = "719";
  PanelLog logList{12};

  void Register();
  void ChangePassword();
  void Login();
  void Logout();
  void EndBattle();
  void GetRankListByWin();
  void GetRankListByKillRobotCount();
  void GetRankListByKillPlayerCount();
  void AddRecord();
  void GetRecord();
  void DisConnect();
  void ClearOutput();
  template <class... A>
  void Log(std::string_view format, const A&... args) {
    WriteLine(engine::Format(format, args...));
  }

  bool Run(std::string_view operation) override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  void WriteLine(std::string line);
  void GetRankList(int type, const char* header);
  backend::Agent* agent() const;
  engine::Ref<backend::Agent> agent_;
};

class TestSkynetClient : public ButtonPanel {
 public:
  static constexpr const char* ServerHost = "127.0.0.1";
  int ServerPort = 8888;
  engine::Ref<engine::Text> statusText;
  PanelLog statusList{15};

  void Connect();
  void DisConnect();
  void HandShake();
  void SetValue();
  void GetValue();
  void Quit();
  template <class... A>
  void Log(std::string_view format, const A&... args) {
    WriteLine(engine::Format(format, args...));
  }

  bool Run(std::string_view operation) override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  void WriteLine(std::string line);
};

class TestGC : public engine::Component, public engine::room::RpcTarget, public engine::room::RoomObserved {
 public:
  enum class Mode { RPC = 0, Stream = 1, Event = 2 };
  engine::Ref<engine::room::RoomView> view;
  Mode mode = Mode::RPC;
  int callPerFrame = 4;
  std::string appDirName;
  int sendI = 0;
  engine::room::ReceiverGroup eventReceivers = engine::room::ReceiverGroup::All;

  void RPCTestGC(int n) {}
  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void OnRoomSerializeView(engine::room::RoomStream& stream, const engine::room::MessageInfo& info) override;

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  engine::ScopedConnection events_;
};

class Test : public ButtonPanel {
 public:
  void RetrunToMainUI();
  bool Run(std::string_view operation) override;

 private:
  engine::Routine ReturnRoutine();
};

}  // namespace devtools
