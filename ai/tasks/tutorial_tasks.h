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
  // The T on the node a field holds, or none; an unset field is left to NodeOf to report.
  template <class T>
  static T* ComponentOf(const engine::bt::Task& t, const NodeVar& v) {
    engine::Node* n = t.Get(v).get();
    return n ? n->GetComponent<T>() : nullptr;
  }
  // Reports once per task: the first failure of a run explains it, repeats would only flood.
  void ReportOnce(const engine::bt::Task& t, const std::string& message);
  bool reported_ = false;
};

// Most of the lesson's tasks act once, when they start, taking what they act on from their node
// fields then; the update tells whether that worked. A task states only its act.
class OneShotTask : public engine::bt::Action, protected TutorialTask {
 public:
  void OnStart() final { ok_ = Act(); }
  engine::bt::Status OnUpdate() final { return ok_ ? engine::bt::Status::Success : engine::bt::Status::Failure; }

 protected:
  // False when the task could not act, said once (ReportOnce, NodeOf).
  virtual bool Act() = 0;

 private:
  bool ok_ = false;
};

// A one-shot task on the role of the node in `who`; a node that is no role is reported.
class OneShotRoleTask : public OneShotTask {
 public:
  NodeVar who;

 protected:
  bool Act() final;
  virtual bool ActOn(match::Role& role) = 0;
  engine::Ref<match::Role> role_;
};

class ChangeScene : public OneShotTask {
 public:
  std::string scene;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override { loader.Read(f, "scene", scene); }

 private:
  bool Act() override;
};

class ControlOperationIndicator : public OneShotTask {
 public:
  bool isShow = false;
  hud::UIController::Element element = hud::UIController::Element::MoveJoyStick;
  std::vector<const world::ItemInfo*> items;
  const world::InventoryInfo* inventory = nullptr;
  world::ItemQuality quality = world::ItemQuality::Level1;
  hud::OperationIndicator::Type opType = hud::OperationIndicator::Type::Click;
  std::string text;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool Act() override;
};

// Succeeds whatever its op: an unknown one is only logged.
class ControlSound : public OneShotTask {
 public:
  enum class Op : int { Start = 0, Stop = 1 };
  NodeVar binder;
  std::string sound;
  Op op = Op::Start;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool Act() override;
};

class ControlUI : public OneShotTask {
 public:
  std::vector<hud::UIController::Element> elements;
  bool isShow = false;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool Act() override;
};

class PlaySkeletalAnimation : public OneShotTask {
 public:
  NodeVar who;
  std::string ani, nextAni;  // animation names of the figure's data
  bool loop = false, nextLoop = false;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool Act() override;
  // A world figure or one in the canvas.
  engine::Ref<engine::SkeletonAnimation> animation_;
  engine::Ref<engine::SkeletonGraphic> graphic_;
};

class ShowMessage : public OneShotTask {
 public:
  std::string text;
  float time = 0;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool Act() override;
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

class TriggleAction : public OneShotTask {
 public:
  RoleVar role;
  const combat::TriggerableEntityActionInfo* action = nullptr;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool Act() override;
};

class ClearInventoryItem : public OneShotTask {
 public:
  NodeVar who;
  const world::InventoryInfo* inventoryInfo = nullptr;
  const world::ItemInfo* item = nullptr;
  int slotId = 0;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool Act() override;
  engine::Ref<world::InventoryManager> mananger_;
};

class SelectInventoryItem : public OneShotRoleTask {
 public:
  const world::ItemInfo* item = nullptr;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool ActOn(match::Role& role) override;
};

// `capsuleRegion` is the node of a capsule region placed in the scene.
class AsignCapsuleRegion : public OneShotRoleTask {
 public:
  NodeVar capsuleRegion;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  bool ActOn(match::Role& role) override;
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
