/*
 * Implements the stock tasks: parents step children with Run() and turn the results into their own
 * status, while event tasks note what OnEvent heard for a later step. Progress lives in members
 * such as current_, results_ and runs_, so a parent that returned Running continues from there on
 * the next pass. The Load methods check values from the tree file and report bad ones through the
 * loader.
 */
#include "engine/bt/builtin_tasks.h"

#include "engine/bt/behaviour_tree.h"

namespace engine::bt {

// Each parent checks running() after a child's step: the child may have disabled the tree,
// which interrupted this parent too, and then nothing more may start.

Status Sequence::OnUpdate() {
  // Children that succeed at once are passed in the same step. If child 0 succeeds and child 1 is
  // running, the next pass resumes at child 1. Without children the result is Success.
  while (current_ < children_.size()) {
    Status s = children_[current_]->Run();
    if (!running()) return Status::Failure;
    if (s != Status::Success) return s;
    ++current_;
  }
  return Status::Success;
}

Status Selector::OnUpdate() {
  // Earlier children have already failed, so they are tried again only while a later one is
  // running. With current_ at 2, if child 0 fails again and child 1 now returns Running, child 2
  // is aborted and child 1 becomes current. If they all fail again, the loop below steps the
  // current child as usual.
  if (reevaluate && current_ > 0 && current_ < children_.size() && children_[current_]->running()) {
    for (size_t i = 0; i < current_; ++i) {
      Status s = children_[i]->Run();
      if (!running()) return Status::Failure;
      if (s == Status::Failure) continue;
      children_[current_]->Abort();
      current_ = i;
      return s;
    }
  }
  while (current_ < children_.size()) {
    Status s = children_[current_]->Run();
    if (!running()) return Status::Failure;
    if (s != Status::Failure) return s;
    ++current_;
  }
  return Status::Failure;
}

void Selector::Load(const Json& fields, TaskLoader& loader) { loader.Read(fields, "reevaluate", reevaluate); }

// Running marks a child without a final result. OnUpdate skips the others, so a child that
// finished early is not started again while its siblings go on.
void Parallel::OnStart() { results_.assign(children_.size(), Status::Running); }

Status Parallel::OnUpdate() {
  // One decisive result ends the task at once: a failure under All, a success under Any. Without
  // one, it waits for every child and returns the opposite, so with no children All succeeds and
  // Any fails.
  const Status decisive = policy == Policy::All ? Status::Failure : Status::Success;
  bool anyRunning = false;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (results_[i] != Status::Running) continue;
    Status s = children_[i]->Run();
    if (!running()) return Status::Failure;
    results_[i] = s;
    if (s == decisive) return s;  // Run() then interrupts the children still running
    if (s == Status::Running) anyRunning = true;
  }
  if (anyRunning) return Status::Running;
  return policy == Policy::All ? Status::Success : Status::Failure;
}

void Parallel::Load(const Json& fields, TaskLoader& loader) {
  static constexpr EnumName<Policy> kPolicies[] = {{"all", Policy::All}, {"any", Policy::Any}};
  loader.ReadEnum(fields, "policy", policy, kPolicies);
}

// Completes at most one child run per step, so even endless repetition returns control to the
// tree. With count 3 and a child that succeeds at once, the steps give Running, Running, Success.
// Failures count as runs unless endOnFailure is set.
Status Repeater::OnUpdate() {
  Status s = only().Run();
  if (!running()) return Status::Failure;
  if (s == Status::Running) return s;
  if (s == Status::Failure && endOnFailure) return Status::Failure;
  ++runs_;
  if (count > 0 && runs_ >= count) return Status::Success;
  return Status::Running;
}

void Repeater::Load(const Json& fields, TaskLoader& loader) {
  // Reads into a copy so that a rejected negative number leaves count as it was.
  int n = count;
  if (loader.Read(fields, "count", n)) {
    if (n < 0)
      loader.Error("count", "expected 0 (forever) or a positive count");
    else
      count = n;
  }
  loader.Read(fields, "endOnFailure", endOnFailure);
}

Status Inverter::OnUpdate() {
  Status s = only().Run();
  if (!running()) return Status::Failure;
  if (s == Status::Success) return Status::Failure;
  if (s == Status::Failure) return Status::Success;
  return s;
}

void Wait::Load(const Json& fields, TaskLoader& loader) {
  Shared<float> s = seconds;
  if (!loader.Read(fields, "seconds", s)) return;
  // Only a literal can be checked here, since a bound variable gets its value while the tree runs.
  if (!s.bound() && s.value < 0)
    loader.Error("seconds", "expected a duration of 0 or more");
  else
    seconds = s;
}

void EventFields::Load(const Json& f, TaskLoader& loader) {
  if (!loader.Read(f, "event", event) || (!event.bound() && event.value.empty()))
    loader.Error("event", "expected the name of the event");
  static const char* const keys[3] = {"arg1", "arg2", "arg3"};
  for (int i = 0; i < 3; ++i) loader.ReadVariable(f, keys[i], args[i]);
}

namespace {
// Stores the arguments of `e` into the bound argument variables of `t`.
void StoreArguments(Task& t, EventFields& f, const TreeEvent& e) {
  for (int i = 0; i < 3; ++i)
    if (f.args[i].bound()) t.Set(f.args[i], std::string(e.arg(i)));
}
}  // namespace

void WaitForEvent::OnStart() {
  // Cleared before listening begins, so an event from an earlier run of this task cannot satisfy
  // the new one.
  received_ = false;
  SetListening(true);
}

void WaitForEvent::OnEvent(const TreeEvent& e) {
  if (e.name != Get(fields.event)) return;
  received_ = true;
  StoreArguments(*this, fields, e);
}

// Checking uses up the event, and several events since the last check count as one. An event noted
// in enabled run 4 is discarded if the check comes in run 5.
Status HasReceivedEvent::OnUpdate() {
  bool got = pending_ && enabledRun_ == tree().enabledRun();
  pending_ = false;
  return got ? Status::Success : Status::Failure;
}

void HasReceivedEvent::OnEvent(const TreeEvent& e) {
  // The name is fetched for each event, so a bound variable is compared by its present value.
  if (e.name != Get(fields.event)) return;
  pending_ = true;
  enabledRun_ = tree().enabledRun();
  StoreArguments(*this, fields, e);
}

}  // namespace engine::bt
