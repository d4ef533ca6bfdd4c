#include "ai/role_ai.h"

#include <algorithm>

#include "ai/bt_variables.h"
#include "backend/matching.h"
#include "engine/core/loader.h"
#include "engine/core/random.h"
#include "foundation/settings/game_states.h"

namespace ai {

namespace {
bool Contains(const std::vector<engine::Ref<engine::Component>>& list, const engine::Component* c) {
  return std::any_of(list.begin(), list.end(), [c](const auto& r) { return r.get() == c; });
}
std::string TreeName(const engine::Component* tree) { return tree ? tree->node().name() : std::string(); }

struct AILevelSource : backend::IAILevelSource {
  explicit AILevelSource(engine::Context& ctx) : ctx(ctx) {}
  int RandomAILevel() override { return static_cast<int>(RoleAI::RandomAILevel(ctx)); }
  engine::Context& ctx;
};
}  // namespace

// ---------------------------------------------------------------- AIManager

void AIManager::Awake() {
  if (!engine::ClaimInstance(this)) {
    engine::log::Error("A second AIManager in the scene is ignored");
    SetEnabled(false);
  }
}

void AIManager::OnDestroy() { engine::ReleaseInstance(this); }

bool AIManager::IsScheduled(const engine::Component* tree) const { return Contains(updateStack_, tree); }

void AIManager::Add(engine::Component* tree) {
  // A role template without a behaviour tree has nothing to schedule.
  if (!tree) {
    engine::log::Error("AIManager: a bot without a behaviour tree is not scheduled");
    return;
  }
  engine::log::Assert(!Contains(addRecords_, tree) && !Contains(updateStack_, tree), TreeName(tree));
  addRecords_.emplace_back(tree);
  hadRecords_ = true;
}

void AIManager::Remove(engine::Component* tree) {
  if (!tree) return;
  engine::log::Assert(!Contains(removeRecords_, tree) && Contains(updateStack_, tree), TreeName(tree));
  removeRecords_.emplace_back(tree);
  hadRecords_ = true;
}

void AIManager::Update() {
  if (!hadRecords_) return;
  for (auto& r : addRecords_)
    if (r) updateStack_.push_back(r);
  for (auto& r : removeRecords_) {
    auto it = std::find_if(updateStack_.begin(), updateStack_.end(), [&](const auto& s) { return s == r; });
    if (it != updateStack_.end()) updateStack_.erase(it);
  }
  // Trees of destroyed roles leave the schedule.
  updateStack_.erase(std::remove_if(updateStack_.begin(), updateStack_.end(), [](const auto& s) { return !s; }),
                     updateStack_.end());
  addRecords_.clear();
  removeRecords_.clear();
  hadRecords_ = false;
}

// ---------------------------------------------------------------- RoleAIEnv

void RoleAIEnv::SetLevel(RoleAILevel level) {
  const RoleAIConfig* in = config;
  if (!in) {
    if (foundation::GameStates* gs = foundation::GameStates::Instance(&context())) in = &gs->aiConfig();
  }
  if (!in) engine::log::ErrorF("RoleAIEnv of {0} has no AI config", node().name());
  AIData = in ? in->Get(level) : nullptr;
  capsuleLayout.clear();
  if (AIData && !AIData->capsuleLayouts.empty()) {
    const int n = static_cast<int>(AIData->capsuleLayouts.size());
    capsuleLayout = AIData->capsuleLayouts[static_cast<size_t>(context().random().Range(0, n))];
  }
  LevelSetted.Raise(level);
}

// ---------------------------------------------------------------- RoleAI

RoleAILevel RoleAI::RandomAILevel(engine::Context& ctx) {
  return static_cast<RoleAILevel>(ctx.random().Range(0, static_cast<int>(RoleAILevel::Max) + 1));
}

void RoleAI::SetIsRunning(bool on) {
  isRunning_ = on;
  if (auto* tree = behaviorTree.get()) tree->SetEnabled(on);
}

void RoleAI::Run() {
  if (isRunning_) return;
  SetIsRunning(true);
  if (AIManager* m = AIManager::Instance(&context())) m->Add(behaviorTree.get());
}

void RoleAI::Stop() {
  if (!isRunning_) return;
  SetIsRunning(false);
  if (AIManager* m = AIManager::Instance(&context())) m->Remove(behaviorTree.get());
}

void InstallAIServices(engine::Context& ctx) {
  engine::Provide<backend::IAILevelSource>(ctx, &ctx.Service<AILevelSource>());
  RegisterTreeVariables(ctx);
}

void RegisterAIComponents(engine::ComponentRegistry& registry) {
  registry.Register<RoleAI>("RoleAI");
  registry.Register<RoleAIEnv>("RoleAIEnv");
  registry.Register<AIManager>("AIManager");
}

}  // namespace ai
