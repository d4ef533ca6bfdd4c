#pragma once
// The bot switch of a role, the match scene's bot scheduler, the plain tree holder of scripts
// and the helpers that start and toggle bots. The scheduler ticks the running trees by hand, one
// tree a frame at most, spaced so that each is ticked about every roundInterval seconds.
#include <string>
#include <vector>

#include "ai/role_ai_config.h"
#include "ai/role_ai_env.h"
#include "ai/role_ai_level.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"

namespace match {
class Role;
}

namespace ai {

using BehaviorTree = engine::bt::BehaviourTree;

// The bot scheduler of the match scene.
class AIManager : public engine::Component {
 public:
  static AIManager* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<AIManager>(ctx); }

  float roundInterval = 0.5f;
  // Spacing between two ticks: roundInterval / number of scheduled trees.
  float UpdateInterval = 0;
  float nextUpdateTime = 0;
  // The cursor: index in the schedule of the next tree to tick.
  int updateId = 0;

  // Queue a tree's addition or removal for the next step (an assertion failure is logged for a
  // tree already queued or scheduled, resp. not scheduled; it is queued all the same).
  void Add(BehaviorTree* tree);
  void Remove(BehaviorTree* tree);
  // No step runs any more; queued changes stay queued.
  void Stop() { SetEnabled(false); }

  size_t ScheduledCount() const { return updateStack_.size(); }
  bool IsScheduled(const BehaviorTree* tree) const;
  // The scheduled trees in order (a destroyed one reads as none until the cursor drops it).
  const std::vector<engine::Ref<BehaviorTree>>& updateStack() const { return updateStack_; }
  bool hadRecords() const { return hadRecords_; }

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  void ApplyRecords();
  std::vector<engine::Ref<BehaviorTree>> updateStack_, addRecords_, removeRecords_;
  // Identities of the queued removals, so a tree destroyed after its removal was queued is still
  // found (its handle then reads as none).
  std::vector<const BehaviorTree*> removeIds_;
  bool hadRecords_ = false;
};

// The bot switch of a role: its behaviour tree follows IsRunning.
class RoleAI : public engine::Component {
 public:
  engine::Ref<BehaviorTree> behaviorTree;
  engine::Ref<RoleAIEnv> aIEnv;

  bool IsRunning() const { return isRunning_; }
  void SetIsRunning(bool on);
  // Enables the tree and schedules it when a scheduler exists; nothing when already running.
  void Run();
  // Disables the tree and unschedules it; nothing when not running.
  void Stop();

  // A uniformly random level, Level1 to Level4, from the context's generator.
  static RoleAILevel RandomAILevel(engine::Context& ctx);
  static RoleAILevel RandomAILevel() { return RandomAILevel(engine::Context::Require()); }

  void Awake() override;
  // "behaviorTree" and "aIEnv": component references on the role's tree; both default to the
  // sibling of that type.
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  bool isRunning_ = false;
};

// A plain tree holder for scripts: setting IsRunning schedules or unschedules its tree.
class AIItem : public engine::Component {
 public:
  engine::Ref<BehaviorTree> behaviorTree;
  bool IsRunning() const { return isRunning_; }
  void SetIsRunning(bool on);
  void Awake() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  bool isRunning_ = false;
};

// Starts the bots of listed roles, startDelay seconds after the scene began.
class RoleAIStarter : public engine::Component {
 public:
  std::vector<engine::Ref<match::Role>> rolesToStartAI;
  RoleAILevel aiLevel = RoleAILevel::Level1;
  bool isRandomAILevel = false;
  float startDelay = 1;

  void RunAI();
  void Start() override;
  void Update() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  double runAt_ = -1;
};

namespace RoleAIUtil {
inline RoleAILevel RandomLevel() { return RoleAI::RandomAILevel(); }
}  // namespace RoleAIUtil

struct RoleAIExtersion {
  // Stop when it runs, else Run.
  static void Toggle(RoleAI* ai);
};

// Installs the bot AI's services that lower modules call (the offline roster's levels) and its
// tree task types and variable kinds.
void InstallAIServices(engine::Context& ctx);
// RoleAI, RoleAIEnv, AIManager, AIItem and RoleAIStarter under their type names.
void RegisterAIComponents(engine::ComponentRegistry& registry);

}  // namespace ai
