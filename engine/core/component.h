#pragma once
// Behaviour lives in components attached to scene nodes. The context calls, in this order:
//   Awake            when created on an active node (inside Instantiate: after the whole tree
//                    is built, before Instantiate returns), else when the node first activates
//   OnEnable         right after Awake, and whenever it becomes active and enabled again
//   Start            once, before its first FixedUpdate/Update (at the start of the next frame)
//   FixedUpdate      every fixed step (0.02 s), then the physics contacts of that step
//   Update           every frame
//   (routines and delayed calls resume here)
//   LateUpdate       every frame
//   OnDisable        when disabled, deactivated or before destruction
//   OnDestroy        when destroyed (at the end of the frame of the Destroy call)
// FixedUpdate, Update and LateUpdate cost nothing for a component that does not override them:
// the base no-op takes the component off that hook's list the first time it runs. An override
// therefore never calls the base one (it would stop its own calls). A component whose Update has
// nothing to do until some change says so with SetUpdateIdle, and costs nothing there meanwhile.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/object.h"
#include "engine/core/routine.h"

namespace engine {

class Node;
class Collider;
struct Collision;
class LoadScope;

class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  Node& node() const { return *node_; }
  bool enabled() const { return enabled_; }
  void SetEnabled(bool on);
  bool isActiveAndEnabled() const;
  bool awoken() const { return awoken_; }
  bool started() const { return started_; }

  // Lifecycle.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() { DropHook(kFixedHook); }
  virtual void Update() { DropHook(kUpdateHook); }
  virtual void LateUpdate() { DropHook(kLateHook); }
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool paused) {}
  virtual void OnApplicationFocus(bool focused) {}
  virtual void OnApplicationQuit() {}
  // Physics contacts, delivered once per fixed step to the components of both nodes. The base
  // trigger handlers run only where a class has none of its own (an override never calls them):
  // the world then stops sending that kind to this one.
  virtual void OnTriggerEnter(Collider& other) { NoteUnheard(0); }
  virtual void OnTriggerStay(Collider& other) { NoteUnheard(1); }
  virtual void OnTriggerExit(Collider& other) { NoteUnheard(2); }
  virtual void OnCollisionEnter(Collision& c) {}
  virtual void OnCollisionExit(Collision& c) {}

  // False once the base handler ran: the class has no handler of its own.
  bool hearsTriggerEnter() const { return !entersUnheard_; }
  bool hearsTriggerStay() const { return !staysUnheard_; }
  bool hearsTriggerExit() const { return !exitsUnheard_; }
  bool hearsTrigger(int kind) const {  // 0 enter, 1 stay, 2 exit
    return kind == 0 ? hearsTriggerEnter() : kind == 1 ? hearsTriggerStay() : hearsTriggerExit();
  }

  // Fields from a data file (templates, scenes). Read with the LoadScope helpers, which
  // report bad fields by file, node and field.
  virtual void Load(const nlohmann::json& fields, LoadScope& scope) {}
  // The type name under which the component registry knows this component ("" if none). Not
  // copied: the name is a constant or a registry's own, which outlive the component.
  const std::string& typeName() const { return *typeName_; }
  void SetTypeName(const std::string& n) { typeName_ = &n; }
  void SetTypeName(std::string&&) = delete;

  // Routines: stopped when the component is disabled or destroyed.
  RoutineId StartRoutine(Routine r);
  void StopRoutine(RoutineId id);
  void StopAllRoutines();

  // Named delayed and repeating calls on game time. They survive disabling (a pooled node
  // cancels them itself) and die with the component.
  void Invoke(std::string name, float delay, std::function<void()> fn);
  void InvokeRepeating(std::string name, float delay, float rate, std::function<void()> fn);
  void CancelInvoke(std::string_view name);
  void CancelInvoke();
  bool IsInvoking(std::string_view name) const;
  bool IsInvoking() const;

  // Component lookups on the own node.
  template <class T>
  T* GetComponent() const;

  // Bits a node gathers from its components so that lookups for kinds it cannot hold are one test
  // (walks up a role's subtree ask every ancestor for a canvas). A class T that sets
  // `static constexpr uint32_t kNodeMark` returns it here for itself and its subclasses.
  virtual uint32_t kindMark() const { return 0; }
  uint32_t cachedKindMark() const { return kindMark_; }

  bool updateIdle() const { return (idleHooks_ & (1u << kUpdateHook)) != 0; }

 protected:
  // Idle: Update would do nothing until the component's own state changes, so the component
  // leaves the Update list. Whatever makes it busy again ends the idle first (ending one that
  // is not idle costs a test): it takes back its place in the enabling order, so it runs in the
  // current frame's pass as well when the pass has not reached that place yet. Being idle
  // outlasts disabling and enabling.
  void SetUpdateIdle(bool idle);

 private:
  friend class Context;
  friend class Node;
  friend class ComponentRegistry;
  enum Hook : uint8_t { kFixedHook, kUpdateHook, kLateHook, kHookCount };
  void DropHook(Hook h);
  void NoteUnheard(int kind);  // 0 enter, 1 stay, 2 exit (Node::TriggerKind)

  // In the tail padding of Object (declared first, they take it): the hooks it is idle in, and
  // its place in the enabling order, which orders the context's hook lists.
  uint8_t idleHooks_ = 0;
  // Set when a routine of its starts, cleared when its routines are stopped: disabling a
  // component that never ran one skips the walk over the context's routines.
  bool mayOwnRoutines_ = false;
  uint32_t hookOrder_ = 0;
  // What the frame's hook loops read sits in the object's first cache line, with its vtable.
  Node* node_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // OnEnable ran without a matching OnDisable
  uint8_t droppedHooks_ = 0;    // bit per Hook: not overridden, never called again
  // In droppedHooks_ as well: made by the registry for a class that keeps the base Start, which
  // is not called (the component is only marked started).
  static constexpr uint8_t kBaseStart = 1u << kHookCount;
  bool entersUnheard_ = false;  // the base OnTriggerEnter ran
  bool staysUnheard_ = false;   // the base OnTriggerStay ran
  bool exitsUnheard_ = false;   // the base OnTriggerExit ran
  int32_t hookIndex_[kHookCount] = {-1, -1, -1};  // slot in the context's list of each hook
  uint32_t kindMark_ = 0;       // kindMark() taken when attached
  static inline const std::string kNoTypeName;
  const std::string* typeName_ = &kNoTypeName;
  std::vector<uint32_t> timers_;  // live timer slots
};

}  // namespace engine
