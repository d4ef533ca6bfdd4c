#pragma once
// The head display of one role: its name, health, armour and energy bars in their colours, the
// team-coloured circle under it and the local role's move marker, facing the tilted camera and
// hidden with the role when the local player cannot see it.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"

namespace engine {
class Canvas;
class Image;
class Text;
}  // namespace engine
namespace match {
class Role;
}

namespace hud {

class RoleUI : public engine::Component {
 public:
  engine::Ref<match::Role> role;
  engine::Ref<engine::Node> headUI;
  engine::Ref<engine::Canvas> headCanvas;
  engine::Ref<engine::Text> playerNameText;
  engine::Ref<engine::Node> movePoint;
  engine::Ref<engine::Image> backGroud;
  std::vector<std::string> backGroudSprites;  // one per energy grid count, from one grid
  engine::Ref<engine::Image> playerHealthImage;
  engine::Ref<engine::Image> playerShieldImage;
  engine::Ref<engine::Image> energyBarImage;
  engine::Ref<engine::Node> campCircle;

  // The background for g energy grids; g outside the sprites' range takes the nearest one.
  void SetEnergyGrids(int g);
  void UpdateColors();

  void Awake() override;
  void Start() override;
  void LateUpdate() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  match::Role* Role() const;
  engine::ScopedConnection selfMaked_, teamChanged_, weaponChanged_;
};

}  // namespace hud
