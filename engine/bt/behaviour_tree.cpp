/*
 * Owns one running instance of a tree asset and drives it from outside calls. Build creates the
 * tasks and variables and wakes the tasks; Tick then runs the root task, and Dispatch hands events
 * to the tasks registered through Listen. Since tasks can call back into the tree while it runs,
 * ticking_ and dispatching_ guard against rebuilding or ticking it underneath them. Disabling
 * interrupts the tasks but keeps the instance, while destroying or rebuilding drops it.
 */
#include "engine/bt/behaviour_tree.h"

#include <algorithm>

#include "engine/core/context.h"

namespace engine::bt {

namespace {
const std::string kNoName;
}  // namespace

const std::string& BehaviourTree::name() const { return asset_ ? asset_->name() : kNoName; }

bool BehaviourTree::Build(std::shared_ptr<const TreeAsset> asset) {
  if (ticking_ || dispatching_ > 0) {
    context().logger().Error(Format("Behaviour tree {0}: cannot be rebuilt from inside its own tick or event", name()));
    return false;
  }
  if (!awoken()) {
    // Only the asset is kept for now, and Awake finishes the job. The result says whether there is
    // something to build, not that it was built.
    asset_ = std::move(asset);
    pendingBuild_ = true;
    return asset_ != nullptr;
  }
  pendingBuild_ = false;
  Clear();
  asset_ = std::move(asset);
  // A null asset is a way to unload: the previous instance is already gone at this point.
  if (!asset_) return false;
  CallGuard guard(context());
  asset_->Instantiate(*this, taskBlock_, tasks_, variables_);
  // Enough room for every task, so listening never allocates while the tree runs.
  listeners_.reserve(tasks_.size());
  waking_ = true;
  for (auto& t : tasks_) t->OnAwake();
  waking_ = false;
  wakeLookups_.clear();
  return true;
}

// The cache compares type addresses and skips a component that is about to be destroyed, looking
// it up afresh. It is emptied after waking, so no component pointer outlives that phase.
Component* BehaviourTree::WakingLookup(const std::type_info& type, Component* (*find)(const Node&)) {
  if (!waking_) return find(node());
  for (const auto& [t, c] : wakeLookups_)
    if (t == &type && !c->destroyRequested()) return c;
  Component* c = find(node());
  // A miss is looked for again: a task may add what the next one looks for.
  if (c) wakeLookups_.emplace_back(&type, c);
  return c;
}

void BehaviourTree::Clear() {
  Interrupt();
  // The flags must agree with listeners_, which is emptied next.
  for (auto& t : tasks_) t->listening_ = false;
  listeners_.clear();
  tasks_.clear();
  taskBlock_.reset();
  variables_.clear();
  status_ = Status::Inactive;
}

void BehaviourTree::Interrupt() {
  // Aborting the root is enough to start the interruption, as tasks_ is in pre-order and the root
  // is its first entry.
  if (!tasks_.empty()) tasks_[0]->Abort();
  status_ = Status::Inactive;
}

Status BehaviourTree::Tick() {
  if (tasks_.empty() || !isActiveAndEnabled()) return Status::Inactive;
  if (ticking_) {
    context().logger().Error(Format("Behaviour tree {0}: Tick inside its own tick ignored", name()));
    return status_;
  }
  // A finished tree that may not restart keeps reporting its result without running a task, until
  // disabling or a rebuild resets the status.
  if ((status_ == Status::Success || status_ == Status::Failure) && !restartWhenComplete) return status_;
  CallGuard guard(context());
  ticking_ = true;
  Status s = tasks_[0]->Run();
  ticking_ = false;
  // Disabled during the pass: the tasks were interrupted and the next enable starts afresh.
  status_ = isActiveAndEnabled() && s != Status::Inactive ? s : Status::Inactive;
  return status_;
}

void BehaviourTree::SendEvent(std::string_view name) {
  TreeEvent e;
  e.name = name;
  Dispatch(e);
}

void BehaviourTree::SendEvent(std::string_view name, std::string_view arg1) {
  TreeEvent e;
  e.name = name;
  e.args[0] = arg1;
  e.argCount = 1;
  Dispatch(e);
}

void BehaviourTree::SendEvent(std::string_view name, std::string_view arg1, std::string_view arg2) {
  TreeEvent e;
  e.name = name;
  e.args[0] = arg1;
  e.args[1] = arg2;
  e.argCount = 2;
  Dispatch(e);
}

void BehaviourTree::SendEvent(std::string_view name, std::string_view arg1, std::string_view arg2,
                              std::string_view arg3) {
  TreeEvent e;
  e.name = name;
  e.args[0] = arg1;
  e.args[1] = arg2;
  e.args[2] = arg3;
  e.argCount = 3;
  Dispatch(e);
}

// The list may change while it is walked, so the loop uses indexes and a count taken up front. If
// A in [A, B, C] makes B stop listening, B's slot becomes null, C is still reached at index 2, and
// the list shrinks to [A, C] afterwards. Events sent from inside OnEvent nest, and only the
// outermost call removes the nulls.
void BehaviourTree::Dispatch(const TreeEvent& e) {
  if (tasks_.empty() || !isActiveAndEnabled()) return;
  CallGuard guard(context());
  ++dispatching_;
  // Tasks that start listening now hear the next event; those that stop are skipped.
  const size_t n = listeners_.size();
  for (size_t i = 0; i < n; ++i)
    if (Task* t = listeners_[i]) t->OnEvent(e);
  if (--dispatching_ == 0) std::erase(listeners_, nullptr);
}

void BehaviourTree::Listen(Task& t, bool on) {
  if (on) {
    listeners_.push_back(&t);
    return;
  }
  auto it = std::find(listeners_.begin(), listeners_.end(), &t);
  if (it == listeners_.end()) return;
  // Erasing during a dispatch would shift later listeners down and make the loop skip one, so the
  // slot is only blanked.
  if (dispatching_ > 0)
    *it = nullptr;
  else
    listeners_.erase(it);
}

Variable* BehaviourTree::FindVariable(std::string_view varName) const {
  for (auto& v : variables_)
    if (v->name() == varName) return v.get();
  return nullptr;
}

// SetVariable's failed cast does not tell a missing name from a wrong kind, so the name is looked
// up again to pick the message. Returning false lets the caller return this call directly.
bool BehaviourTree::ReportVariable(std::string_view varName) const {
  Variable* v = FindVariable(varName);
  if (!v)
    context().logger().Error(
        Format("Behaviour tree {0} on {1}: no variable named {2}", name(), node().name(), std::string(varName)));
  else
    context().logger().Error(Format("Behaviour tree {0} on {1}: variable {2} is of kind {3}, which cannot take that value",
                                    name(), node().name(), std::string(varName), v->kind()));
  return false;
}

// With duplicate names the first task in pre-order wins.
Task* BehaviourTree::FindTask(std::string_view taskName) const {
  for (auto& t : tasks_)
    if (t->name() == taskName) return t.get();
  return nullptr;
}

void BehaviourTree::Awake() {
  // A build requested before Awake takes precedence over the `tree` field, even when the requested
  // asset was null.
  if (pendingBuild_) {
    Build(asset_);
  } else if (!tree.empty() && !built()) {
    Build(context().Service<TreeLibrary>().Find(tree));
  }
}

void BehaviourTree::OnEnable() {
  // The new number makes events noted during an earlier enabled period stale for HasReceivedEvent.
  ++enabledRun_;
  status_ = Status::Inactive;
}

void BehaviourTree::OnDisable() { Interrupt(); }

void BehaviourTree::OnDestroy() { Clear(); }

void BehaviourTree::Load(const Json& fields, LoadScope& scope) {
  scope.Read(fields, "tree", tree);
  scope.Read(fields, "restartWhenComplete", restartWhenComplete);
}

}  // namespace engine::bt

namespace engine {
void RegisterBehaviourTreeComponents(ComponentRegistry& registry) {
  registry.Register<bt::BehaviourTree>("BehaviourTree");
}
}  // namespace engine
