#pragma once
// The tasks of the scripted tutorial's tree: they stage the lesson around the local player's
// role (HUD elements shown, hidden and pointed at, messages, sounds, figures, spawned and moved
// objects, inventory and capsule region changes, instant actions) and wait for game conditions.
// Every effect is local; nothing is sent to the room.
//
// Node fields are tree variables that the tree holder fills from the scene (GameTeacherAI) before
// the tree first runs, so the tasks take what they act on (a figure, an inventory manager, a
// role, a mover) when they start rather than when the tree is built. A field that the task needs
// and that holds none makes the task fail, reported once for that task.
#include <string>
#include <vector>

#include "ai/tasks/bot_task.h"
#include "engine/anim/skeleton_animation.h"
#include "foundation/conditions/game_value.h"
#include "hud/binding/ui_controller.h"
#include "world/items/item_config.h"

namespace combat {
class TriggerableEntityActionInfo;
}
namespace world {
class CapsuleRegion;
class InventoryInfo;
class InventoryManager;
class ItemInfo;
}  // namespace world

namespace ai {

class GodMovement;
using NodeVar = engine::bt::Shared<engine::Ref<engine::Node>>;

// The node a field holds; none is reported once (naming the field's variable) when `required`.
class TutorialTask {
 protected:
  engine::Node* NodeOf(const engine::bt::Task& t, const NodeVar& v, const char* field, bool required = true);
  // Reports once per task: the first failure of a run explains it, repeats would only flood.
  void ReportOnce(const engine::bt::Task& t, const std::string& message);
  bool reported_ = false;
};

class ChangeScene : public engine::bt::Action, TutorialTask {
 public:
  std::string scene;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override { loader.Read(f, "scene", scene); }

 private:
  bool ok_ = false;
};

class ControlOperationIndicator : public engine::bt::Action, TutorialTask {
 public:
  bool isShow = false;
  hud::UIController::Element element = hud::UIController::Element::MoveJoyStick;
  std::vector<const world::ItemInfo*> items;
  const world::InventoryInfo* inventory = nullptr;
  world::ItemQuality quality = world::ItemQuality::Level1;
  hud::OperationIndicator::Type opType = hud::OperationIndicator::Type::Click;
  std::string text;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool ok_ = false;
};

class ControlSound : public engine::bt::Action, TutorialTask {
 public:
  enum class Op : int { Start = 0, Stop = 1 };
  NodeVar binder;
  std::string sound;
  Op op = Op::Start;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return engine::bt::Status::Success; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class ControlUI : public engine::bt::Action, TutorialTask {
 public:
  std::vector<hud::UIController::Element> elements;
  bool isShow = false;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool ok_ = false;
};

class PlaySkeletalAnimation : public engine::bt::Action, TutorialTask {
 public:
  NodeVar who;
  std::string ani, nextAni;  // animation names of the figure's data
  bool loop = false, nextLoop = false;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // What the task acts on, taken from its node fields when it starts.
  void SetUp();
  // A world figure or one in the canvas.
  engine::Ref<engine::SkeletonAnimation> animation_;
  engine::Ref<engine::SkeletonGraphic> graphic_;
  bool ok_ = false;
};

class ShowMessage : public engine::bt::Action {
 public:
  std::string text;
  float time = 0;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return engine::bt::Status::Success; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

// `template` is a scene node made from a template of the catalogue (usually inactive, a model);
// each run makes one new copy of that template, not pooled and not networked.
class SpawnObject : public engine::bt::Action, TutorialTask {
 public:
  NodeVar templateNode;  // "template" in data
  NodeVar position;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
  engine::Ref<engine::Node> lastSpawned;
};

class TriggleAction : public engine::bt::Action, TutorialTask {
 public:
  RoleVar role;
  const combat::TriggerableEntityActionInfo* action = nullptr;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool ok_ = false;
};

class ClearInventoryItem : public engine::bt::Action, TutorialTask {
 public:
  NodeVar who;
  const world::InventoryInfo* inventoryInfo = nullptr;
  const world::ItemInfo* item = nullptr;
  int slotId = 0;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // What the task acts on, taken from its node fields when it starts.
  void SetUp();
  engine::Ref<world::InventoryManager> mananger_;
  bool ok_ = false;
};

class SelectInventoryItem : public engine::bt::Action, TutorialTask {
 public:
  NodeVar who;
  const world::ItemInfo* item = nullptr;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // What the task acts on, taken from its node fields when it starts.
  void SetUp();
  engine::Ref<match::Role> role_;
  bool ok_ = false;
};

// `capsuleRegion` is the node of a capsule region placed in the scene.
class AsignCapsuleRegion : public engine::bt::Action, TutorialTask {
 public:
  NodeVar who;
  NodeVar capsuleRegion;
  void OnStart() override;
  engine::bt::Status OnUpdate() override { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // What the task acts on, taken from its node fields when it starts.
  void SetUp();
  engine::Ref<match::Role> role_;
  bool ok_ = false;
};

class GodMove : public engine::bt::Action, TutorialTask {
 public:
  NodeVar who;
  NodeVar targetPos;
  bool needWait = true;
  float speed = 0;
  void OnStart() override;
  // Without a mover a waiting move fails (reported): nothing would ever arrive.
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // What the task acts on, taken from its node fields when it starts.
  void SetUp();
  engine::Ref<GodMovement> movememnt_;
  bool moving_ = false;
  bool ok_ = false;
};

class GameConditionsOk : public engine::bt::Conditional {
 public:
  std::vector<foundation::GameCondition> conditions;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

// The tutorial's task types under their names.
void RegisterTutorialTasks(engine::Context& ctx);

}  // namespace ai
