#pragma once
// One client's world: scenes and nodes, clock, routines, timers, random generator, logging,
// preferences, launch arguments, device facts, and typed slots for the game's own singletons
// and registries. Everything a game calls "static" lives in a slot of its context, so several
// clients run side by side in one process, stepped on one clock (see Harness).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/layers.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/core/scene.h"
#include "engine/core/time.h"

namespace engine {

class Random;
class LoadShare;
struct ProviderSlotBase;
class PreferenceStore;
class DeviceInfo;

// An engine service with hooks into the frame (physics, navigation, room client, audio, ...).
// Services that derive from System are called in ascending Order().
// A hook a class leaves as it is (an override never calls the base one) is called once: the
// base marks it, and the frame passes it by from then on.
class System {
 public:
  virtual ~System() = default;
  virtual int Order() const { return 0; }
  virtual void OnPreUpdate() { NoHook(kPreUpdateHook); }    // before Start/FixedUpdate/Update: input, network dispatch
  virtual void OnFixedStep() { NoHook(kFixedStepHook); }    // after the components' FixedUpdate of each fixed step
  virtual void OnPostUpdate() { NoHook(kPostUpdateHook); }  // after Update, timers and routines
  virtual void OnLateUpdate() { NoHook(kLateUpdateHook); }  // after LateUpdate
  virtual void OnRender() { NoHook(kRenderHook); }          // after OnLateUpdate
  virtual void OnEndFrame() { NoHook(kEndFrameHook); }      // after the frame's deferred destroys

 private:
  friend class Context;
  enum Hook : uint8_t { kPreUpdateHook, kFixedStepHook, kPostUpdateHook, kLateUpdateHook, kRenderHook, kEndFrameHook, kHookCount };
  void NoHook(Hook h) { baseHooks_ |= static_cast<uint8_t>(1u << h); }
  uint8_t baseHooks_ = 0;  // bit per Hook: the base ran, the class has none of its own
};

// Told of each node holding a component of kind Node::kPoseWatchKindMark whenever its pose stamp
// moves on (its pose or layer may have changed): the physics world keeps its moved colliders so.
class PoseWatcher {
 public:
  virtual void PoseChanged(Node& n) = 0;

 protected:
  ~PoseWatcher() = default;
};

// Marks an engine call into components (see Context::Destroy).
struct CallGuard {
  explicit CallGuard(Context& ctx);
  ~CallGuard();
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
  Context& c;
  Context* prev;
  uint64_t gone;  // contexts gone before the call (see Scope)
};

class Context {
 public:
  struct Options {
    std::string name = "client";
    // The client's data folder; empty makes a temporary one removed with the context.
    std::string dataDir;
    std::vector<std::string> args;
    int seed = 0;
    bool consoleLog = true;
    // Loading results shared with the other clients of this process (see LoadShare); none: this
    // context loads everything itself.
    std::shared_ptr<LoadShare> loadShare;
  };

  explicit Context(Options options);
  Context() : Context(Options{}) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The context whose code runs on this thread: set by Scope, while stepping and during engine
  // calls into components; outside those, the thread's context when it made only one. With
  // several and none set, debug builds abort (a guess would answer for the wrong client) and
  // release builds log an error and give none.
  static Context* Current();
  // Current(), but none without an error where it would be ambiguous: for code with a process
  // fallback of its own (the logger).
  static Context* TryCurrent();
  static Context& Require();  // Current(), which must exist
  class Scope {
   public:
    explicit Scope(Context& c);
    ~Scope();

   private:
    Context* prev_;
    uint64_t gone_;  // contexts gone when the scope began: none since, and prev_ is still live
  };

  const std::string& name() const { return options_.name; }
  const std::string& dataDir() const { return dataDir_; }
  const std::vector<std::string>& args() const { return options_.args; }
  void SetArgs(std::vector<std::string> a) { options_.args = std::move(a); }

