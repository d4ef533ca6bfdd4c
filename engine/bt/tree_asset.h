#pragma once
// Behaviour trees as data: the context's registry of task types and variable kinds, a tree read
// from one JSON file (checked once, then copied for each owner), and the library that finds
// trees by name. Format of a tree file:
//   { "name": "Robot",
//     "variables": [ { "name": "speed", "type": "float", "value": 2.5 },
//                    { "name": "target", "type": "transform" } ],
//     "root": { "type": "Sequence", "name": "main", "children": [
//                 { "type": "Wait", "seconds": { "var": "speed" } },
//                 { "type": "MoveTo", "target": { "var": "target" } } ] } }
// A task is an object with its registered "type", an optional "name", "children" for
// composites (any number) and decorators (exactly one), and its own fields, each either a value
// or a reference {"var": name} to a declared variable. Variable kinds: "bool", "int", "float",
// "string", "vector3" (value [x, y, z]), "node" and "transform" (set by code), and those that
// game code registers. The file is refused, with an error naming file, task and field, when it
// is not such an object, a task type or variable kind is unknown, a variable is declared twice,
// or a task has children it may not have; a bad field of a known task is reported and keeps
// its default, as component fields do.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/bt/task.h"
#include "engine/bt/variable.h"
#include "engine/core/loader.h"

namespace engine::bt {

// Task types and variable kinds by name; one per context (ctx.Service<bt::Registry>()), with
// the built-in ones registered.
class Registry {
 public:
  // A copy made in place at `at`, which has room for `size` bytes aligned to `align`.
  using TaskCopy = Task* (*)(const Task&, void* at);
  using VariableCopy = std::unique_ptr<Variable> (*)(const Variable&);
  struct TaskType {
    std::unique_ptr<Task> (*create)();
    TaskCopy copy;
    size_t size;
    size_t align;
    bool operator==(const TaskType&) const = default;
  };
  struct VariableKind {
    std::unique_ptr<Variable> (*create)();
    VariableCopy copy;
  };

  Registry();

  template <class T>
  void RegisterTask(std::string name) {
    static_assert(std::is_base_of_v<Task, T> && std::is_copy_constructible_v<T>,
                  "a task type derives from bt::Task and is copyable (one copy per owner)");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "an owner's tasks share one block, aligned as operator new aligns");
    tasks_[std::move(name)] = TaskType{[]() -> std::unique_ptr<Task> { return std::make_unique<T>(); },
                                       [](const Task& t, void* at) -> Task* {
                                         return ::new (at) T(static_cast<const T&>(t));
                                       },
                                       sizeof(T), alignof(T)};
  }
  template <class V>
  void RegisterVariable(std::string kind) {
    static_assert(std::is_base_of_v<Variable, V> && std::is_copy_constructible_v<V>,
                  "a variable kind derives from bt::Variable (usually TypedVariable<T>) and is copyable");
    variables_[std::move(kind)] =
        VariableKind{[]() -> std::unique_ptr<Variable> { return std::make_unique<V>(); },
                     [](const Variable& v) -> std::unique_ptr<Variable> {
                       return std::make_unique<V>(static_cast<const V&>(v));
                     }};
  }
  const TaskType* FindTask(std::string_view name) const;
  const VariableKind* FindVariable(std::string_view kind) const;

 private:
  std::map<std::string, TaskType, std::less<>> tasks_;
  std::map<std::string, VariableKind, std::less<>> variables_;
};

// One tree file, read and checked. Immutable once read; owners build their instances from it.
class TreeAsset {
 public:
  // Reads a tree; null when the file is refused (errors logged, naming `file`).
  static std::shared_ptr<const TreeAsset> Parse(Context& ctx, const Json& tree, const std::string& file);
  // The same for a document read through ReadJsonDocument. With the context's LoadShare, a tree
  // another client read without an error is taken from there when this context's registry gives
  // its tasks and variables the same types: that client's copies of the tasks that read only
  // their file are shared, those that reached their context are read here again, in file order.
  static std::shared_ptr<const TreeAsset> Read(Context& ctx, std::shared_ptr<const Json> document,
                                               const std::string& file);

