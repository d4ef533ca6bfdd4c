/*
 * Switches bots on and off and spreads the ticking of their trees over frames. RoleAI enables its
 * tree and queues it with the scene's AIManager, whose Update first applies the queued changes and
 * then ticks at most one tree. AIItem uses the same queue but leaves the tree's enabled state
 * alone. RoleAIStarter waits out a delay, then gives its listed roles a level and runs them. Since
 * changes are queued, a tree joins or leaves the schedule at the manager's next Update, not at the
 * call.
 */
#include "ai/role_ai.h"

#include <algorithm>

#include "ai/bt_variables.h"
#include "ai/tasks/register_tasks.h"
#include "ai/tutorial/game_teacher_ai.h"
#include "backend/matching.h"
#include "engine/core/loader.h"
#include "engine/core/random.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"

namespace ai {

namespace {
template <class T>
bool Contains(const std::vector<engine::Ref<T>>& list, const T* c) {
  return std::any_of(list.begin(), list.end(), [c](const auto& r) { return r.get() == c; });
}
// Drops a queued record of the tree; false when none was queued.
template <class T>
bool CancelQueued(std::vector<engine::Ref<T>>& list, const T* c) {
  auto it = std::find_if(list.begin(), list.end(), [c](const auto& r) { return r.get() == c; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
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

void AIManager::Load(const engine::Json& fields, engine::LoadScope& scope) {
  scope.ReadNonNegative(fields, "roundInterval", roundInterval);
}

bool AIManager::IsScheduled(const BehaviorTree* tree) const { return Contains(updateStack_, tree); }

void AIManager::Add(BehaviorTree* tree) {
  // A role template without a behaviour tree has nothing to schedule.
  if (!tree) {
    engine::log::Error("AIManager: a bot without a behaviour tree is not scheduled");
    return;
  }
  // Stopped and started again within one frame (a local role made again): the removal is
  // cancelled, so the tree stays scheduled once.
  if (CancelQueued(removeRecords_, tree)) {
    // removeIds_ mirrors removeRecords_, so both must lose the tree; an id left behind would
    // unschedule it at the next ApplyRecords.
    removeIds_.erase(std::find(removeIds_.begin(), removeIds_.end(), tree));
    return;
  }
  engine::log::Assert(!Contains(addRecords_, tree) && !Contains(updateStack_, tree), TreeName(tree));
  addRecords_.emplace_back(tree);
  hadRecords_ = true;
}

void AIManager::Remove(BehaviorTree* tree) {
  if (!tree) return;
  // Started and stopped within one frame: it never gets scheduled.
  if (CancelQueued(addRecords_, tree)) return;
  engine::log::Assert(!Contains(removeRecords_, tree) && Contains(updateStack_, tree), TreeName(tree));
  removeRecords_.emplace_back(tree);
  removeIds_.push_back(tree);
  hadRecords_ = true;
}

void AIManager::ApplyRecords() {
  for (auto& r : addRecords_) {
    BehaviorTree* t = r.get();
    if (!t) continue;  // destroyed while queued
    engine::log::Assert(!Contains(updateStack_, t), TreeName(t));
    updateStack_.push_back(r);
  }
  for (const BehaviorTree* id : removeIds_) {
    int i = -1;
    for (size_t k = 0; k < updateStack_.size(); ++k)
      if (updateStack_[k].get() == id && id) {
        i = static_cast<int>(k);
        break;
      }
    if (i < 0) continue;  // not scheduled, or destroyed: the cursor drops a destroyed one
    const int last = static_cast<int>(updateStack_.size()) - 1;
    // Removing an entry before the cursor shifts the later trees down, so the cursor moves with
    // them: at updateId 3, removing index 1 makes it 2, still the same tree. The test against 0
    // keeps it from going negative.
    if ((i < updateId || i == last) && updateId > 0) --updateId;
    updateStack_.erase(updateStack_.begin() + i);
  }
  // Four trees at a roundInterval of 0.5 are spaced 0.125 s apart. An empty schedule keeps the old
  // spacing, which avoids a division by zero.
  if (!updateStack_.empty()) UpdateInterval = roundInterval / static_cast<float>(updateStack_.size());
  addRecords_.clear();
  removeRecords_.clear();
  removeIds_.clear();
  hadRecords_ = false;
}

void AIManager::Update() {
  if (hadRecords_) ApplyRecords();
  if (updateStack_.empty()) return;
  const float now = static_cast<float>(context().time().time);
  if (now < nextUpdateTime) return;
  // updateId is public and entries may have gone since the last tick, so it is brought into range
  // before it indexes.
  if (updateId < 0 || updateId >= static_cast<int>(updateStack_.size())) updateId = 0;
  BehaviorTree* tree = updateStack_[static_cast<size_t>(updateId)].get();
  if (!tree) {
    // Its role is gone: dropped without a tick, so the next frame may tick the following tree.
    updateStack_.erase(updateStack_.begin() + updateId);
  } else {
    // A task that starts or stops a bot during this tick only changes the queues, so the schedule
    // and the cursor stay valid.
    tree->Tick();
    // Counted from this frame, not from the due time, so slow frames are not made up for: ten
    // trees spaced 0.05 s apart take about 1 s per round in frames of 0.1 s.
    nextUpdateTime = now + UpdateInterval;
    ++updateId;
  }
  if (updateId >= static_cast<int>(updateStack_.size())) updateId = 0;
}

// ---------------------------------------------------------------- RoleAI

RoleAILevel RoleAI::RandomAILevel(engine::Context& ctx) {
  // The integer Range leaves out its upper bound, so Max + 1 = 4 yields 0 to 3.
  return static_cast<RoleAILevel>(ctx.random().Range(0, static_cast<int>(RoleAILevel::Max) + 1));
}

void RoleAI::Awake() {
  // References already set win; the sibling lookup fills only empty ones.
  if (!behaviorTree) behaviorTree = node().GetComponent<BehaviorTree>();
  if (!aIEnv) aIEnv = node().GetComponent<RoleAIEnv>();
  // Off until Run, whatever the tree's data says.
  if (BehaviorTree* t = behaviorTree.get(); t && !isRunning_) t->SetEnabled(false);
}

void RoleAI::Load(const engine::Json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "behaviorTree", behaviorTree);
  scope.ReadComponentRef(fields, "aIEnv", aIEnv);
}

// Changes the flag and the tree's enabled state without telling the scheduler. Run returns early
// once the flag is set, so a bot that should be ticked is started through Run, not through this.
void RoleAI::SetIsRunning(bool on) {
  isRunning_ = on;
  if (auto* tree = behaviorTree.get()) tree->SetEnabled(on);
}

void RoleAI::Run() {
  if (isRunning_) return;
  // Robots' trees read their role through "role".
  if (BehaviorTree* t = behaviorTree.get(); t && dynamic_cast<SharedRole*>(t->FindVariable("role")))
    t->SetVariable<engine::Ref<match::Role>>("role", node().GetComponent<match::Role>());
  // Comes after "role" is filled, so the tree is enabled with its role already readable.
  SetIsRunning(true);
  if (AIManager* m = AIManager::Instance(&context())) m->Add(behaviorTree.get());
}

void RoleAI::Stop() {
  if (!isRunning_) return;
  SetIsRunning(false);
  if (AIManager* m = AIManager::Instance(&context())) m->Remove(behaviorTree.get());
}

void RoleAIExtersion::Toggle(RoleAI* ai) {
  if (!ai) return;
  if (ai->IsRunning())
    ai->Stop();
  else
    ai->Run();
}

// ---------------------------------------------------------------- AIItem

void AIItem::Awake() {
  if (!behaviorTree) behaviorTree = node().GetComponent<BehaviorTree>();
}

void AIItem::Load(const engine::Json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "behaviorTree", behaviorTree);
}

void AIItem::SetIsRunning(bool on) {
  // Setting the same value twice must not reach the manager, where a second Add would fail the
  // assertion and queue the tree again.
  if (on == isRunning_) return;
  AIManager* m = AIManager::Instance(&context());
  if (!m) engine::log::Error("AIItem: no AIManager in the scene");
  if (m) {
    if (on)
      m->Add(behaviorTree.get());
    else
      m->Remove(behaviorTree.get());
  }
  isRunning_ = on;
}

// ---------------------------------------------------------------- RoleAIStarter

void RoleAIStarter::Load(const engine::Json& fields, engine::LoadScope& scope) {
  auto it = fields.find("rolesToStartAI");
  if (it != fields.end() && it->is_array()) {
    // The list gets its full size first, so its elements stay in place while the references are
    // read into them.
    rolesToStartAI.assign(it->size(), nullptr);
    for (size_t i = 0; i < it->size(); ++i) {
      // ReadComponentRef looks up a named field, so each array element is wrapped in a small
      // object of its own.
      engine::Json one = {{"role", (*it)[i]}};
      scope.ReadComponentRef(one, "role", rolesToStartAI[i]);
    }
  }
  int l = static_cast<int>(aiLevel);
  if (scope.Read(fields, "aiLevel", l)) {
    if (l < 0 || l > static_cast<int>(RoleAILevel::Max))
      scope.Error("aiLevel", "not a bot level (0..3)");
    else
      aiLevel = static_cast<RoleAILevel>(l);
  }
  scope.Read(fields, "isRandomAILevel", isRandomAILevel);
  scope.ReadNonNegative(fields, "startDelay", startDelay);
}

void RoleAIStarter::Start() { runAt_ = context().time().time + startDelay; }

void RoleAIStarter::Update() {
  // A negative runAt_ means nothing is due: before Start, and again after the one run.
  if (runAt_ < 0 || context().time().time < runAt_) return;
  runAt_ = -1;
  RunAI();
}

void RoleAIStarter::RunAI() {
  for (auto& ref : rolesToStartAI) {
    match::Role* r = ref.get();
    if (!r) continue;
    // The level goes in before Run, so the tree's first tick reads the right tuning. With
    // isRandomAILevel each role draws its own level.
    if (RoleAIEnv* env = r->aiEnv()) env->SetLevel(isRandomAILevel ? RoleAI::RandomAILevel(context()) : aiLevel);
    if (RoleAI* bot = r->ai()) bot->Run();
  }
}

// ---------------------------------------------------------------- registration

void InstallAIServices(engine::Context& ctx) {
  // Publishes the level source under the backend's interface, so callers there can draw a level
  // without including RoleAI.
  engine::Provide<backend::IAILevelSource>(ctx, &ctx.Service<AILevelSource>());
  RegisterTreeVariables(ctx);
  RegisterTreeTasks(ctx);
}

void RegisterAIComponents(engine::ComponentRegistry& registry) {
  registry.Register<RoleAI>("RoleAI");
  registry.Register<RoleAIEnv>("RoleAIEnv");
  registry.Register<AIManager>("AIManager");
  registry.Register<AIItem>("AIItem");
  registry.Register<RoleAIStarter>("RoleAIStarter");
  registry.Register<GameTeacherAI>("GameTeacherAI");
  registry.Register<GodMovement>("GodMovement");
  registry.Register<TutorialRoom>("TutorialRoom");
}

}  // namespace ai