  Logger& logger() { return logger_; }
  Time& time() { return time_; }
  const Time& time() const { return time_; }
  Random& random() { return *random_; }
  // Made on first use; read many times a frame (cameras ask the device for the screen).
  PreferenceStore& prefs() { return prefs_ ? *prefs_ : MakePrefs(); }
  DeviceInfo& device() { return device_ ? *device_ : MakeDevice(); }
  Layers& layers() { return layers_; }
  SceneManager& scenes() { return *scenes_; }
  TemplateCatalogue& templates() { return templates_; }
  LoadShare* loadShare() const { return options_.loadShare.get(); }
  ComponentRegistry& componentTypes() { return componentTypes_; }

  // Typed slots: the context's one T, created on first use (from Context& when T takes it).
  template <class T>
  T& Service() {
    const size_t slot = SlotOf<T>();
    if (slot < services_.size() && services_[slot].ptr) return *static_cast<T*>(services_[slot].ptr);
    T* p;
    if constexpr (std::is_constructible_v<T, Context&>) {
      p = new T(*this);
    } else {
      p = new T();
    }
    AddService(slot, p, [](void* q) { delete static_cast<T*>(q); }, SystemOf(p));
    return *p;
  }
  template <class T>
  T* FindService() const {
    const size_t slot = SlotOf<T>();
    return slot < services_.size() ? static_cast<T*>(services_[slot].ptr) : nullptr;
  }
  template <class T>
  void RemoveService() {
    RemoveServiceAt(SlotOf<T>());
  }

  // Nodes.
  Node* CreateNode(std::string name, Node* parent = nullptr);
  // Instantiates a template at a pose (set before any Awake/OnEnable runs). Null with an error
  // when the template is unknown.
  Node* Instantiate(std::string_view templateName, Vector3 position = {}, Quaternion rotation = {},
                    Node* parent = nullptr);
  // Builds a tree from JSON (templates and scene files use it) and runs its lifecycle.
  Node* InstantiateTree(const Json& tree, LoadScope& scope, Node* parent);
  // Destruction is deferred to the end of the frame (or after `delay` game seconds).
  void Destroy(Object* obj, float delay = 0);
  void Destroy(Node* n, float delay = 0) { Destroy(static_cast<Object*>(n), delay); }
  void DestroyImmediate(Object* obj);
  void DontDestroyOnLoad(Node* n);
  // All live root nodes of all scenes, the kept scene included.
  std::vector<Node*> AllRoots() const;
  Node* FindNode(std::string_view nameOrPath) const;
  size_t liveObjectCount() const { return liveObjects_; }

  // One frame of `deltaSeconds` real time (scaled by time().timeScale for game time).
  void Step(float deltaSeconds);

  // Application notices, delivered to every live component.
  void SendApplicationPause(bool paused);
  void SendApplicationFocus(bool focused);
  void Quit();
  bool quitRequested() const { return quitRequested_; }
  Event<> quitting;

  // Used by the object model.
  Object* Lookup(Handle h) const { return objects_.Lookup(h); }
  // One watcher per context (none: nodes tell nobody).
  void SetPoseWatcher(PoseWatcher* w) { poseWatcher_ = w; }
  PoseWatcher* poseWatcher() const { return poseWatcher_; }
  // Told of nodes holding a component of kind Node::kObstacleWatchKindMark (the navigation world).
  void SetObstacleWatcher(PoseWatcher* w) { obstacleWatcher_ = w; }
  PoseWatcher* obstacleWatcher() const { return obstacleWatcher_; }

