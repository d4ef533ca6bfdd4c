#pragma once
// The main menu: one button per scene of the application config, the logout, and the unattended
// run that applies the launch option "matchMode" and enters the waiting room by itself.
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"

namespace engine {
class Text;
}
namespace foundation {
class AppConfig;
}

namespace hud {

class MainUI : public engine::Component {
 public:
  engine::Ref<engine::Text> usernameText;

  // Unattended runs wait this long (uniform, seconds) before entering the waiting room.
  static constexpr float kAutorunMinWait = 3;
  static constexpr float kAutorunMaxWait = 5;

  // Online needs a logged-in agent; without one the login scene opens and nothing is stored.
  void LoadOnlineMode();
  void LoadOfflineMode();
  void LoadWaitingRoom();
  void LoadLoging();
  void LoadTutorial();
  void LoadNetworkTest();
  void LoadSetting();
  void LoadSelectSkin();
  void LoadSelectTeamId();
  void LoadAllObjects();
  void LoadManual();
  void LoadRank();
  // Sends the logout record and logs out when logged in; the login scene in every case.
  void Logout();

  // The applied "matchMode" (0 keeps the stored mode; 1 single; 2 team once open; 3 either, at
  // random, once open); another value is logged and changes nothing.
  static void ApplyMatchMode(engine::Context& ctx, int matchMode);

  void Awake() override;
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Open(const std::string& scene);
  void OpenConfigScene(std::string foundation::AppConfig::*scene);
  bool IsLogined() const;
  engine::Routine AutorunRoutine();
};

}  // namespace hud
