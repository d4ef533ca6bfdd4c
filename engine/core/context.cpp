#include "engine/core/context.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "engine/core/allocator.h"
#include "engine/core/destroy_count.h"
#include "engine/core/device.h"
#include "engine/core/prefs.h"
#include "engine/core/random.h"
#include "engine/core/register.h"

namespace engine {

// Outside a frame a destroy waits until the outermost engine call into components has returned,
// so a component may destroy its own node from Awake or OnEnable.
namespace {
thread_local Context* tCurrent = nullptr;

// Contexts alive in the process, with the thread that made each: a scope that outlived its
// context must not restore it, and a thread's only context is its current one by default.
std::mutex& LiveMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<const Context*, std::thread::id>& LiveSet() {
  static std::unordered_map<const Context*, std::thread::id> s;
  return s;
}
bool IsLive(const Context* c) {
  if (!c) return false;
  std::lock_guard<std::mutex> lock(LiveMutex());
  return LiveSet().count(c) > 0;
}
// The context of a thread that made exactly one; with several, none can be picked.
Context* SoleContextOfThread(int* count) {
  const std::thread::id me = std::this_thread::get_id();
  const Context* found = nullptr;
  *count = 0;
  std::lock_guard<std::mutex> lock(LiveMutex());
  for (const auto& [c, thread] : LiveSet()) {
    if (thread != me) continue;
    ++*count;
    found = c;
  }
  return *count == 1 ? const_cast<Context*>(found) : nullptr;
}
// Moves on whenever a context goes: a scope that saw no context go since it began restores the
// one it found without asking the live set (which takes its lock).
std::atomic<uint64_t> gContextsGone{0};
Context* Restorable(Context* c, uint64_t goneAtStart) {
  if (!c || gContextsGone.load(std::memory_order_acquire) == goneAtStart) return c;
  return IsLive(c) ? c : nullptr;
}
// Takes the place of a component that left a hook list, until the lists are packed at the end of
// the frame: the walks call it (it does nothing) instead of testing every entry for a hole. It
// never starts, so walks that test for a start pass it by. It holds nothing and is never written,
// so the lists of every context share the one; at namespace scope, a removal reads its address
// without a guard for its first use (the lists only hold that address before and after its life).
class HookHole final : public Component {
 public:
  void FixedUpdate() override {}
  void Update() override {}
  void LateUpdate() override {}
};
HookHole gHookHole;
Component* Hole() { return &gHookHole; }

// The frame hooks each component class leaves as the base's no-op, learnt from the first of its
// kind whose base hook ran: the class's later components never enter those lists, where each would
// only be called once to leave them (a miss on its line, a hole to pack). A class is its dynamic
// type: an override never calls the base hook, so what one component of a class dropped, all do.
// Open addressing over the type's identity, with the hook bits in the low bits (type_info is
// aligned to more than 8). The record is the thread's own, as the cast memo is: facts about
// classes, never about a client's objects, so the clients stepped on one thread learn from each
// other's first components while they load the same scenes, and clients on several threads never
// share it.
class DroppedHooksByClass {
 public:
  uint8_t Of(const std::type_info& t) const {
    const uintptr_t key = reinterpret_cast<uintptr_t>(&t);
    for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1)) {
      const uintptr_t e = slots_[i];
      if (e == 0) return 0;
      if ((e & ~kBits) == key) return static_cast<uint8_t>(e & kBits);
    }
  }
  void Note(const std::type_info& t, int hook) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(&t);
    size_t i = Home(key);
    for (; slots_[i] != 0; i = (i + 1) & (slots_.size() - 1))
      if ((slots_[i] & ~kBits) == key) {
        slots_[i] |= uintptr_t{1} << hook;
        return;
      }
    slots_[i] = key | (uintptr_t{1} << hook);
    if (++used_ * 2 > slots_.size()) Grow();
  }

 private:
  static constexpr uintptr_t kBits = 7;  // a bit per frame hook
  static_assert(alignof(std::type_info) > kBits, "the hook bits live in the low bits of a type's address");
  size_t Home(uintptr_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (slots_.size() - 1); }
  void Grow() {
    std::vector<uintptr_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (uintptr_t e : old) {
      if (e == 0) continue;
      size_t i = Home(e & ~kBits);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = e;
    }
  }
  std::vector<uintptr_t> slots_ = std::vector<uintptr_t>(256, 0);
  size_t used_ = 0;
};
DroppedHooksByClass& DroppedHooksOfThread() {
  thread_local DroppedHooksByClass record;
  return record;
}

// Frame deltas and delays are floats summed into a double clock: a deadline due "now" may sit a
// few float ulps ahead of it.
constexpr double kTimeSlack = 1e-5;

// The stack of a walk down a subtree, in the order a vector used as a stack gives: the small trees
// of pieces and effects fit in the room kept in place, with no allocation per destroy.
class NodeStack {
 public:
  explicit NodeStack(Node* first) { push_back(first); }
  bool empty() const { return size_ == 0; }
  void push_back(Node* n) {
    if (size_ < kInPlace)
      inPlace_[size_] = n;
    else
      more_.push_back(n);
    ++size_;
  }
  Node* back() const { return size_ > kInPlace ? more_.back() : inPlace_[size_ - 1]; }
  void pop_back() {
    if (size_ > kInPlace) more_.pop_back();
    --size_;
  }

 private:
  static constexpr size_t kInPlace = 32;
  Node* inPlace_[kInPlace];
  std::vector<Node*> more_;
  size_t size_ = 0;
};
}  // namespace

// The context is current for the duration of the call, so components and logs find it.
CallGuard::CallGuard(Context& ctx) : c(ctx), prev(tCurrent), gone(gContextsGone.load(std::memory_order_acquire)) {
  tCurrent = &ctx;
  ++c.callDepth_;
}
CallGuard::~CallGuard() {
  if (--c.callDepth_ == 0 && !c.stepping_) c.FlushDestroys();
  tCurrent = Restorable(prev, gone);
}

namespace {

std::string MakeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mc-ctx-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}
}  // namespace

Context* Context::TryCurrent() {
  if (tCurrent) return tCurrent;
  int count = 0;
  return SoleContextOfThread(&count);
}