 private:
  friend class Node;
  friend class Component;
  friend class SceneManager;
  // Services are looked up many times a frame: by a number each service type gets on first use,
  // the same in every context of the process, indexing the context's own table.
  static size_t NewServiceSlot();
  template <class T>
  static size_t SlotOf() {
    static const size_t slot = NewServiceSlot();
    return slot;
  }
  // A power-of-two stride keeps a lookup's bounds check a shift.
  struct alignas(32) ServiceEntry {
    void* ptr = nullptr;  // none where absent
    void (*deleter)(void*) = nullptr;
    System* system = nullptr;
  };
  template <class T>
  static System* SystemOf(T* p) {
    if constexpr (std::is_base_of_v<System, T>) return p;
    return nullptr;
  }
  void AddService(size_t slot, void* p, void (*del)(void*), System* sys);
  PreferenceStore& MakePrefs();
  DeviceInfo& MakeDevice();
  void RemoveServiceAt(size_t slot);

  void Register(Object* o);
  void Unregister(Object* o);

 public:
  // Provider slots with an owner, emptied when their owner goes (see Provide).
  void AddOwnedProvider(ProviderSlotBase* s);
  void RemoveOwnedProvider(ProviderSlotBase* s);

 private:
  std::vector<ProviderSlotBase*> ownedProviders_;

  // Lifecycle plumbing.
  void AttachComponent(Node& n, Component& c);
  void ActivateTree(Node& n);   // Awake/OnEnable for a freshly built active tree
  void OnNodeActivation(Node& n, bool active);
  void EnableComponent(Component& c);
  void DisableComponent(Component& c);
  void AddToUpdate(Component& c);
  void RemoveFromUpdate(Component& c);
  void RemoveFromHook(Component& c, int hook);
  void SetHookIdle(Component& c, int hook, bool idle);
  void InsertInHook(Component& c, int hook, size_t& at);
  void TakePendingInserts(int hook, size_t& at);
  uint32_t NextHookOrder();
  void RenumberHookOrder();
  void RunHook(int hook);
  void DestroyNow(Object* o);
  void DestroyNodeNow(Node* n);
  void DestroyComponentNow(Component* c);
  void CallOnDestroyRecursive(Node& n);
  void FlushDestroys();
  void RunStarts();
  template <class F>
  void ForEachComponent(F&& f);

 public:
  // Routines and timers (used through Component).
  RoutineId StartRoutine(Component& owner, Routine r);
  void StopRoutine(RoutineId id);
  void StopRoutines(Component& owner);
  uint32_t AddTimer(Component& owner, std::string name, double delay, double rate, std::function<void()> fn);
  void CancelTimer(uint32_t slot);
  const std::string* TimerName(uint32_t slot) const;
  size_t pendingTimerCount() const { return liveTimers_; }
  // Moves the enabling order's count on to `next`, never back (tests reach its wrap so).
  void SetNextHookOrderForTest(uint32_t next) {
    if (next > nextHookOrder_) nextHookOrder_ = next;
  }
  size_t routineCount() const;
  // Told by a routine that starts waiting for the end of the frame.
  void NoteEndOfFrameWait() { endOfFrameWaits_ = true; }
  bool building() const { return building_ > 0; }

 private:
  void RunTimers();
  void RunRoutines(bool endOfFrame);
  bool ResumeRoutine(size_t idx);

  Options options_;
  std::string dataDir_;
  bool tempDataDir_ = false;
  Logger logger_;
  Time time_;
  std::unique_ptr<Random> random_;
  std::unique_ptr<PreferenceStore> prefs_;
  std::unique_ptr<DeviceInfo> device_;
  Layers layers_;
  TemplateCatalogue templates_;
  ComponentRegistry componentTypes_;
  std::unique_ptr<SceneManager> scenes_;

  ObjectTable objects_;
  size_t liveObjects_ = 0;
  PoseWatcher* poseWatcher_ = nullptr;
  PoseWatcher* obstacleWatcher_ = nullptr;

  std::vector<ServiceEntry> services_;  // by SlotOf<T>()
  std::vector<size_t> serviceOrder_;    // slots in the order of creation
  std::vector<System*> systems_;
  // Per system hook, the systems with one of their own, each with its place in systems_; made
  // again from systems_ after it changed or a base hook ran.
  struct HookedSystem {
    System* system;
    size_t index;
  };
  std::vector<HookedSystem> systemHooks_[System::kHookCount];
  bool systemHooksStale_ = true;
  uint64_t systemsVersion_ = 0;  // moves on with every change of systems_
  void RebuildSystemHooks();
  template <class Call>
  void RunSystems(int hook, Call call);

