/*
 * Recycles nodes by template: a spawn takes a parked node if a usable one is left and otherwise
 * instantiates one, and a despawn runs the callbacks, disables the node and parks it. Records
 * indexed by object handle tell which pool a node belongs to and whether it is out, and delayed
 * despawns wait in a heap drained after the update. Component code runs in the middle of these
 * steps and may spawn, despawn or destroy, so state is written before it runs and nodes are
 * checked again after.
 */
#include "engine/pool/pool.h"

#include <algorithm>
#include <atomic>

namespace engine {

namespace {
// A count, not a registry: it only tells that no subtree can hold one.
std::atomic<int> livePoolables{0};
}  // namespace

IPoolable::IPoolable() { livePoolables.fetch_add(1, std::memory_order_relaxed); }
// A copy must count too, since its destructor subtracts one. Otherwise the count could reach 0
// while a component still lives, and CallPoolables would skip its callbacks.
IPoolable::IPoolable(const IPoolable&) { livePoolables.fetch_add(1, std::memory_order_relaxed); }
IPoolable::~IPoolable() { livePoolables.fetch_sub(1, std::memory_order_relaxed); }
int IPoolable::liveCount() { return livePoolables.load(std::memory_order_relaxed); }

// Records hold raw pointers to these, so an entry of pools_ has to stay as long as the pool does;
// Trim empties the list of available nodes but keeps the entry.
struct Pool::TemplatePool {
  std::string name;
  std::string nodeName;  // the name its instances carry, learned from the first one
  std::vector<Ref<Node>> available;
  Vector3 rootScale = Vector3::one();
  bool haveScale = false;
};

namespace {

// The standard heap functions keep the greatest element in front, so ordering by "later" puts the
// earliest there. Equal times go by sequence: of numbers 7 and 8 both due at 3.0, 7 comes out
// first.
bool PendingLater(const auto& a, const auto& b) {
  if (a.due != b.due) return a.due > b.due;
  return a.seq > b.seq;
}

template <class F>
void ForSubtree(Node& n, F&& f) {
  f(n);
  for (size_t i = 0; i < n.childCount(); ++i) ForSubtree(*n.child(i), f);
}

// Leaves the output untouched unless the value is an array of exactly three numbers, so a caller
// can preset a default, as TemplateScale does.
bool ReadVector(const Json& tree, const char* key, Vector3& out) {
  auto it = tree.find(key);
  if (it == tree.end() || !it->is_array() || it->size() != 3) return false;
  for (size_t i = 0; i < 3; ++i)
    if (!(*it)[i].is_number()) return false;
  out = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
  return true;
}

}  // namespace

Pool::Pool(Context& ctx) : ctx_(ctx) {}

Pool::~Pool() = default;

Pool::Record* Pool::Find(const Node* n) {
  if (!n) return nullptr;
  Handle h = n->handle();
  return h.index < records_.size() && records_[h.index].generation == h.generation ? &records_[h.index] : nullptr;
}

const Pool::Record* Pool::Find(const Node* n) const { return const_cast<Pool*>(this)->Find(n); }

Pool::Record& Pool::Add(Node* n, TemplatePool* tp, bool spawned) {
  Handle h = n->handle();
  // Growth at least doubles the table, so rising indices do not copy it each time. It invalidates
  // Record pointers taken earlier.
  if (h.index >= records_.size()) records_.resize(std::max<size_t>(h.index + 1, records_.size() * 2));
  Record& r = records_[h.index];
  r = Record{h.generation, tp, spawned, 0};
  return r;
}

Node* Pool::NodeAt(Handle h) const {
  Node* n = static_cast<Node*>(ctx_.Lookup(h));
  return n && !n->destroyRequested() ? n : nullptr;
}

Pool::TemplatePool* Pool::PoolFor(std::string_view templateName, bool create) {
  auto it = pools_.find(templateName);
  if (it != pools_.end()) return it->second.get();
  if (!create) return nullptr;
  if (!ctx_.templates().Has(templateName)) {
    ctx_.logger().Error(Format("Pool: unknown template {0}", templateName));
    return nullptr;
  }
  auto tp = std::make_unique<TemplatePool>();
  tp->name = std::string(templateName);
  if (const TemplateCatalogue::Entry* e = ctx_.templates().Find(templateName); e && !e->builder) {
    tp->haveScale = true;
    tp->rootScale = TemplateScale(templateName);
  }
  TemplatePool* raw = tp.get();
  pools_.emplace(tp->name, std::move(tp));
  return raw;
}

Node* Pool::HiddenRoot() {
  if (Node* r = root_.get(); r && !r->destroyRequested()) return r;
  if (!ctx_.scenes().activeScene()) return nullptr;
  Node* r = ctx_.CreateNode("[Pool]");
  r->SetActive(false);
  root_ = Ref<Node>(r);
  return r;
}

Node* Pool::Create(TemplatePool& tp, Vector3 position, Quaternion rotation, Node* parent) {
  Node* n = ctx_.Instantiate(tp.name, position, rotation, parent);
  if (!n) return nullptr;
  if (tp.nodeName.empty()) tp.nodeName = n->name();
  if (!tp.haveScale) {
    tp.rootScale = n->localScale();
    tp.haveScale = true;
  }
  Add(n, &tp, false);
  return n;
}

void Pool::CallPoolables(Node* node, bool spawned) {
  if (IPoolable::liveCount() == 0) return;
  if (static_cast<size_t>(depth_) >= scratch_.size()) scratch_.resize(static_cast<size_t>(depth_) + 1);
  // Growing scratch_ may leave this reference dangling, so the loop below indexes afresh. A
  // despawn made from OnSpawned works one depth further, in a list of its own.
  std::vector<IPoolable*>& list = scratch_[static_cast<size_t>(depth_)];
  list.clear();
  node->GetComponentsInChildren(list, true);
  if (list.empty()) return;
  Ref<Node> self(node);
  ++depth_;
  // By index: a callback that spawns or despawns may grow the scratch stack.
  for (size_t i = 0; i < scratch_[static_cast<size_t>(depth_ - 1)].size(); ++i) {
    if (!self || node->destroyRequested()) break;
    IPoolable* p = scratch_[static_cast<size_t>(depth_ - 1)][i];
    if (spawned)
      p->OnSpawned();
    else
      p->OnDespawned();
  }
  --depth_;
}

Node* Pool::Spawn(std::string_view templateName, Vector3 position, Quaternion rotation, Node* parent) {
  Context::Scope scope(ctx_);
  TemplatePool* tp = PoolFor(templateName, true);
  if (!tp) return nullptr;
  Node* n = nullptr;
  Record* rec = nullptr;
  while (!tp->available.empty() && !n) {
    Node* c = tp->available.back().get();
    tp->available.pop_back();
    // An entry can be stale, its node destroyed since it was parked. Such entries are dropped and
    // the search goes on, newest first.
    if (c && !c->destroyRequested() && (rec = Find(c)) != nullptr && rec->pool == tp && !rec->spawned) n = c;
  }
  if (!n) {
    n = Create(*tp, position, rotation, parent);
    if (!n) return nullptr;
    Find(n)->spawned = true;
    if (!n->activeSelf()) n->SetActive(true);
  } else {
    // Written before the calls below: enabling the node can run code that spawns others and grows
    // records_, which would leave rec dangling.
    rec->spawned = true;
    rec->pendingSeq = 0;
    // Placed while still inactive, so that its enabling step sees the final pose.
    n->SetParent(parent, false);
    if (tp->haveScale) n->SetLocalScale(tp->rootScale);
    n->SetPosition(position);
    n->SetRotation(rotation);
    n->SetActive(true);
  }
  if (!n->destroyRequested()) CallPoolables(n, true);
  return n;
}

void Pool::Park(Node* node, TemplatePool* tp) {
  Ref<Node> self(node);
  // Disabling can run component code that destroys the node, hence the check after it. The node
  // joins the available list last, so a spawn made from that code cannot pick it half parked.
  node->SetActive(false);
  if (!self || node->destroyRequested()) return;
  ForSubtree(*node, [](Node& x) {
    for (auto& c : x.components()) c->CancelInvoke();
  });
  if (Node* r = HiddenRoot()) node->SetParent(r, false);
  tp->available.push_back(self);
}

bool Pool::Despawn(Node* node) {
  if (!node || node->destroyRequested()) return false;
  Context::Scope scope(ctx_);
  Record* rec = Find(node);
  if (rec && !rec->pool) {
    // Scheduled for later while unknown to the pool.
    rec->generation = 0;
    rec = nullptr;
  }
  if (!rec) return Adopt(node);
  if (!rec->spawned) return false;
  // Cleared before the callbacks: a second Despawn of the same node from OnDespawned then stops at
  // the check above instead of parking it twice.
  rec->spawned = false;
  rec->pendingSeq = 0;
  TemplatePool* tp = rec->pool;
  Ref<Node> self(node);

  // Pooled nodes parented below this one go back to their own pools first, so a reused node
  // never hands out stale children.
  std::vector<Ref<Node>> nested;
  // Collected first, since each Despawn moves a node and would change the child lists being
  // walked. If A below this node carries B, despawning A returns B as well, and B's own entry then
  // finds it not spawned and does nothing.
  for (size_t i = 0; i < node->childCount(); ++i)
    ForSubtree(*node->child(i), [&](Node& x) {
      if (const Record* r = Find(&x); r && r->pool && r->spawned) nested.push_back(Ref<Node>(&x));
    });
  for (auto& r : nested)
    if (Node* x = r.get()) Despawn(x);

  if (self && !node->destroyRequested()) CallPoolables(node, false);
  if (!self || node->destroyRequested()) return true;
  Park(node, tp);
  return true;
}

bool Pool::Adopt(Node* node) {
  // A node instantiated from a template (a level's own pickables and pieces) goes to that
  // template's pool whatever its name; others by a pooled template's name.
  TemplatePool* tp = nullptr;
  if (!node->templateName().empty() && ctx_.templates().Has(node->templateName()))
    tp = PoolFor(node->templateName(), true);
  if (!tp)
    for (auto& [name, p] : pools_)
      if (p->nodeName == node->name() || name == node->name()) {
        tp = p.get();
        break;
      }
  if (!tp && ctx_.templates().Has(node->name())) tp = PoolFor(node->name(), true);
  if (!tp) {
    ctx_.logger().Warning(Format("Pool: {0} was not made by the pool; deactivated", node->name()));
    node->SetActive(false);
    return false;
  }
  Add(node, tp, false);
  Ref<Node> self(node);
  CallPoolables(node, false);
  if (!self || node->destroyRequested()) return true;
  Park(node, tp);
  return true;
}

bool Pool::Despawn(Node* node, float delay) {
  if (delay <= 0) return Despawn(node);
  if (!node || node->destroyRequested()) return false;
  Record* rec = Find(node);
  if (rec && rec->pool && !rec->spawned) return false;
  // A record without a pool just holds the sequence number; the pool is chosen by Adopt when the
  // delay is over.
  if (!rec) rec = &Add(node, nullptr, true);
  // An earlier entry stays in the heap and goes stale. If a node due at 3 with number 7 is then
  // given 5 with number 8, the drain at 3 finds that 7 is not 8 and passes over it.
  rec->pendingSeq = nextSeq_++;
  pending_.push_back({ctx_.time().time + delay, rec->pendingSeq, node->handle()});
  std::push_heap(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return PendingLater(a, b); });
  return true;
}

