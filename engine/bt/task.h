#pragma once
// Tasks of a behaviour tree: the bases that game code derives its actions and conditionals from,
// and the parent bases (composites with many children, decorators with one). The tree calls:
//   OnAwake   once, when the tree instance is built for its owner (find components here)
//   OnStart   each time the task begins
//   OnUpdate  each tick while the task runs: Success, Failure or Running
//   OnEnd     when the task stops: after a result other than Running, or when interrupted
//             (its parent ended, the tree was disabled or destroyed)
// Each owner gets its own copies of the tasks, copied from the ones read from the file, so a
// task type must be copyable; keep per-run state in fields reset by OnStart.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/bt/variable.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"

namespace engine {
class Context;
}  // namespace engine

namespace engine::bt {

class BehaviourTree;

// Inactive: not run yet in this pass, or interrupted. Tasks return only the other three.
enum class Status : uint8_t { Inactive, Success, Failure, Running };
const char* StatusName(Status s);

// An event sent to a tree: a name and up to three text arguments.
struct TreeEvent {
  std::string_view name;
  std::string_view args[3];
  int argCount = 0;
  std::string_view arg(int i) const { return i >= 0 && i < argCount ? args[i] : std::string_view(); }
};

// Reads the fields of one task; errors name the file, the task and the field.
// A task that reads only what the file holds (plain fields, enumerations, variable references)
// reads the same in every context: the clients of one process share its copy read from the
// file. One that reaches its context (config assets, layer names), or the whole scope, is read
// anew by each client: the context and the scope are handed out only through the calls that
// note it.
class TaskLoader {
 public:
  TaskLoader(LoadScope& scope, const std::vector<std::unique_ptr<Variable>>& variables)
      : scope_(scope), variables_(variables) {}
  LoadScope& scope() {
    contextBound_ = true;
    return scope_;
  }
  Context& context() {
    contextBound_ = true;
    return scope_.context();
  }
  const std::string& file() const { return scope_.file(); }
  bool contextBound() const { return contextBound_; }
  void Error(std::string_view field, std::string_view message) { scope_.Error(field, message); }

  // Plain fields, as components read theirs.
  template <class T>
  bool Read(const Json& f, const char* key, T& out) {
    return scope_.Read(f, key, out);
  }
  bool ReadNonNegative(const Json& f, const char* key, float& out) { return scope_.ReadNonNegative(f, key, out); }
  template <class E, size_t N>
  bool ReadEnum(const Json& f, const char* key, E& out, const EnumName<E> (&names)[N]) {
    return scope_.ReadEnum(f, key, out, names);
  }
  // Layer names are the context's.
  bool ReadLayerMask(const Json& f, const char* key, int& out) { return scope().ReadLayerMask(f, key, out); }
  // A literal value or {"var": name}. Kinds without a data form (nodes) must name a variable.
  template <class T>
  bool Read(const Json& f, const char* key, Shared<T>& out) {
    auto it = f.find(key);
    if (it == f.end()) return false;
    if (it->is_object()) return Bind(*it, key, out);
    if constexpr (ReadableInData<T>) {
      return scope_.Read(f, key, out.value);
    } else {
      Error(key, "expected {\"var\": name of a variable}");
      return false;
    }
  }
  // A field that must name a variable ({"var": name}), e.g. where a task stores a result.
  template <class T>
  bool ReadVariable(const Json& f, const char* key, Shared<T>& out) {
    auto it = f.find(key);
    if (it == f.end()) return false;
    if (!it->is_object()) {
      Error(key, "expected {\"var\": name of a variable}");
      return false;
    }
    return Bind(*it, key, out);
  }

 private:
  template <class T>
  bool Bind(const Json& ref, const char* key, Shared<T>& out) {
    auto name = ref.find("var");
    if (ref.size() != 1 || name == ref.end() || !name->is_string()) {
      Error(key, "expected {\"var\": name of a variable}");
      return false;
    }
    int slot = FindSlot(name->get_ref<const std::string&>());
    if (slot < 0) {
      Error(key, "no variable named '" + name->get<std::string>() + "' in this tree");
      return false;
    }
    if (!dynamic_cast<const TypedVariable<T>*>(variables_[static_cast<size_t>(slot)].get())) {
      Error(key, "variable '" + name->get<std::string>() + "' is of kind '" +
                     variables_[static_cast<size_t>(slot)]->kind() + "', which this field cannot hold");
      return false;
    }
    out.slot = slot;
    return true;
  }
  int FindSlot(std::string_view name) const;

