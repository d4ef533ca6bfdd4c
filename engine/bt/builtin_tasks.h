#pragma once
// The tasks every tree can use without game code: flow (Sequence, Selector, Parallel), the
// decorators Repeater and Inverter, Wait on the game clock, and the two event tasks. Their
// data fields are listed with each class.
#include <string>
#include <vector>

#include "engine/bt/task.h"

namespace engine::bt {

// Runs its children in order: fails at the first failure, succeeds when all succeeded.
class Sequence : public Composite {
 public:
  void OnStart() override { current_ = 0; }
  Status OnUpdate() override;

 private:
  size_t current_ = 0;
};

// Runs its children in order: succeeds at the first success, fails when all failed.
// "reevaluate" (default false): while a later child runs, each tick first runs the children
// before it again; the first of them that does not fail interrupts the running one and takes
// its place, so a higher branch (a seen enemy) takes over from a long action (a walk).
class Selector : public Composite {
 public:
  bool reevaluate = false;

  void OnStart() override { current_ = 0; }
  Status OnUpdate() override;
  void Load(const Json& fields, TaskLoader& loader) override;

 private:
  size_t current_ = 0;
};

// Runs all its children on each tick until the result is known; children still running then
// are interrupted. "policy": "all" (default: fails at the first failure, succeeds when all
// succeeded) or "any" (succeeds at the first success, fails when all failed).
class Parallel : public Composite {
 public:
  enum class Policy { All, Any };
  Policy policy = Policy::All;

  void OnStart() override;
  Status OnUpdate() override;
  void Load(const Json& fields, TaskLoader& loader) override;

 private:
  std::vector<Status> results_;
};

// Runs its child again each time it ends, at most one run per tick (so a child that ends at
// once cannot hold a tick). "count": runs before it succeeds (0, the default: forever);
// "endOnFailure": a failure of the child ends it with failure (default false).
class Repeater : public Decorator {
 public:
  int count = 0;
  bool endOnFailure = false;

  void OnStart() override { runs_ = 0; }
  Status OnUpdate() override;
  void Load(const Json& fields, TaskLoader& loader) override;

 private:
  int runs_ = 0;
};

// Swaps its child's success and failure.
class Inverter : public Decorator {
 public:
  Status OnUpdate() override;
};

// Running until "seconds" (a number or a float variable; default 1) of game time passed since
// it started; noticed at the first tick after that.
class Wait : public Action {
 public:
  Shared<float> seconds{1.0f};

  void OnStart() override { deadline_ = now() + static_cast<double>(Get(seconds)); }
  Status OnUpdate() override { return now() >= deadline_ ? Status::Success : Status::Running; }
  void Load(const Json& fields, TaskLoader& loader) override;

 private:
  double deadline_ = 0;
};

// Event fields of both event tasks: "event" (the name), "arg1".."arg3" (optional string
// variables that receive the arguments; an argument that was not sent reads "").
struct EventFields {
  Shared<std::string> event;
  Shared<std::string> args[3];
  void Load(const Json& fields, TaskLoader& loader);
};

// Running from its start until the named event arrives; then success, its arguments stored.
class WaitForEvent : public Action {
 public:
  EventFields fields;

  void OnStart() override;
  Status OnUpdate() override { return received_ ? Status::Success : Status::Running; }
  void OnEnd() override { SetListening(false); }
  void OnEvent(const TreeEvent& e) override;
  void Load(const Json& f, TaskLoader& loader) override { fields.Load(f, loader); }

 private:
  bool received_ = false;
};

// Success when the named event arrived since it was last evaluated (while the tree was
// enabled), its arguments stored at arrival; else failure.
class HasReceivedEvent : public Conditional {
 public:
  EventFields fields;

  void OnAwake() override { SetListening(true); }
  Status OnUpdate() override;
  void OnEvent(const TreeEvent& e) override;
  void Load(const Json& f, TaskLoader& loader) override { fields.Load(f, loader); }

 private:
  bool pending_ = false;
  uint32_t enabledRun_ = 0;
};

}  // namespace engine::bt