  // Enabled components in enabling order, one list per frame hook (FixedUpdate, Update,
  // LateUpdate); a component whose hook is the base no-op, or that is idle in it, leaves that
  // list. Holes from removals are closed at the end of the frame. Beside each list, the entries'
  // places in the enabling order (Component::hookOrder_; a hole keeps the one of what left it),
  // ascending, where a component that is idle no more goes back in.
  std::vector<Component*> hookLists_[Component::kHookCount];
  std::vector<uint32_t> hookOrders_[Component::kHookCount];
  bool hookListsDirty_ = false;
  // Per list, the first place whose entry may have moved (a hole, an entry put back in): the
  // frame's end packs and numbers the list again from there.
  size_t hookListsFrom_[Component::kHookCount] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
  size_t startedPrefix_[Component::kHookCount] = {};  // entries below: started (set by RunStarts)
  uint32_t nextHookOrder_ = 1;  // 0: never listed
  // The pass under way (walkHook_ >= 0): a component put back into its list waits in
  // walkInserts_ while the pass's call runs, and the pass, which alone knows how far it came,
  // puts it in when the call returns (walkStop_ = 0 ends the loop for that).
  int walkHook_ = -1;
  size_t walkStop_ = 0;
  size_t walkEnd_ = 0;         // the pass's end: the entries listed when it began
  uint32_t walkOrderEnd_ = 0;  // enabling order at its start: later ones wait for the next pass
  std::vector<Ref<Component>> walkInserts_;
  std::vector<Ref<Component>> pendingStart_;
  std::vector<Ref<Object>> destroyQueue_;
  struct DelayedDestroy {
    double time;
    Ref<Object> obj;
  };
  std::vector<DelayedDestroy> delayedDestroys_;
  int building_ = 0;
  bool quitRequested_ = false;
  bool stepping_ = false;

  struct RoutineEntry {
    RoutineId id;
    Ref<Component> owner;
    Routine::Handle handle;
    bool running = false;
    bool stopRequested = false;
    // The leaf's wait as its last resume left it (no predicate), so that a pass tells a routine
    // not due from its entry alone, without the owner's lines or the routine's frame.
    WaitKind waitKind = WaitKind::None;
    int64_t waitFrame = 0;
    double waitUntil = 0;
  };
  std::vector<RoutineEntry> routines_;
  bool RoutineMayBeDue(const RoutineEntry& e, bool endOfFrame) const;
  bool endOfFrameWaits_ = false;  // a routine began waiting for the end of the frame since that pass
  bool routinesDropped_ = false;  // an entry lost its routine since the list was last packed
  RoutineId nextRoutine_ = 1;

  struct Timer {
    double deadline = 0;
    double rate = -1;  // < 0: once
    uint64_t seq = 0;
    uint32_t generation = 0;
    uint32_t ownerIndex = 0;  // position in the owner's list, for O(1) removal
    bool live = false;
    Ref<Component> owner;
    std::string name;
    std::function<void()> fn;
  };
  std::vector<Timer> timers_;
  std::vector<uint32_t> freeTimers_;
  struct HeapItem {
    uint64_t key;  // the deadline, ordered as an integer
    uint64_t seq;
    uint32_t slot;
    uint32_t generation;
  };
  std::vector<HeapItem> timerHeap_;
  std::vector<HeapItem> timerLater_;  // RunTimers' scratch
  uint64_t timerSeq_ = 0;
  size_t liveTimers_ = 0;
  int64_t timerPhaseFrame_ = -1;
  double fixedAccumulator_ = 0;
  int callDepth_ = 0;  // engine calls into components outside a frame
  friend struct CallGuard;
  std::vector<Node*> deferredActivations_;
};

// Runs several contexts in lockstep on one thread: each frame steps every context in turn
// with the same delta, each as the current context.
class Harness {
 public:
  void Add(Context& c) { contexts_.push_back(&c); }
  // A frozen context is skipped, as a client that hangs while its peers and servers go on.
  void SetFrozen(Context& c, bool frozen);
  bool frozen(const Context& c) const;
  void Step(float dt);
  // Steps until `done` holds or `maxSeconds` of simulated time passed; true when done held.
  bool StepUntil(const std::function<bool()>& done, float maxSeconds, float dt = 1.0f / 60.0f);
  void StepFor(float seconds, float dt = 1.0f / 60.0f);

