#pragma once
// The behaviour tree of one owner node: its own instance of a tree file (tasks and variables),
// run one pass per Tick() and never by itself, so a game-side scheduler decides which tree runs
// in which frame. Data: { "type": "BehaviourTree", "tree": "bots/Robot", "enabled": false,
// "restartWhenComplete": true }; the tree file format is in engine/bt/tree_asset.h.
//
// Disabling the component (or deactivating its node) interrupts the running tasks (end hooks);
// the next Tick after enabling starts from the root. A finished tree starts a new pass at the
// next Tick unless restartWhenComplete is false. Events and ticks reach only an enabled tree.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/bt/task.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/component.h"

namespace engine::bt {

class BehaviourTree : public Component {
 public:
  std::string tree;  // name in the context's TreeLibrary, built at Awake
  bool restartWhenComplete = true;

  // Builds this owner's instance of `asset`: task copies, variables with their declared values,
  // then OnAwake of every task in pre-order. An earlier instance is interrupted and dropped.
  // Before Awake the build waits for it. Refused (false, logged) inside its own Tick.
  bool Build(std::shared_ptr<const TreeAsset> asset);
  bool built() const { return !tasks_.empty(); }
  const std::string& name() const;  // the tree file's name, "" when none is built
  const TreeAsset* asset() const { return asset_.get(); }

  // One pass from the root (or from the running tasks). Inactive when disabled or not built.
  Status Tick();
  Status status() const { return status_; }

  // Events with up to three text arguments, delivered at once to the listening tasks.
  void SendEvent(std::string_view name);
  void SendEvent(std::string_view name, std::string_view arg1);
  void SendEvent(std::string_view name, std::string_view arg1, std::string_view arg2);
  void SendEvent(std::string_view name, std::string_view arg1, std::string_view arg2, std::string_view arg3);

  // Variables by name. SetVariable fails (logged) when there is none of that name holding T.
  Variable* FindVariable(std::string_view name) const;
  template <class T>
  bool SetVariable(std::string_view name, T value) {
    auto* v = dynamic_cast<TypedVariable<T>*>(FindVariable(name));
    if (!v) return ReportVariable(name);
    v->value = std::move(value);
    return true;
  }
  bool SetVariable(std::string_view name, const char* value) { return SetVariable(name, std::string(value)); }
  // The value of a variable holding T; null when there is none.
  template <class T>
  const T* GetVariable(std::string_view name) const {
    auto* v = dynamic_cast<const TypedVariable<T>*>(FindVariable(name));
    return v ? &v->value : nullptr;
  }

  Task* root() const { return tasks_.empty() ? nullptr : tasks_[0].get(); }
  size_t taskCount() const { return tasks_.size(); }
  Task* FindTask(std::string_view taskName) const;
  // Counts the times the tree was enabled, so tasks can tell an old notice from a new one.
  uint32_t enabledRun() const { return enabledRun_; }

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void Load(const Json& fields, LoadScope& scope) override;

 private:
  friend class Task;
  void Listen(Task& t, bool on);
  void Dispatch(const TreeEvent& e);
  void Interrupt();
  void Clear();
  bool ReportVariable(std::string_view name) const;
  // Its tasks' look-ups of the node's components, answered once per class while they wake
  // (a tree's tasks ask for the same few, and nothing is added meanwhile).
  Component* WakingLookup(const std::type_info& type, Component* (*find)(const Node&));

  std::shared_ptr<const TreeAsset> asset_;
  std::unique_ptr<std::byte[]> taskBlock_;  // where tasks_ lie; outlives them
  std::vector<TaskInBlock> tasks_;          // pre-order, the root first
  std::vector<std::unique_ptr<Variable>> variables_;
  std::vector<Task*> listeners_;
  Status status_ = Status::Inactive;
  uint32_t enabledRun_ = 0;
  int dispatching_ = 0;
  bool ticking_ = false;
  bool pendingBuild_ = false;
  bool waking_ = false;
  std::vector<std::pair<const std::type_info*, Component*>> wakeLookups_;
};

}  // namespace engine::bt
