#pragma once
// The bot switch of a role, the match scene's bot scheduler and the role's level data, as the
// match flow and combat call them. The trees are ticked by the behaviour-tree runtime, which
// the scheduler drives; until it is wired, a scheduled tree is enabled but not ticked.
#include <string>
#include <vector>

#include "ai/role_ai_config.h"
#include "ai/role_ai_level.h"
#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"

namespace ai {

// The bot scheduler of the match scene. Trees are components of the roles' nodes.
class AIManager : public engine::Component {
 public:
  static AIManager* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<AIManager>(ctx); }

  float roundInterval = 0.5f;

  // Queue a tree's addition or removal for the next step (an assertion failure is logged for a
  // tree already queued or scheduled, resp. not scheduled; it is queued all the same).
  void Add(engine::Component* tree);
  void Remove(engine::Component* tree);
  // No step runs any more; queued changes stay queued.
  void Stop() { SetEnabled(false); }

  size_t ScheduledCount() const { return updateStack_.size(); }
  bool IsScheduled(const engine::Component* tree) const;

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  std::vector<engine::Ref<engine::Component>> updateStack_, addRecords_, removeRecords_;
  bool hadRecords_ = false;
};

// The role's level data.
class RoleAIEnv : public engine::Component {
 public:
  // The config in force: this one when set, else the settings store's (GameStates.aiConfig).
  const RoleAIConfig* config = nullptr;
  const RoleAIData* AIData = nullptr;
  // The capsule layout chosen for this bot, one of its level's; empty when the level has none.
  std::string capsuleLayout;
  engine::Event<RoleAILevel> LevelSetted;

  // The level's record becomes the bot's data and one of its capsule layouts is drawn at
  // random; then LevelSetted is raised.
  void SetLevel(RoleAILevel level);
};

// The bot switch of a role: its behaviour tree follows IsRunning.
class RoleAI : public engine::Component {
 public:
  engine::Ref<engine::Component> behaviorTree;
  engine::Ref<RoleAIEnv> aIEnv;

  bool IsRunning() const { return isRunning_; }
  // Enables the tree and schedules it when a scheduler exists; nothing when already running.
  void Run();
  // Disables the tree and unschedules it; nothing when not running.
  void Stop();

  // A uniformly random level, Level1 to Level4, from the context's generator.
  static RoleAILevel RandomAILevel(engine::Context& ctx);
  static RoleAILevel RandomAILevel() { return RandomAILevel(engine::Context::Require()); }

 private:
  void SetIsRunning(bool on);
  bool isRunning_ = false;
};

namespace RoleAIUtil {
inline RoleAILevel RandomLevel() { return RoleAI::RandomAILevel(); }
}  // namespace RoleAIUtil

// Installs the bot AI's services that lower modules call (the offline roster's levels).
void InstallAIServices(engine::Context& ctx);
// RoleAI, RoleAIEnv and AIManager under their type names.
void RegisterAIComponents(engine::ComponentRegistry& registry);

}  // namespace ai