Context* Context::Current() {
  if (tCurrent) return tCurrent;
  int count = 0;
  Context* sole = SoleContextOfThread(&count);
  if (count <= 1) return sole;
  // Any pick would silently answer for the wrong client.
#ifndef NDEBUG
  ProcessLogger().Error(Format("Context::Current() outside any Context::Scope on a thread with {0} contexts: "
                               "enter the client's Context::Scope first",
                               count));
  std::abort();
#else
  ProcessLogger().Error(Format("Context::Current() outside any Context::Scope on a thread with {0} contexts: none",
                               count));
  return nullptr;
#endif
}

Context& Context::Require() {
  Context* c = Current();
  if (!c) {
    ProcessLogger().Error("No engine context is current on this thread");
    std::abort();
  }
  return *c;
}

Context::Scope::Scope(Context& c) : prev_(tCurrent), gone_(gContextsGone.load(std::memory_order_acquire)) { tCurrent = &c; }
Context::Scope::~Scope() { tCurrent = Restorable(prev_, gone_); }

Context::Context(Options options) : options_(std::move(options)), logger_("[" + options_.name + "] ") {
  SettleAllocator();
  // A thread's only context is current by default, so single-client code and tests need no
  // Scope; with several, stepping, every engine call and Scope say which one runs.
  {
    std::lock_guard<std::mutex> lock(LiveMutex());
    LiveSet().emplace(this, std::this_thread::get_id());
  }
  Scope scope(*this);
  logger_.SetConsole(options_.consoleLog);
  if (options_.dataDir.empty()) {
    dataDir_ = MakeTempDir();
    tempDataDir_ = true;
  } else {
    dataDir_ = options_.dataDir;
    std::error_code ec;
    std::filesystem::create_directories(dataDir_, ec);
    if (ec) logger_.Error(Format("Cannot create data folder {0}: {1}", dataDir_, ec.message()));
  }
  random_ = std::make_unique<Random>();
  random_->InitState(options_.seed);
  scenes_ = std::make_unique<SceneManager>(*this);
  RegisterEngineComponents(componentTypes_);
}