bool Pool::IsDespawnPending(const Node* node) const {
  const Record* rec = Find(node);
  return rec && rec->pendingSeq != 0;
}

void Pool::OnPostUpdate() {
  auto later = [](const Pending& a, const Pending& b) { return PendingLater(a, b); };
  // The small slack lets an entry count as due when rounding leaves its time a hair above the
  // clock.
  const double now = ctx_.time().time + 1e-9;
  while (!pending_.empty() && pending_.front().due <= now) {
    std::pop_heap(pending_.begin(), pending_.end(), later);
    // Copied and popped before Despawn, whose callbacks may push to this heap.
    Pending p = pending_.back();
    pending_.pop_back();
    Node* n = NodeAt(p.node);
    Record* rec = Find(n);
    if (!rec || rec->pendingSeq != p.seq) continue;  // gone, despawned or respawned since
    rec->pendingSeq = 0;
    Despawn(n);
  }
}

int Pool::Prewarm(std::string_view templateName, int count) {
  Context::Scope scope(ctx_);
  TemplatePool* tp = PoolFor(templateName, true);
  if (!tp) return 0;
  Node* root = HiddenRoot();
  if (!root) return 0;
  int have = AvailableCount(templateName);
  int made = 0;
  while (have + made < count) {
    // Built under the inactive root: nothing wakes until the node is spawned.
    Node* n = Create(*tp, {}, {}, root);
    if (!n) break;
    // The node's own flag must be off too. Otherwise Spawn's SetParent could enable it under an
    // active parent before its pose is set.
    n->SetActive(false);
    tp->available.push_back(Ref<Node>(n));
    ++made;
  }
  return made;
}