  const std::string& name() const { return name_; }
  const std::string& file() const { return file_; }
  size_t taskCount() const { return protos_.size(); }
  // Task `i` (pre-order) as read from the file, which each owner's copy is copied from.
  const Task& task(size_t i) const { return *protos_[i]; }
  // Whether task `i` was read by this context rather than taken from another's.
  bool readHere(size_t i) const { return !base_ || owned_[i] != nullptr; }
  const std::vector<std::unique_ptr<Variable>>& variables() const { return variables_; }

  // Fresh copies of the tasks (pre-order, the root first, children linked) and variables for
  // one owner. The tasks are made in place in one new `block`, which must outlive them, and
  // name themselves with this asset's names, so it must outlive them too.
  void Instantiate(BehaviourTree& owner, std::unique_ptr<std::byte[]>& block, std::vector<TaskInBlock>& tasks,
                   std::vector<std::unique_ptr<Variable>>& variables) const;

 private:
  struct TaskEntry {
    std::unique_ptr<Task> task;
    Registry::TaskType type;
    size_t offset;  // of its copy in an owner's block
    std::vector<size_t> children;
    // A composite or decorator, known once here rather than asked of every copy.
    bool parent = false;
    size_t childrenAt = 0;  // of its copy's list of children in an owner's block
    // A task that reached its context: its fields and where errors name it, for the next client.
    const Json* contextBound = nullptr;
    std::string nodePath;
  };
  static std::shared_ptr<TreeAsset> ParseCounted(Context& ctx, const Json& tree, const std::string& file, int* errors);
  static std::shared_ptr<const TreeAsset> FromShared(Context& ctx, std::shared_ptr<const TreeAsset> base,
                                                     const std::string& file);
  bool ParseVariables(const Json& list, const Registry& reg, LoadScope& scope);
  bool ParseTask(const Json& t, const std::string& path, int depth, const Registry& reg, LoadScope& scope);
  // Places the parents' lists of children after all the tasks in an owner's block.
  void PlaceChildLists();
  const std::vector<TaskEntry>& entries() const { return base_ ? base_->tasks_ : tasks_; }

  std::string name_;
  std::string file_;
  // The file read, which the tasks' fields are kept in for the next client (and whose address
  // names this tree in the share while it lives).
  std::shared_ptr<const Json> document_;
  // The tree of another client this one was taken from: its layout, names and shared tasks.
  std::shared_ptr<const TreeAsset> base_;
  // The tasks' names and type names, which every copy refers to (a deque: they never move);
  // before the tasks, so that it outlives them.
  std::deque<std::string> texts_;
  std::vector<TaskEntry> tasks_;  // empty when taken from a base
  // Each task type the tree names, once, as this context's registry had it.
  std::vector<std::pair<const std::string*, Registry::TaskType>> types_;
  // What each owner's copy is copied from: this tree's own task or the base's.
  std::vector<const Task*> protos_;
  std::vector<std::unique_ptr<Task>> owned_;  // with a base: the tasks read here, else null
  size_t blockSize_ = 0;
  std::vector<std::unique_ptr<Variable>> variables_;
  std::vector<Registry::VariableCopy> variableCopies_;
};

// The context's trees by name (ctx.Service<bt::TreeLibrary>()): "<folder>/<name>.json", read
// once. A missing or refused tree is reported once and reads as none from then on.
class TreeLibrary {
 public:
  explicit TreeLibrary(Context& ctx) : ctx_(ctx) {}
  void SetFolder(std::string dir) { folder_ = std::move(dir); }
  const std::string& folder() const { return folder_; }

  std::shared_ptr<const TreeAsset> Find(std::string_view name);
  // A tree given in code (tests, generated trees); null when refused.
  std::shared_ptr<const TreeAsset> Add(const std::string& name, const Json& tree);

 private:
  Context& ctx_;
  std::string folder_;
  std::map<std::string, std::shared_ptr<const TreeAsset>, std::less<>> trees_;
};

}  // namespace engine::bt
