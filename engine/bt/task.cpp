/*
 * Drives one task through its life and hands its result to whoever runs it. Run starts the task if
 * it isn't running, updates it, and ends it on a result other than Running; Abort stops it and its
 * running children without a result. Both rely on running_, which tells whether a start or an end
 * hook is still due.
 */
#include "engine/bt/task.h"

#include "engine/bt/behaviour_tree.h"
#include "engine/core/context.h"

namespace engine::bt {

const char* StatusName(Status s) {
  switch (s) {
    case Status::Inactive: return "Inactive";
    case Status::Success: return "Success";
    case Status::Failure: return "Failure";
    case Status::Running: return "Running";
  }
  return "?";
}

int TaskLoader::FindSlot(std::string_view name) const {
  for (size_t i = 0; i < variables_.size(); ++i)
    if (variables_[i]->name() == name) return static_cast<int>(i);
  return -1;
}

const std::string& Task::NoText() {
  static const std::string none;
  return none;
}

Node& Task::node() const { return tree_->node(); }
Context& Task::context() const { return tree_->context(); }
double Task::now() const { return tree_->context().time().time; }
Component* Task::WakingLookup(const std::type_info& type, Component* (*find)(const Node&)) const {
  return tree_->WakingLookup(type, find);
}

Status Task::Run() {
  if (!running_) {
    running_ = true;
    status_ = Status::Running;
    OnStart();
    // A hook may disable the tree, which interrupts this task before it returns.
    if (!running_) return Status::Inactive;
  }
  Status s = OnUpdate();
  if (!running_) return Status::Inactive;
  if (s == Status::Running) return s;
  if (s == Status::Inactive) s = Status::Failure;
  AbortChildren();  // a parent that decided early (Parallel) leaves no child running
  // Cleared before OnEnd, so an Abort reached from inside that hook returns at once instead of
  // ending the task twice.
  running_ = false;
  status_ = s;
  OnEnd();
  return s;
}

void Task::Abort() {
  if (!running_) return;
  AbortChildren();
  running_ = false;
  status_ = Status::Inactive;
  OnEnd();
}

void Task::SetListening(bool on) {
  // Listen is called only when the state changes; a task without a tree stays as it is.
  if (on == listening_ || !tree_) return;
  listening_ = on;
  tree_->Listen(*this, on);
}

void ParentTask::AbortChildren() {
  for (Task* c : children_) c->Abort();
}

}  // namespace engine::bt