void Pool::Trim(std::string_view templateName) {
  for (auto& [name, tp] : pools_) {
    if (!templateName.empty() && name != templateName) continue;
    for (auto& r : tp->available)
      if (Node* n = r.get()) {
        if (Record* rec = Find(n)) rec->generation = 0;
        ctx_.Destroy(n);
      }
    tp->available.clear();
  }
}

int Pool::SpawnedCount(std::string_view templateName) const {
  int n = 0;
  for (uint32_t i = 0; i < records_.size(); ++i) {
    const Record& rec = records_[i];
    // A record can outlive its node, so the handle is looked up as well. The cost grows with the
    // whole table.
    if (rec.generation && rec.pool && rec.spawned && rec.pool->name == templateName && NodeAt({i, rec.generation})) ++n;
  }
  return n;
}

int Pool::AvailableCount(std::string_view templateName) const {
  auto it = pools_.find(templateName);
  if (it == pools_.end()) return 0;
  int n = 0;
  for (auto& r : it->second->available) {
    Node* x = r.get();
    if (x && !x->destroyRequested()) ++n;
  }
  return n;
}

bool Pool::IsSpawned(const Node* node) const {
  const Record* rec = Find(node);
  return rec && rec->pool && rec->spawned && !node->destroyRequested();
}

std::string Pool::TemplateOf(const Node* node) const {
  const Record* rec = Find(node);
  return rec && rec->pool ? rec->pool->name : std::string();
}

Quaternion Pool::TemplateRotation(std::string_view templateName) const {
  const TemplateCatalogue::Entry* e = ctx_.templates().Find(templateName);
  Vector3 euler;
  if (e && !e->builder && ReadVector(e->tree, "rotation", euler)) return Quaternion::Euler(euler);
  return Quaternion::identity();
}

Vector3 Pool::TemplateScale(std::string_view templateName) const {
  const TemplateCatalogue::Entry* e = ctx_.templates().Find(templateName);
  Vector3 scale = Vector3::one();
  if (e && !e->builder) ReadVector(e->tree, "scale", scale);
  return scale;
}

}  // namespace engine