  LoadScope& scope_;
  const std::vector<std::unique_ptr<Variable>>& variables_;
  bool contextBound_ = false;
};

class Task {
 public:
  virtual ~Task() = default;

  virtual void OnAwake() {}
  virtual void OnStart() {}
  virtual Status OnUpdate() = 0;
  virtual void OnEnd() {}
  // Events sent to the tree, while the task listens (SetListening).
  virtual void OnEvent(const TreeEvent& e) {}
  // Fields from the tree file. Runs on the copy read from the file, before any owner exists.
  virtual void Load(const Json& fields, TaskLoader& loader) {}

  // The tree file's, shared by every copy.
  const std::string& name() const { return name_ ? *name_ : NoText(); }              // "name" in data, may be empty
  const std::string& typeName() const { return typeName_ ? *typeName_ : NoText(); }  // its registered type
  // Running while it runs; its last result after; Inactive before its first run in a pass
  // and after an interruption.
  Status status() const { return status_; }
  bool running() const { return running_; }

  // The tree instance and its owner.
  BehaviourTree& tree() const { return *tree_; }
  Node& node() const;
  Context& context() const;
  double now() const;  // game clock, seconds
  // The first live component of (or implementing) C on the owner's node. While the tree's tasks
  // wake, each class of component is looked up once for all of them.
  template <class C>
  C* GetComponent() const {
    if constexpr (std::is_base_of_v<Component, C> && !std::is_same_v<Component, C>) {
      return static_cast<C*>(WakingLookup(typeid(C), [](const Node& n) -> Component* { return n.GetComponent<C>(); }));
    } else {
      return node().template GetComponent<C>();
    }
  }

  // Shared fields of this task, read and written through this tree's variables.
  template <class T>
  const T& Get(const Shared<T>& s) const {
    return s.slot < 0 ? s.value : static_cast<const TypedVariable<T>&>(*(*variables_)[static_cast<size_t>(s.slot)]).value;
  }
  template <class T>
  void Set(Shared<T>& s, T v) {
    if (s.slot < 0)
      s.value = std::move(v);
    else
      static_cast<TypedVariable<T>&>(*(*variables_)[static_cast<size_t>(s.slot)]).value = std::move(v);
  }

  // Used by parents and the tree: one step of the task (start if needed, update, end when done),
  // and its interruption (end hook of it and of its running children).
  Status Run();
  void Abort();

 protected:
  Task() = default;
  Task(const Task&) = default;
  Task& operator=(const Task&) = delete;

  // Receives the tree's events in OnEvent from now on (or no longer).
  void SetListening(bool on);
  // Maximum number of children in data: 0 for leaves.
  virtual int maxChildren() const { return 0; }
  virtual void AbortChildren() {}

 private:
  Component* WakingLookup(const std::type_info& type, Component* (*find)(const Node&)) const;
  static const std::string& NoText();
  friend class TreeAsset;
  friend class BehaviourTree;
  BehaviourTree* tree_ = nullptr;
  const std::vector<std::unique_ptr<Variable>>* variables_ = nullptr;
  const std::string* name_ = nullptr;
  const std::string* typeName_ = nullptr;
  Status status_ = Status::Inactive;
  bool running_ = false;
  bool listening_ = false;
};

// An owner's task, made in place in the block of its tree's tasks: ending it runs its destructor
// only, the block is freed whole.
struct DestroyInPlace {
  void operator()(Task* t) const { t->~Task(); }
};
using TaskInBlock = std::unique_ptr<Task, DestroyInPlace>;

// Acts, and may keep running over several ticks.
class Action : public Task {};

// A test: Success when it holds, Failure otherwise.
class Conditional : public Task {};

class ParentTask : public Task {
 public:
  size_t childCount() const { return children_.size(); }
  Task& child(size_t i) const { return *children_[i]; }

 protected:
  void AbortChildren() override;
  // Children are the tree instance's own, listed in its block of tasks; the copy read from the
  // file has none (the asset links each owner's copies).
  std::span<Task* const> children_;

 private:
  friend class TreeAsset;
};

// Any number of children, run in order.
class Composite : public ParentTask {
 protected:
  int maxChildren() const override { return 1 << 20; }
};

// Exactly one child.
class Decorator : public ParentTask {
 protected:
  int maxChildren() const override { return 1; }
  Task& only() const { return *children_[0]; }
};

}  // namespace engine::bt
