#pragma once
// Shared variables of a behaviour tree: named values that every task of one tree instance reads
// and writes, declared in the tree file and set by name from code. Kinds are registered by name
// (bt::Registry), so a later module adds its own (a role variable) without the engine knowing it.
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/loader.h"

namespace engine::bt {

class Variable {
 public:
  virtual ~Variable() = default;
  const std::string& name() const { return name_; }
  // The kind's registered name ("float", "node", ...).
  const std::string& kind() const { return kind_; }
  // The initial value from the declaration in the tree file ({"name", "type", "value"}).
  virtual void LoadValue(const Json& declaration, LoadScope& scope) {}

 protected:
  Variable() = default;
  Variable(const Variable&) = default;
  Variable& operator=(const Variable&) = default;

 private:
  friend class TreeAsset;
  std::string name_;
  std::string kind_;
};

template <class T>
concept ReadableInData = requires(LoadScope& s, const Json& j, T& v) { s.Read(j, "", v); };

// A variable of one value type. A game kind derives from it (or registers it as is) to hold its
// own type; tasks then refer to it through Shared<T>.
template <class T>
class TypedVariable : public Variable {
 public:
  T value{};

  void LoadValue(const Json& declaration, LoadScope& scope) override {
    if constexpr (ReadableInData<T>) {
      scope.Read(declaration, "value", value);
    } else {
      if (declaration.is_object() && declaration.contains("value"))
        scope.Error("value", "this kind of variable is set by code, not in data");
    }
  }
};

using BoolVariable = TypedVariable<bool>;
using IntVariable = TypedVariable<int>;
using FloatVariable = TypedVariable<float>;
using StringVariable = TypedVariable<std::string>;
using Vector3Variable = TypedVariable<Vector3>;
// Kinds "node" and "transform": a node, whose transform is its pose.
using NodeVariable = TypedVariable<Ref<Node>>;

// A task field that is either its own value or bound to a variable of the tree. In data:
// a literal value (`"speed": 2.5`) or a reference (`"speed": {"var": "speed"}`). Read and
// written through the task (Task::Get, Task::Set), which knows the tree instance.
template <class T>
struct Shared {
  T value{};      // used while not bound
  int slot = -1;  // variable index in the tree, -1 when not bound
  bool bound() const { return slot >= 0; }
};

}  // namespace engine::bt