 private:
  std::vector<Context*> contexts_;
  std::vector<const Context*> frozen_;
};

// The current context's instance of a singleton component (none when absent or destroyed).
template <class T>
struct InstanceSlot {
  Ref<T> instance;
};
template <class T>
T* InstanceOf(Context* ctx = Context::Current()) {
  if (!ctx) return nullptr;
  auto* s = ctx->FindService<InstanceSlot<T>>();
  return s ? s->instance.get() : nullptr;
}
// Claims the singleton slot for `self`; false when another live instance holds it (the caller
// then destroys itself).
template <class T>
bool ClaimInstance(T* self) {
  auto& s = self->context().template Service<InstanceSlot<T>>();
  T* cur = s.instance.get();
  if (cur && cur != self && !cur->destroyRequested()) return false;
  s.instance = Ref<T>(self);
  return true;
}
template <class T>
void ReleaseInstance(T* self) {
  auto* s = self->context().template FindService<InstanceSlot<T>>();
  if (s && s->instance.get() == self) s->instance.reset();
}

// A later module's implementation of an interface that an earlier module calls: the earlier
// module declares the interface, the later one installs itself (e.g. in Awake) and the caller
// gets none when nothing is installed or its owner was destroyed. Hot callers look one up per
// entity per frame, so the slot holds the answer itself: the owner's destruction empties it.
struct ProviderSlotBase {
  explicit ProviderSlotBase(Context& c) : ctx(c) {}
  ~ProviderSlotBase() {
    if (owner) ctx.RemoveOwnedProvider(this);
  }
  ProviderSlotBase(const ProviderSlotBase&) = delete;
  ProviderSlotBase& operator=(const ProviderSlotBase&) = delete;
  void SetOwner(Object* o) {
    Object* was = owner;
    owner = o;
    if (o)
      ctx.AddOwnedProvider(this);
    else if (was)
      ctx.RemoveOwnedProvider(this);
  }
  Context& ctx;
  void* impl = nullptr;
  Object* owner = nullptr;  // live while set
};
template <class I>
struct ProviderSlot : ProviderSlotBase {
  using ProviderSlotBase::ProviderSlotBase;
};
template <class I>
void Provide(Context& ctx, I* impl, Object* owner = nullptr) {
  auto& s = ctx.Service<ProviderSlot<I>>();
  // An owner already gone, or not of this client, leaves nothing installed.
  if (owner && (!Ref<Object>(owner) || &owner->context() != &ctx)) {
    ctx.logger().Error("a service provider's owner is not a live object of this client");
    impl = nullptr;
    owner = nullptr;
  }
  s.impl = impl;
  s.SetOwner(impl ? owner : nullptr);
}
template <class I>
void Unprovide(Context& ctx, I* impl) {
  auto* s = ctx.FindService<ProviderSlot<I>>();
  if (s && s->impl == impl) {
    s->impl = nullptr;
    s->SetOwner(nullptr);
  }
}
template <class I>
inline I* Provided(Context* ctx = Context::Current()) {
  if (!ctx) return nullptr;
  auto* s = ctx->FindService<ProviderSlot<I>>();
  return s ? static_cast<I*>(s->impl) : nullptr;
}

}  // namespace engine