Context::~Context() {
  Context* prev = tCurrent == this ? nullptr : tCurrent;
  tCurrent = this;
  scenes_->DestroyAll();
  // Services go in the reverse order of their creation.
  for (auto it = serviceOrder_.rbegin(); it != serviceOrder_.rend(); ++it) {
    ServiceEntry e = std::exchange(services_[*it], ServiceEntry{});
    if (!e.ptr) continue;
    systems_.erase(std::remove(systems_.begin(), systems_.end(), e.system), systems_.end());
    ++systemsVersion_;
    systemHooksStale_ = true;
    e.deleter(e.ptr);
  }
  for (auto& r : routines_)
    if (r.handle) r.handle.destroy();
  routines_.clear();
  prefs_.reset();
  device_.reset();
  scenes_.reset();
  if (tempDataDir_ && !dataDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  {
    std::lock_guard<std::mutex> lock(LiveMutex());
    LiveSet().erase(this);
    gContextsGone.fetch_add(1, std::memory_order_acq_rel);
  }
  tCurrent = prev;
}

PreferenceStore& Context::MakePrefs() {
  prefs_ = std::make_unique<PreferenceStore>((std::filesystem::path(dataDir_) / "prefs.json").string());
  return *prefs_;
}

DeviceInfo& Context::MakeDevice() {
  device_ = std::make_unique<DeviceInfo>(dataDir_);
  return *device_;
}

size_t Context::NewServiceSlot() {
  static std::atomic<size_t> next{0};
  return next.fetch_add(1);
}

void Context::AddService(size_t slot, void* p, void (*del)(void*), System* sys) {
  if (slot >= services_.size()) services_.resize(slot + 1);
  services_[slot] = ServiceEntry{p, del, sys};
  serviceOrder_.push_back(slot);
  if (sys) {
    systems_.push_back(sys);
    std::stable_sort(systems_.begin(), systems_.end(), [](System* a, System* b) { return a->Order() < b->Order(); });
    ++systemsVersion_;
    systemHooksStale_ = true;
  }
}

void Context::RemoveServiceAt(size_t slot) {
  if (slot >= services_.size() || !services_[slot].ptr) return;
  ServiceEntry e = std::exchange(services_[slot], ServiceEntry{});
  serviceOrder_.erase(std::remove(serviceOrder_.begin(), serviceOrder_.end(), slot), serviceOrder_.end());
  if (e.system) {
    systems_.erase(std::remove(systems_.begin(), systems_.end(), e.system), systems_.end());
    ++systemsVersion_;
    systemHooksStale_ = true;
  }
  e.deleter(e.ptr);
}

void Context::RebuildSystemHooks() {
  systemHooksStale_ = false;
  for (int h = 0; h < System::kHookCount; ++h) {
    std::vector<HookedSystem>& list = systemHooks_[h];
    list.clear();
    for (size_t i = 0; i < systems_.size(); ++i)
      if (!(systems_[i]->baseHooks_ & (1u << h))) list.push_back({systems_[i], i});
  }
}

// As a walk of systems_ by place, which goes on at the next place of the list as it is after each
// call (a system made or removed by a call moves the others), without the calls of base hooks.
template <class Call>
void Context::RunSystems(int h, Call call) {
  if (systemHooksStale_) RebuildSystemHooks();
  size_t j = 0;
  while (j < systemHooks_[h].size()) {
    const HookedSystem e = systemHooks_[h][j];
    const uint64_t version = systemsVersion_;
    call(*e.system);
    if (systemsVersion_ == version) {
      if (e.system->baseHooks_ & (1u << h)) systemHooksStale_ = true;
      ++j;
      continue;
    }
    RebuildSystemHooks();
    const std::vector<HookedSystem>& list = systemHooks_[h];
    j = static_cast<size_t>(std::partition_point(list.begin(), list.end(), [&](const HookedSystem& x) { return x.index <= e.index; }) -
                            list.begin());
  }
}

// ---- object table ----

void Context::Register(Object* o) {
  auto& slots = objects_.slots_;
  auto& freeSlots = objects_.freeSlots_;
  uint32_t idx;
  if (!freeSlots.empty()) {
    idx = freeSlots.back();
    freeSlots.pop_back();
  } else {
    idx = static_cast<uint32_t>(slots.size());
    slots.push_back({});
  }
  ObjectTable::Slot& s = slots[idx];
  s.generation = s.generation + 1 == 0 ? 1 : s.generation + 1;
  s.obj = o;
  o->ctx_ = this;
  o->table_ = &objects_;
  o->handle_ = {idx, s.generation};
  ++liveObjects_;
}

void Context::AddOwnedProvider(ProviderSlotBase* s) {
  s->owner->ownsProvider_ = true;
  if (std::find(ownedProviders_.begin(), ownedProviders_.end(), s) == ownedProviders_.end())
    ownedProviders_.push_back(s);
}

void Context::RemoveOwnedProvider(ProviderSlotBase* s) {
  ownedProviders_.erase(std::remove(ownedProviders_.begin(), ownedProviders_.end(), s), ownedProviders_.end());
}

void Context::Unregister(Object* o) {
  auto& slots = objects_.slots_;
  Handle h = o->handle_;
  if (o->ownsProvider_) {
    // Its provider slots read as none from now on, as its handles do.
    o->ownsProvider_ = false;
    for (size_t i = ownedProviders_.size(); i-- > 0;) {
      ProviderSlotBase* s = ownedProviders_[i];
      if (s->owner != o) continue;
      s->impl = nullptr;
      s->owner = nullptr;
      ownedProviders_.erase(ownedProviders_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (h.index < slots.size() && slots[h.index].obj == o) {
    slots[h.index].obj = nullptr;
    slots[h.index].generation++;  // old handles read as none from now on
    objects_.freeSlots_.push_back(h.index);
    --liveObjects_;
    if (auto* d = FindService<DestroyCount>()) ++d->n;
  }
}

// ---- nodes ----

Node* Context::CreateNode(std::string name, Node* parent) {
  CallGuard guard(*this);
  std::unique_ptr<Node> n(new Node());
  n->name_ = std::move(name);
  Register(n.get());
  Node* raw = n.get();
  if (parent) {
    raw->parent_ = parent;
    raw->scene_ = parent->scene_;
    // Room for a few children at once, as for components.
    std::vector<std::unique_ptr<Node>>& siblings = parent->children_;
    if (siblings.size() == siblings.capacity()) siblings.reserve(std::max<size_t>(4, 2 * siblings.size()));
    siblings.push_back(std::move(n));
  } else {
    Scene* s = scenes_->activeScene();
    raw->scene_ = s;
    s->AddRoot(std::move(n));
  }
  raw->activeInHierarchy_ = raw->activeSelf_ && (parent ? parent->activeInHierarchy_ : true);
  raw->MarkLayoutDirty();
  return raw;
}

Node* Context::Instantiate(std::string_view templateName, Vector3 position, Quaternion rotation, Node* parent) {
  const TemplateCatalogue::Entry* e = templates_.Find(templateName);
  if (!e) {
    log::ErrorF("Unknown template {0}", templateName);
    return nullptr;
  }
  Node* root = nullptr;
  CallGuard guard(*this);
  ++building_;
  if (e->builder) {
    root = CreateNode(std::string(templateName.substr(templateName.rfind('/') + 1)), parent);
    e->builder(*root);
  } else {
    // Reports name the template's file, kept by the catalogue; one added in code, its name.
    const std::string named = e->file.empty() ? std::string(templateName) : std::string();
    LoadScope scope(*this, LoadScope::FileOf{e->file.empty() ? named : e->file});
    root = BuildTemplateTree(*e, scope, parent);
    if (root) scope.ResolveReferences();
  }
  if (root) {
    root->SetTemplateName(std::string(templateName));
    // The pose is in place before any of the tree's components wakes.
    root->SetPosition(position);
    root->SetRotation(rotation);
  }
  --building_;
  if (!root) return nullptr;
  if (building_ == 0) {
    ActivateTree(*root);
    std::vector<Node*> deferred;
    deferred.swap(deferredActivations_);
    for (Node* n : deferred) ActivateTree(*n);
  } else {
    deferredActivations_.push_back(root);
  }
  return root;
}

Node* Context::InstantiateTree(const Json& tree, LoadScope& scope, Node* parent) {
  CallGuard guard(*this);
  ++building_;
  Node* root = BuildNodeTree(tree, scope, parent);
  if (root) scope.ResolveReferences();
  --building_;
  if (root && building_ == 0) ActivateTree(*root);
  else if (root) deferredActivations_.push_back(root);
  return root;
}

void Context::DontDestroyOnLoad(Node* n) {
  if (!n) return;
  Node* r = n->root();
  if (r->keepAcrossLoads_) return;
  Scene* from = r->scene_;
  Scene& kept = scenes_->keptScene();
  std::unique_ptr<Node> self = from->TakeRoot(r);
  if (!self) return;
  kept.AddRoot(std::move(self));
  std::vector<Node*> stack{r};
  while (!stack.empty()) {
    Node* x = stack.back();
    stack.pop_back();
    x->scene_ = &kept;
    for (auto& c : x->children_) stack.push_back(c.get());
  }
  r->keepAcrossLoads_ = true;
}

std::vector<Node*> Context::AllRoots() const {
  std::vector<Node*> out;
  for (int i = 0; i < scenes_->sceneCount(); ++i)
    for (auto& r : scenes_->GetSceneAt(i)->roots_)
      if (r) out.push_back(r.get());
  for (auto& r : scenes_->keptScene().roots_)
    if (r) out.push_back(r.get());
  return out;
}

Node* Context::FindNode(std::string_view nameOrPath) const {
  size_t slash = nameOrPath.find('/');
  std::string_view head = nameOrPath.substr(0, slash);
  for (Node* r : AllRoots()) {
    if (r->name() != head || r->destroyRequested()) continue;
    if (slash == std::string_view::npos) return r;
    if (Node* n = r->Find(nameOrPath.substr(slash + 1))) return n;
  }
  return nullptr;
}

// ---- lifecycle ----

void Context::AttachComponent(Node& n, Component& c) {
  if (building_ > 0 || !n.activeInHierarchy_) return;
  CallGuard guard(*this);
  if (!c.awoken_) {
    c.awoken_ = true;
    c.Awake();
  }
  if (!c.destroyRequested()) EnableComponent(c);
}

void Context::ActivateTree(Node& n) {
  if (!n.activeInHierarchy_) return;
  OnNodeActivation(n, true);
  for (size_t i = 0; i < n.children_.size(); ++i) ActivateTree(*n.children_[i]);
}

void Context::OnNodeActivation(Node& n, bool active) {
  CallGuard guard(*this);
  // Components may be added by the callbacks: walk by index.
  for (size_t i = 0; i < n.components_.size(); ++i) {
    Component& c = *n.components_[i];
    if (active) {
      if (!c.awoken_) {
        c.awoken_ = true;
        c.Awake();
      }
      if (n.activeInHierarchy_) EnableComponent(c);
    } else {
      DisableComponent(c);
    }
  }
}

void Context::EnableComponent(Component& c) {
  if (c.enabledCalled_ || !c.enabled_ || !c.node_->activeInHierarchy_ || c.destroyRequested()) return;
  c.enabledCalled_ = true;
  AddToUpdate(c);
  if (!c.started_) pendingStart_.push_back(Ref<Component>(&c));
  c.OnEnable();
}

void Context::DisableComponent(Component& c) {
  if (!c.enabledCalled_) return;
  c.enabledCalled_ = false;
  RemoveFromUpdate(c);
  StopRoutines(c);
  c.OnDisable();
}

void Context::AddToUpdate(Component& c) {
  static_assert(Component::kHookCount == 3, "DroppedHooksByClass keeps a bit per hook");
  constexpr uint8_t kAll = (1u << Component::kHookCount) - 1;
  if ((c.droppedHooks_ & kAll) != kAll) c.droppedHooks_ |= DroppedHooksOfThread().Of(typeid(c));
  // A place at the end of the order, kept while idle for the list it would be at the end of.
  c.hookOrder_ = NextHookOrder();
  for (int h = 0; h < Component::kHookCount; ++h) {
    if (c.hookIndex_[h] >= 0 || ((c.droppedHooks_ | c.idleHooks_) & (1u << h))) continue;
    c.hookIndex_[h] = static_cast<int32_t>(hookLists_[h].size());
    hookLists_[h].push_back(&c);
    hookOrders_[h].push_back(c.hookOrder_);
  }
}

uint32_t Context::NextHookOrder() {
  if (nextHookOrder_ == UINT32_MAX) RenumberHookOrder();
  return nextHookOrder_++;
}

// Numbers the places of every component that holds one from 1 on, in their order: the lists and
// what the pass under way compares stay as they were, in new numbers.
void Context::RenumberHookOrder() {
  std::vector<std::pair<uint32_t, Component*>> held;
  for (const ObjectTable::Slot& s : objects_.slots_)
    if (auto* c = s.obj ? CachedCast<Component>(s.obj) : nullptr; c && c->hookOrder_ != 0) held.push_back({c->hookOrder_, c});
  std::sort(held.begin(), held.end());
  if (walkHook_ >= 0) {
    // The new number of the first place at or past the old end.
    const auto end = std::lower_bound(held.begin(), held.end(), std::pair<uint32_t, Component*>{walkOrderEnd_, nullptr});
    walkOrderEnd_ = static_cast<uint32_t>(end - held.begin()) + 1;
  }
  for (size_t i = 0; i < held.size(); ++i) held[i].second->hookOrder_ = static_cast<uint32_t>(i) + 1;
  Component* const hole = Hole();
  for (int h = 0; h < Component::kHookCount; ++h) {
    // A hole takes the number of the entry before it: still ascending, and none put back finds it.
    uint32_t last = 0;
    for (size_t i = 0; i < hookLists_[h].size(); ++i) {
      if (hookLists_[h][i] != hole) last = hookLists_[h][i]->hookOrder_;
      hookOrders_[h][i] = last;
    }
  }
  nextHookOrder_ = static_cast<uint32_t>(held.size()) + 1;
}

void Context::RemoveFromUpdate(Component& c) {
  for (int h = 0; h < Component::kHookCount; ++h) RemoveFromHook(c, h);
}

// Defined here, beside the lists and the classes' record it keeps.
void Component::DropHook(Hook h) {
  droppedHooks_ |= static_cast<uint8_t>(1u << h);
  if (!node_) return;
  DroppedHooksOfThread().Note(typeid(*this), h);
  context().RemoveFromHook(*this, h);
}

void Component::SetUpdateIdle(bool idle) {
  if (idle == updateIdle()) return;
  if (node_)
    context().SetHookIdle(*this, kUpdateHook, idle);
  else if (idle)
    idleHooks_ |= static_cast<uint8_t>(1u << kUpdateHook);
  else
    idleHooks_ &= static_cast<uint8_t>(~(1u << kUpdateHook));
}

void Context::RemoveFromHook(Component& c, int h) {
  if (c.hookIndex_[h] < 0) return;
  std::vector<Component*>& list = hookLists_[h];
  // Entries put back in since the list was last packed moved those after them on.
  size_t i = static_cast<size_t>(c.hookIndex_[h]);
  while (list[i] != &c) ++i;
  list[i] = Hole();
  c.hookIndex_[h] = -1;
  hookListsFrom_[h] = std::min(hookListsFrom_[h], i);
  hookListsDirty_ = true;
}

void Context::SetHookIdle(Component& c, int h, bool idle) {
  const uint8_t bit = static_cast<uint8_t>(1u << h);
  if (idle) {
    c.idleHooks_ |= bit;
    RemoveFromHook(c, h);
    return;
  }
  c.idleHooks_ &= static_cast<uint8_t>(~bit);
  if (walkHook_ != h) {
    size_t passed = 0;
    InsertInHook(c, h, passed);
    return;
  }
  walkInserts_.push_back(Ref<Component>(&c));
  walkStop_ = 0;
}

// Puts a component back at its place in list h, where it is listed had it never been idle; `at`
// is the place the pass under way goes on from (the entries before it had their calls).
void Context::InsertInHook(Component& c, int h, size_t& at) {
  const uint8_t bit = static_cast<uint8_t>(1u << h);
  if (!c.enabledCalled_ || c.hookIndex_[h] >= 0 || ((c.idleHooks_ | c.droppedHooks_) & bit)) return;
  std::vector<Component*>& list = hookLists_[h];
  std::vector<uint32_t>& orders = hookOrders_[h];
  const uint32_t order = c.hookOrder_;
  const size_t p = static_cast<size_t>(std::lower_bound(orders.begin(), orders.end(), order) - orders.begin());
  c.hookIndex_[h] = static_cast<int32_t>(p);
  if (p < list.size() && orders[p] == order) {
    // Its own hole, not packed yet: nothing moves.
    list[p] = &c;
  } else {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(p), &c);
    orders.insert(orders.begin() + static_cast<std::ptrdiff_t>(p), order);
    hookListsFrom_[h] = std::min(hookListsFrom_[h], p);
    hookListsDirty_ = true;
    // Behind the pass it had its call there, an idle one, which does nothing.
    if (p < at) ++at;
    if (walkHook_ == h && order < walkOrderEnd_) ++walkEnd_;
    if (p < startedPrefix_[h] && c.started_) ++startedPrefix_[h];
  }
  if (p < startedPrefix_[h] && !c.started_) startedPrefix_[h] = p;
}

void Context::TakePendingInserts(int h, size_t& at) {
  // Each may have gone idle again, been disabled or listed anew (at the end) since it asked.
  for (size_t k = 0; k < walkInserts_.size(); ++k)
    if (Component* c = walkInserts_[k].get()) InsertInHook(*c, h, at);
  walkInserts_.clear();
}

// Components enabled during the pass wait for the next one (they have not started anyway).
void Context::RunHook(int h) {
  std::vector<Component*>& list = hookLists_[h];
  // The components lie all over the heap: ask for a few ahead so their misses overlap.
  constexpr size_t kAhead = 4;
  auto call = [h](Component* c) {
    switch (h) {
      case Component::kFixedHook: c->FixedUpdate(); break;
      case Component::kUpdateHook: c->Update(); break;
      default: c->LateUpdate(); break;
    }
  };
  walkHook_ = h;
  walkEnd_ = list.size();
  walkOrderEnd_ = nextHookOrder_;
  size_t i = 0;
  for (;;) {
    // Below startedPrefix_ every listed component has started (see RunStarts): no test for it.
    // The loops end early (walkStop_ = 0) when a call put a component back in the list.
    const size_t n = walkEnd_;
    const size_t started = std::min(n, startedPrefix_[h]);
    walkStop_ = started > kAhead ? started - kAhead : 0;
    for (; i < walkStop_; ++i) {
      __builtin_prefetch(list[i + kAhead]);
      call(list[i]);
    }
    if (walkInserts_.empty()) {
      walkStop_ = n;
      for (; i < walkStop_; ++i) {
        if (i + kAhead < n) __builtin_prefetch(list[i + kAhead]);
        Component* c = list[i];
        if (c->started_) call(c);
      }
      if (walkInserts_.empty()) break;
    }
    // Through a copy: the loops keep their place in a register.
    size_t at = i;
    TakePendingInserts(h, at);
    i = at;
  }
  walkHook_ = -1;
}

void Context::RunStarts() {
  for (int round = 0; round < 16 && !pendingStart_.empty(); ++round) {
    std::vector<Ref<Component>> batch;
    batch.swap(pendingStart_);
    for (auto& r : batch) {
      Component* c = r.get();
      if (!c || c->started_ || !c->enabledCalled_) continue;
      c->started_ = true;
      if (!(c->droppedHooks_ & Component::kBaseStart)) c->Start();
    }
    // The room goes back for the next components enabled, not grown anew every frame.
    batch.clear();
    if (pendingStart_.empty()) pendingStart_.swap(batch);
  }
  // Every enabled component not yet started waits in pendingStart_: with none left, all that the
  // lists hold now has started. Entries only go (as holes) or come at the end until the lists are
  // packed at the end of the frame.
  for (int h = 0; h < Component::kHookCount; ++h) startedPrefix_[h] = pendingStart_.empty() ? hookLists_[h].size() : 0;
}

void Context::Destroy(Object* obj, float delay) {
  if (!obj || obj->ctx_ != this) return;
  Scope scope(*this);
  if (delay > 0) {
    delayedDestroys_.push_back({time_.time + delay, Ref<Object>(obj)});
    return;
  }
  if (obj->destroyRequested_) return;
  obj->destroyRequested_ = true;
  if (auto* c = CachedCast<Component>(obj); c && c->node_) {
    c->node_->MarkLayoutDirty();
    c->node_->BumpComponentsVersion();
  }
  if (auto* n = CachedCast<Node>(obj)) {
    n->MarkLayoutDirty();
    // The subtree counts as destroyed at once for lookups.
    NodeStack stack(n);
    while (!stack.empty()) {
      Node* x = stack.back();
      stack.pop_back();
      x->destroyRequested_ = true;
      for (auto& c : x->components_) c->destroyRequested_ = true;
      x->BumpComponentsVersion();
      for (auto& ch : x->children_) stack.push_back(ch.get());
    }
  }
  destroyQueue_.push_back(Ref<Object>(obj));
  if (!stepping_ && callDepth_ == 0) FlushDestroys();
}

void Context::DestroyImmediate(Object* obj) {
  if (!obj || obj->ctx_ != this) return;
  DestroyNow(obj);
}

void Context::FlushDestroys() {
  for (int round = 0; round < 64 && !destroyQueue_.empty(); ++round) {
    std::vector<Ref<Object>> batch;
    batch.swap(destroyQueue_);
    for (auto& r : batch)
      if (Object* o = r.get()) DestroyNow(o);
    batch.clear();
    if (destroyQueue_.empty()) destroyQueue_.swap(batch);
  }
}

void Context::DestroyNow(Object* o) {
  CallGuard guard(*this);
  if (auto* n = CachedCast<Node>(o))
    DestroyNodeNow(n);
  else if (auto* c = CachedCast<Component>(o))
    DestroyComponentNow(c);
}

void Context::CallOnDestroyRecursive(Node& n) {
  n.BumpComponentsVersion();
  for (size_t i = 0; i < n.components_.size(); ++i) {
    Component& c = *n.components_[i];
    c.destroyRequested_ = true;
    c.CancelInvoke();
    StopRoutines(c);
    if (c.awoken_) c.OnDestroy();
  }
  for (size_t i = 0; i < n.children_.size(); ++i) CallOnDestroyRecursive(*n.children_[i]);
}

void Context::DestroyNodeNow(Node* n) {
  n->destroyRequested_ = true;
  if (n->activeInHierarchy_) {
    // Deactivate without touching activeSelf: OnDisable for the whole subtree.
    NodeStack stack(n);
    while (!stack.empty()) {
      Node* x = stack.back();
      stack.pop_back();
      if (x->activeInHierarchy_) {
        x->activeInHierarchy_ = false;
        OnNodeActivation(*x, false);
      }
      for (auto& ch : x->children_) stack.push_back(ch.get());
    }
  }
  CallOnDestroyRecursive(*n);
  // Unregister the subtree, then free it.
  NodeStack stack(n);
  while (!stack.empty()) {
    Node* x = stack.back();
    stack.pop_back();
    for (auto& c : x->components_) {
      RemoveFromUpdate(*c);
      Unregister(c.get());
    }
    Unregister(x);
    for (auto& ch : x->children_) stack.push_back(ch.get());
  }
  if (!n->parent_) {
    if (n->scene_) {
      std::unique_ptr<Node> doomed = n->scene_->TakeRoot(n);
    }
    return;
  }
  std::vector<std::unique_ptr<Node>>& list = n->parent_->children_;
  auto it = std::find_if(list.begin(), list.end(), [n](const auto& p) { return p.get() == n; });
  if (it != list.end()) {
    std::unique_ptr<Node> doomed = std::move(*it);
    list.erase(it);
  }
}

void Context::DestroyComponentNow(Component* c) {
  c->destroyRequested_ = true;
  c->node_->BumpComponentsVersion();
  c->node_->MarkLayoutDirty();
  DisableComponent(*c);
  c->CancelInvoke();
  StopRoutines(*c);
  if (c->awoken_) c->OnDestroy();
  RemoveFromUpdate(*c);
  Unregister(c);
  Node* n = c->node_;
  auto it = std::find_if(n->components_.begin(), n->components_.end(), [c](const auto& p) { return p.get() == c; });
  if (it != n->components_.end()) {
    std::unique_ptr<Component> doomed = std::move(*it);
    n->components_.erase(it);
    n->ForgetComponent(*doomed);
  }
}

template <class F>
void Context::ForEachComponent(F&& f) {
  std::vector<Ref<Component>> all;
  std::vector<Node*> stack = AllRoots();
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    for (auto& c : n->components_) all.push_back(Ref<Component>(c.get()));
    for (auto& ch : n->children_) stack.push_back(ch.get());
  }
  for (auto& r : all)
    if (Component* c = r.get()) f(*c);
}

void Context::SendApplicationPause(bool paused) {
  Scope scope(*this);
  ForEachComponent([&](Component& c) {
    if (c.isActiveAndEnabled()) c.OnApplicationPause(paused);
  });
}

void Context::SendApplicationFocus(bool focused) {
  Scope scope(*this);
  ForEachComponent([&](Component& c) {
    if (c.isActiveAndEnabled()) c.OnApplicationFocus(focused);
  });
}

void Context::Quit() {
  Scope scope(*this);
  if (quitRequested_) return;
  quitRequested_ = true;
  ForEachComponent([&](Component& c) {
    if (c.awoken()) c.OnApplicationQuit();
  });
  quitting.Raise();
}

// ---- the frame ----

void Context::Step(float dt) {
  Scope scope(*this);
  stepping_ = true;
  if (dt < 0) dt = 0;
  time_.frameCount++;
  time_.unscaledDeltaTime = dt;
  time_.deltaTime = dt * time_.timeScale;
  time_.time += time_.deltaTime;
  time_.unscaledTime += dt;
  time_.realtimeSinceStartup += dt;

  RunSystems(System::kPreUpdateHook, [](System& s) { s.OnPreUpdate(); });
  scenes_->Advance();
  RunStarts();

  fixedAccumulator_ += time_.deltaTime;
  int steps = 0;
  while (fixedAccumulator_ + 1e-9 >= time_.fixedDeltaTime && time_.fixedDeltaTime > 0) {
    if (steps >= time_.maxFixedStepsPerFrame) {
      fixedAccumulator_ = 0;  // drop what cannot be caught up
      break;
    }
    time_.inFixedStep = true;
    time_.fixedTime += time_.fixedDeltaTime;
    RunHook(Component::kFixedHook);
    RunSystems(System::kFixedStepHook, [](System& s) { s.OnFixedStep(); });
    time_.inFixedStep = false;
    fixedAccumulator_ -= time_.fixedDeltaTime;
    ++steps;
  }

  RunHook(Component::kUpdateHook);
  RunTimers();
  RunRoutines(false);
  RunSystems(System::kPostUpdateHook, [](System& s) { s.OnPostUpdate(); });
  RunHook(Component::kLateHook);
  RunSystems(System::kLateUpdateHook, [](System& s) { s.OnLateUpdate(); });
  RunSystems(System::kRenderHook, [](System& s) { s.OnRender(); });
  RunRoutines(true);

  // While stepping, Destroy only marks and queues: it never touches this list.
  std::erase_if(delayedDestroys_, [this](const DelayedDestroy& d) {
    Object* o = d.obj.get();
    if (!o) return true;
    if (d.time > time_.time) return false;
    Destroy(o);
    return true;
  });
  FlushDestroys();

  if (hookListsDirty_) {
    Component* const hole = Hole();
    for (int h = 0; h < Component::kHookCount; ++h) {
      std::vector<Component*>& list = hookLists_[h];
      std::vector<uint32_t>& orders = hookOrders_[h];
      // Entries before the first that moved keep their places.
      size_t w = std::min(hookListsFrom_[h], list.size());
      for (size_t i = w; i < list.size(); ++i) {
        if (Component* c = list[i]; c != hole) {
          c->hookIndex_[h] = static_cast<int32_t>(w);
          orders[w] = orders[i];
          list[w++] = c;
        }
      }
      list.resize(w);
      orders.resize(w);
      hookListsFrom_[h] = SIZE_MAX;
    }
    hookListsDirty_ = false;
  }
  RunSystems(System::kEndFrameHook, [](System& s) { s.OnEndFrame(); });
  stepping_ = false;
}

// ---- routines ----

RoutineId Context::StartRoutine(Component& owner, Routine r) {
  if (!r.valid()) return 0;
  if (owner.destroyRequested() || !owner.isActiveAndEnabled()) {
    log::WarningF("Routine not started: {0} is inactive", owner.node().name());
    return 0;
  }
  RoutineId id = nextRoutine_++;
  owner.mayOwnRoutines_ = true;
  routines_.push_back({id, Ref<Component>(&owner), r.release()});
  ResumeRoutine(routines_.size() - 1);
  return id;
}

bool Context::ResumeRoutine(size_t idx) {
  RoutineId id = routines_[idx].id;
  Routine::Handle root = routines_[idx].handle;
  Routine::Handle leaf = root;
  while (leaf.promise().child) leaf = leaf.promise().child;
  routines_[idx].running = true;
  Scope scope(*this);
  leaf.promise().wait = {};
  leaf.resume();
  // A finished child hands control back to its parent within the same tick.
  while (leaf.promise().done && leaf.promise().parent) {
    Routine::Handle p = leaf.promise().parent;
    p.promise().child = {};
    leaf = p;
    leaf.resume();
  }
  // The vector may have grown during the resume.
  for (auto& e : routines_) {
    if (e.id != id) continue;
    e.running = false;
    if (root.promise().done || e.stopRequested) {
      root.destroy();
      e.handle = {};
      routinesDropped_ = true;
    } else {
      // Only a resume changes what the leaf waits for.
      Routine::Handle now = root;
      while (now.promise().child) now = now.promise().child;
      const WaitState& w = now.promise().wait;
      e.waitKind = w.kind;
      e.waitFrame = w.frame;
      e.waitUntil = w.until;
    }
    return true;
  }
  return false;
}

// Whether the wait kept in the entry may be over in this pass. A wait on a condition asks it in
// the full test; one not yet recorded (none) counts as over.
bool Context::RoutineMayBeDue(const RoutineEntry& e, bool endOfFrame) const {
  if (endOfFrame) return e.waitKind == WaitKind::EndOfFrame;
  const int64_t frame = time_.frameCount;
  switch (e.waitKind) {
    case WaitKind::None: return true;
    case WaitKind::NextFrame: return frame > e.waitFrame;
    case WaitKind::GameSeconds: return frame > e.waitFrame && time_.time + kTimeSlack >= e.waitUntil;
    case WaitKind::RealSeconds: return frame > e.waitFrame && time_.realtimeSinceStartup + kTimeSlack >= e.waitUntil;
    case WaitKind::Frames: return static_cast<double>(frame) >= e.waitUntil;
    case WaitKind::EndOfFrame: return false;
    case WaitKind::Until: return frame > e.waitFrame;
    case WaitKind::Child: return false;
  }
  return true;
}

size_t Context::routineCount() const {
  size_t n = 0;
  for (auto& e : routines_)
    if (e.handle) ++n;
  return n;
}

void Context::StopRoutine(RoutineId id) {
  for (auto& e : routines_) {
    if (e.id != id || !e.handle) continue;
    if (e.running)
      e.stopRequested = true;
    else {
      e.handle.destroy();
      e.handle = {};
      routinesDropped_ = true;
    }
  }
}

void Context::StopRoutines(Component& owner) {
  // Once stopped, its routines are gone or end when their resume returns: none to look for
  // until it starts another.
  if (!owner.mayOwnRoutines_) return;
  owner.mayOwnRoutines_ = false;
  // The owner is live here: its routines are those whose reference holds its handle.
  const Handle mine = owner.handle();
  for (auto& e : routines_) {
    if (!e.handle || e.owner.handle() != mine) continue;
    if (e.running)
      e.stopRequested = true;
    else {
      e.handle.destroy();
      e.handle = {};
      routinesDropped_ = true;
    }
  }
}

void Context::RunRoutines(bool endOfFrame) {
  if (endOfFrame) {
    // The end-of-frame pass resumes only routines waiting for it and drops those of owners whose
    // destroy is pending (disabling and destroying stop the others at once): most frames, none.
    if (!endOfFrameWaits_ && destroyQueue_.empty()) return;
    endOfFrameWaits_ = false;
  }
  const size_t n = routines_.size();
  const int64_t frame = time_.frameCount;
  for (size_t i = 0; i < n && i < routines_.size(); ++i) {
    RoutineEntry& e = routines_[i];
    if (!e.handle || e.running) continue;
    // With no destroy pending, every routine still held has a live, active and enabled owner
    // (disabling and destroying stop an owner's routines at once): one not due is left as it is.
    // A resume above may have asked for a destroy, so the queue is read for each.
    if (destroyQueue_.empty() && !RoutineMayBeDue(e, endOfFrame)) {
#ifndef NDEBUG
      const Component* o = e.owner.get();
      if (!o || o->destroyRequested() || !o->isActiveAndEnabled()) {
        log::Error("A routine outlived its owner's disabling or destroy");
        std::abort();
      }
#endif
      continue;
    }
    Component* owner = e.owner.get();
    // isActiveAndEnabled(), read in place.
    if (!owner || owner->destroyRequested() || !owner->enabled_ || !owner->enabledCalled_ || !owner->node_ ||
        !owner->node_->activeInHierarchy_) {
      e.handle.destroy();
      e.handle = {};
      routinesDropped_ = true;
      continue;
    }
    Routine::Handle leaf = e.handle;
    while (leaf.promise().child) leaf = leaf.promise().child;
    const WaitState& w = leaf.promise().wait;
    bool ready = false;
    if (endOfFrame) {
      ready = w.kind == WaitKind::EndOfFrame;
    } else {
      switch (w.kind) {
        case WaitKind::None: ready = true; break;
        case WaitKind::NextFrame: ready = frame > w.frame; break;
        case WaitKind::GameSeconds: ready = frame > w.frame && time_.time + kTimeSlack >= w.until; break;
        case WaitKind::RealSeconds: ready = frame > w.frame && time_.realtimeSinceStartup + kTimeSlack >= w.until; break;
        case WaitKind::Frames: ready = static_cast<double>(frame) >= w.until; break;
        case WaitKind::EndOfFrame: ready = false; break;
        case WaitKind::Until: ready = frame > w.frame && w.predicate && w.predicate(); break;
        case WaitKind::Child: ready = false; break;
      }
    }
    if (ready) ResumeRoutine(i);
  }
  // Most passes end no routine: the list is packed only after one ended.
  if (!routinesDropped_) return;
  routinesDropped_ = false;
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(), [](const RoutineEntry& e) { return !e.handle && !e.running; }),
                  routines_.end());
}

