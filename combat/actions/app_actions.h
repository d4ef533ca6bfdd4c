#pragma once
// Instant actions that reach beyond the entity: application commands, scene loads, game values,
// analytics records, the minimap, behaviour-tree events, and the list that chains actions.
#include <string>
#include <vector>

#include "backend/records.h"
#include "combat/skill/entity_action.h"
#include "foundation/conditions/game_value.h"

namespace combat {

class AppActionInfo : public TriggerableEntityActionInfo {
 public:
  enum class Type : int { ResetPlayer = 0, ResetTutorial = 1, StopMusic = 2, ResetDevice = 3, LeaveRoom = 4 };
  Type type = Type::ResetPlayer;
  // The entity is not used; a root that is missing makes the command do nothing.
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class LoadSceneActionInfo : public TriggerableEntityActionInfo {
 public:
  std::string scene;  // the scene's path
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

enum class ModifyOp : int { Add = 0, Set = 1, Sub = 2 };

// Writes a bool game value; a value of another type is not written (logged).
class ModifyBoolGameValueActionInfo : public TriggerableEntityActionInfo {
 public:
  foundation::GameValue type;
  bool value = false;
  bool onlySelfCanTrigger = true;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  // "type" is the game value's object {"type": n}.
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Adds to, sets or subtracts from an int game value; a value of another type is not written.
class ModifyIntGameValueActionInfo : public TriggerableEntityActionInfo {
 public:
  foundation::GameValue type;
  int value = 0;
  ModifyOp op = ModifyOp::Add;
  bool onlySelfCanTrigger = true;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Triggers its actions in order with the same entity and context. A list that reaches itself
// again stops after kMaxDepth nested passes, with an error, instead of recursing without end.
class MutipleActionInfo : public TriggerableEntityActionInfo {
 public:
  static constexpr int kMaxDepth = 8;
  std::vector<const TriggerableEntityActionInfo*> actions;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;

 private:
  mutable int depth_ = 0;
};

// Sends a tutorial analytics record while the backend agent is logged in.
class RecordTutorialActionInfo : public TriggerableEntityActionInfo {
 public:
  std::string recordType;
  mutable backend::TutorialRecord record;  // its device id set when first sent
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Sends the event `type` with up to three string arguments to the entity's behaviour tree; the
// arguments count up to the first empty one.
class SendBEEventActionInfo : public TriggerableEntityActionInfo {
 public:
  std::string type, arg1, arg2, arg3;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Switches the minimap's view, for the local role only and while a minimap exists.
class ShowMinimapActionInfo : public TriggerableEntityActionInfo {
 public:
  enum class Type : int { ShowRader = 0, HideRader = 1, ShowCenter = 2, ShowRightup = 3 };
  Type type = Type::ShowRader;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Registers every instant-action kind under its data name.
void RegisterInstantActionKinds(engine::Context& ctx);

}  // namespace combat
