#pragma once
// The kill feed: one line per role death while the match runs (killer, victim, the weapon's icon
// in its quality colour), each removed after itemKeepTime.
#include <string>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"

namespace engine {
class Image;
class Text;
}  // namespace engine
namespace foundation {
class Entity;
}
namespace match {
class Role;
}

namespace hud {

class KillTipItem : public engine::Component {
 public:
  engine::Ref<engine::Text> killerText;
  engine::Ref<engine::Text> deadText;
  engine::Ref<engine::Image> methodImage;
  engine::Ref<engine::Image> weaponQualityImage;

  void SetKillName(const std::string& s);
  void SetDeadName(const std::string& s);
  void SetMethodSprite(const std::string& s);
  void SetQualityColor(engine::Color c);
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class KillTipList : public engine::Component {
 public:
  std::string killTipTemplate;
  std::string unknownMethodSprite;
  float itemKeepTime = 3;

  void Awake() override;
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnDied(match::Role* role, foundation::Entity* killer);
  engine::ScopedConnection died_;
};

}  // namespace hud