// ---- timers ----

namespace {
// Deadlines as keys whose unsigned order is that of the doubles (negative zero counts as zero),
// so that the heap compares integers.
uint64_t DeadlineKey(double d) {
  d += 0.0;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

bool HeapLess(const auto& a, const auto& b) {
  // std heap is a max-heap: invert for the earliest deadline first, ties in scheduling order. Both
  // as one 128-bit number, compared without a branch for the tie.
  using Order = unsigned __int128;
  return (Order{a.key} << 64 | a.seq) > (Order{b.key} << 64 | b.seq);
}

// Puts x in the root's place, keeping the std heap's order: the hole goes down the path of the
// larger children to the bottom and x back up from there, one compare a level on the way down
// (x, a repeat's next deadline, mostly belongs near the bottom).
template <class Item>
void ReplaceTop(std::vector<Item>& h, const Item& x) {
  const size_t n = h.size();
  size_t i = 0;
  for (size_t c = 1; c < n; c = 2 * i + 1) {
    if (c + 1 < n && HeapLess(h[c], h[c + 1])) ++c;
    h[i] = h[c];
    i = c;
  }
  while (i > 0) {
    const size_t p = (i - 1) / 2;
    if (!HeapLess(h[p], x)) break;
    h[i] = h[p];
    i = p;
  }
  h[i] = x;
}
}  // namespace

uint32_t Context::AddTimer(Component& owner, std::string name, double delay, double rate, std::function<void()> fn) {
  uint32_t slot;
  if (!freeTimers_.empty()) {
    slot = freeTimers_.back();
    freeTimers_.pop_back();
  } else {
    slot = static_cast<uint32_t>(timers_.size());
    timers_.push_back({});
  }
  Timer& t = timers_[slot];
  t.deadline = time_.time + (delay < 0 ? 0 : delay);
  t.rate = rate;
  t.seq = ++timerSeq_;
  t.generation++;
  t.live = true;
  t.owner = Ref<Component>(&owner);
  t.name = std::move(name);
  t.fn = std::move(fn);
  timerHeap_.push_back({DeadlineKey(t.deadline), t.seq, slot, t.generation});
  std::push_heap(timerHeap_.begin(), timerHeap_.end(), [](const HeapItem& a, const HeapItem& b) { return HeapLess(a, b); });
  t.ownerIndex = static_cast<uint32_t>(owner.timers_.size());
  owner.timers_.push_back(slot);
  ++liveTimers_;
  return slot;
}

void Context::CancelTimer(uint32_t slot) {
  if (slot >= timers_.size() || !timers_[slot].live) return;
  Timer& t = timers_[slot];
  t.live = false;
  t.generation++;
  t.fn = nullptr;
  if (Component* c = t.owner.get()) {
    auto& v = c->timers_;
    if (t.ownerIndex < v.size() && v[t.ownerIndex] == slot) {
      uint32_t last = v.back();
      v[t.ownerIndex] = last;
      timers_[last].ownerIndex = t.ownerIndex;
      v.pop_back();
    }
  }
  t.owner.reset();
  freeTimers_.push_back(slot);
  --liveTimers_;
}

const std::string* Context::TimerName(uint32_t slot) const {
  return slot < timers_.size() && timers_[slot].live ? &timers_[slot].name : nullptr;
}

void Context::RunTimers() {
  auto less = [](const HeapItem& a, const HeapItem& b) { return HeapLess(a, b); };
  const uint64_t seqAtStart = timerSeq_;
  // Scheduled or repeated during this phase: next frame at the earliest (kept storage).
  std::vector<HeapItem>& later = timerLater_;
  later.clear();
  const uint64_t due = DeadlineKey(time_.time + kTimeSlack);
  auto pop = [&] {
    std::pop_heap(timerHeap_.begin(), timerHeap_.end(), less);
    timerHeap_.pop_back();
  };
  while (!timerHeap_.empty() && timerHeap_.front().key <= due) {
    const HeapItem item = timerHeap_.front();
    // Slots are never taken back from timers_ (it only grows), so an item's slot is always there.
    Timer& t = timers_[item.slot];
    if (!t.live || t.generation != item.generation) {
      pop();
      continue;
    }
    if (item.seq > seqAtStart) {
      pop();
      later.push_back(item);
      continue;
    }
    Component* owner = t.owner.get();
    if (!owner || owner->destroyRequested()) {
      pop();
      CancelTimer(item.slot);
      continue;
    }
    const bool repeat = t.rate >= 0;
    // Taken out while it runs: the callback may cancel (and so clear) its own timer. A repeat
    // gets it back unless it was cancelled meanwhile.
    std::function<void()> fn = std::move(t.fn);
    t.fn = nullptr;
    const uint32_t generation = t.generation;
    if (repeat) {
      t.deadline = std::max(t.deadline + t.rate, t.rate > 0 ? 0.0 : time_.time);
      t.seq = ++timerSeq_;
      const HeapItem next{DeadlineKey(t.deadline), t.seq, item.slot, t.generation};
      // Not due again in this phase: it takes its place at once, one sift instead of a pop and a
      // push (the order of firing is that of deadline and scheduling, whatever the heap's layout).
      if (next.key > due) {
        ReplaceTop(timerHeap_, next);
      } else {
        pop();
        later.push_back(next);
      }
    } else {
      pop();
      CancelTimer(item.slot);
    }
    if (fn) fn();
    if (repeat) {
      Timer& again = timers_[item.slot];
      if (again.live && again.generation == generation && !again.fn) again.fn = std::move(fn);
    }
  }
  for (auto& it : later) {
    timerHeap_.push_back(it);
    std::push_heap(timerHeap_.begin(), timerHeap_.end(), less);
  }
}

// ---- harness ----

void Harness::SetFrozen(Context& c, bool frozen) {
  frozen_.erase(std::remove(frozen_.begin(), frozen_.end(), &c), frozen_.end());
  if (frozen) frozen_.push_back(&c);
}

bool Harness::frozen(const Context& c) const {
  return std::find(frozen_.begin(), frozen_.end(), &c) != frozen_.end();
}

void Harness::Step(float dt) {
  for (Context* c : contexts_)
    if (frozen_.empty() || !frozen(*c)) c->Step(dt);
}

bool Harness::StepUntil(const std::function<bool()>& done, float maxSeconds, float dt) {
  for (float t = 0; t <= maxSeconds; t += dt) {
    if (done()) return true;
    Step(dt);
  }
  return done();
}

void Harness::StepFor(float seconds, float dt) {
  for (float t = 0; t + dt * 0.5f < seconds; t += dt) Step(dt);
}

}  // namespace engine
