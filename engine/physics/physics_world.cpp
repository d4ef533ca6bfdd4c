#include "engine/physics/physics_world.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <btBulletCollisionCommon.h>
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "engine/physics/trigger_overlap.h"

namespace engine {

namespace {

btVector3 ToBt(Vector3 v) { return {v.x, v.y, v.z}; }
Vector3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
btQuaternion ToBt(Quaternion q) { return {q.x, q.y, q.z, q.w}; }
bool Same(Vector3 a, Vector3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool Same(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Small margins keep box corners sharp; GJK stays robust at this size for game-sized shapes.
constexpr float kBoxMargin = 0.01f;
constexpr float kMinDim = 1e-4f;
constexpr size_t kSpareEntries = 256;
// Longer rays only lose precision; no scene is this large.
constexpr float kMaxRay = 1e5f;
// Contact points closer than this count as touching.
constexpr float kTouch = 1e-4f;

btTransform Pose(Vector3 p, Quaternion q) {
  btTransform t;
  t.setOrigin(ToBt(p));
  t.setRotation(ToBt(q.normalized()));
  return t;
}

}  // namespace

// What a sync of a collider that only moved and the pair passes read sits in the two lines ahead
// of Bullet's object, not spread behind it and into the collider: a step visits every moving
// entry, and the lines it touches cost more than the instructions.
struct EntryHead {
  // The first line: what a sync of a collider that only moved compares and writes, and what a
  // pair of balls is measured by (the object's origin is pos + offset, to the bit).
  Vector3 pos{mathf::kInfinity, 0, 0};
  Quaternion rot;
  Vector3 offset;  // the centre's offset from pos at rot and scale
  Vector3 scale{mathf::kInfinity, 0, 0};  // infinite: the shape is built anew at the next sync
  int8_t layer = -1;
  bool sphere = false;   // its shape is a sphere
  bool box = false;      // its shape is a box
  bool trigger = false;  // its collider's isTrigger(), told by the collider
  bool awake = false;    // the object's activation as it entered the world: it had a body
  bool inWorld = false;  // an active entry not in Bullet's world is in pendingAdds
  bool active = false;   // its collider is registered; else kept for it while it is disabled
  // How many narrow-phase passes had run when its pose or shape last changed (passes since then
  // saw it as it is).
  uint32_t movedAt = 0;
  // The shape's bounds about its centre at rot: a collider that only moved shifts them, giving
  // the box Bullet's own refresh would compute without asking the shape again.
  btVector3 boxMin{0, 0, 0}, boxMax{0, 0, 0};
  btScalar radius = 0;  // a sphere's, as its shape gives it
  uint32_t id = 0;
  Collider* collider = nullptr;
  Rigidbody* body = nullptr;  // its collider's body, kept with it (SetBody)
  btBroadphaseProxy* proxy = nullptr;  // the object's broad-phase handle while inWorld
  std::unique_ptr<btCollisionShape> shape;
};

// Bullet's object follows its head, so the pair passes find an entry from the object's address
// (a proxy's client object, a manifold's body) without reading the object's user pointer, a line
// nothing else in the pass reads.
struct alignas(64) Entry : EntryHead, btCollisionObject {
  // Bullet's object brings its own allocation (16-byte aligned); an entry keeps its lines.
  static void* operator new(std::size_t n) { return ::operator new(n, std::align_val_t{alignof(Entry)}); }
  static void operator delete(void* p) { ::operator delete(p, std::align_val_t{alignof(Entry)}); }
  btCollisionObject& object() { return *this; }
  const btCollisionObject& object() const { return *this; }
  // Its place in the world's entries, kept as the object's user index (read off the hot passes).
  int32_t slot() const { return getUserIndex(); }
};
static_assert(offsetof(EntryHead, movedAt) == 60 && offsetof(EntryHead, boxMin) == 64 && offsetof(EntryHead, proxy) == 120,
              "a sync's and a ball pair's fields fill the head's first two lines");

namespace {

Entry* EntryOf(const btCollisionObject* o) { return o ? static_cast<Entry*>(o->getUserPointer()) : nullptr; }
Entry* EntryOf(const btBroadphaseProxy* p) {
  return p ? EntryOf(static_cast<const btCollisionObject*>(p->m_clientObject)) : nullptr;
}
// The entry of an object in Bullet's world (every one is an entry's), from its address alone.
Entry* WorldEntry(const btCollisionObject* o) { return const_cast<Entry*>(static_cast<const Entry*>(o)); }
Entry* WorldEntry(const btBroadphaseProxy* p) { return WorldEntry(static_cast<const btCollisionObject*>(p->m_clientObject)); }

// Pairs for contacts: layers collide in the matrix, at least one side has a body, and the two
// are not parts of the same body.
struct PairFilter : btOverlapFilterCallback {
  bool plain = false;  // asks the colliders, not their entries
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask)) return false;
    if (!(p1->m_collisionFilterGroup & p0->m_collisionFilterMask)) return false;
    if (!plain) {
      // Both are world entries, each keeping its collider's body.
      const Rigidbody* ba = WorldEntry(p0)->body;
      const Rigidbody* bb = WorldEntry(p1)->body;
      assert(ba == WorldEntry(p0)->collider->attachedRigidbody() && bb == WorldEntry(p1)->collider->attachedRigidbody());
      return (ba || bb) && ba != bb;
    }
    Entry* a = EntryOf(p0);
    Entry* b = EntryOf(p1);
    if (!a || !b || !a->collider || !b->collider) return false;
    Rigidbody* ba = a->collider->attachedRigidbody();
    Rigidbody* bb = b->collider->attachedRigidbody();
    if (!ba && !bb) return false;
    return ba != bb;
  }
};

struct QueryFilter {
  int mask;
  bool triggers;
  bool Accept(const btCollisionObject* o) const {
    Entry* e = EntryOf(o);
    if (!e || !e->collider || e->layer < 0) return false;
    if (!((1u << e->layer) & static_cast<uint32_t>(mask))) return false;
    return triggers || !e->collider->isTrigger();
  }
};

void FillHit(RaycastHit& h, Entry* e, Vector3 point, Vector3 normal, float distance) {
  h.collider = e->collider;
  h.rigidbody = e->collider->attachedRigidbody();
  h.point = point;
  h.normal = normal;
  h.distance = distance;
}

// Keeps the nearest hits in a caller buffer, sorted by distance. Returns the distance beyond
// which nothing can enter any more (infinite until the buffer is full).
struct SortedHits {
  std::span<RaycastHit> out;
  int count = 0;
  bool Insert(Entry* e, Vector3 point, Vector3 normal, float distance) {
    if (out.empty()) return false;
    int n = count;
    if (n == static_cast<int>(out.size())) {
      if (distance >= out[n - 1].distance) return false;
      --n;  // drop the farthest
    }
    int i = n;
    while (i > 0 && out[i - 1].distance > distance) {
      out[i] = out[i - 1];
      --i;
    }
    FillHit(out[i], e, point, normal, distance);
    count = n + 1;
    return true;
  }
  bool full() const { return count == static_cast<int>(out.size()); }
  float worst() const { return count > 0 ? out[count - 1].distance : 0; }
};

struct ClosestRay : btCollisionWorld::ClosestRayResultCallback {
  QueryFilter filter;
  ClosestRay(const btVector3& a, const btVector3& b, QueryFilter f) : ClosestRayResultCallback(a, b), filter(f) {}
  bool needsCollision(btBroadphaseProxy* p) const override {
    return filter.Accept(static_cast<const btCollisionObject*>(p->m_clientObject));
  }
};

struct AllRays : btCollisionWorld::RayResultCallback {
  QueryFilter filter;
  btVector3 from, to;
  float length;
  SortedHits hits;
  AllRays(const btVector3& a, const btVector3& b, float len, QueryFilter f, std::span<RaycastHit> out)
      : filter(f), from(a), to(b), length(len) {
    hits.out = out;
  }
  bool needsCollision(btBroadphaseProxy* p) const override {
    return filter.Accept(static_cast<const btCollisionObject*>(p->m_clientObject));
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
    m_collisionObject = r.m_collisionObject;
    btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                     : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    btVector3 p;
    p.setInterpolate3(from, to, r.m_hitFraction);
    hits.Insert(EntryOf(r.m_collisionObject), FromBt(p), FromBt(n), r.m_hitFraction * length);
    if (hits.full()) m_closestHitFraction = hits.worst() / length;
    return m_closestHitFraction;
  }
};

struct Sweep : btCollisionWorld::ConvexResultCallback {
  QueryFilter filter;
  float length;
  // Single-hit mode.
  bool single = true;
  Entry* best = nullptr;
  btVector3 bestPoint, bestNormal;
  // Multi-hit mode.
  SortedHits* hits = nullptr;
  const std::vector<Entry*>* skip = nullptr;

  Sweep(QueryFilter f, float len) : filter(f), length(len) {}
  bool needsCollision(btBroadphaseProxy* p) const override {
    return filter.Accept(static_cast<const btCollisionObject*>(p->m_clientObject));
  }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
    // A hit at the very start means the sphere already overlapped it: the cast does not count it.
    if (r.m_hitFraction <= 0) return m_closestHitFraction;
    Entry* e = EntryOf(r.m_hitCollisionObject);
    if (!e) return m_closestHitFraction;
    btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                     : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    if (single) {
      if (r.m_hitFraction < m_closestHitFraction) {
        m_closestHitFraction = r.m_hitFraction;
        best = e;
        bestPoint = r.m_hitPointLocal;
        bestNormal = n;
      }
      return m_closestHitFraction;
    }
    if (skip && std::find(skip->begin(), skip->end(), e) != skip->end()) return m_closestHitFraction;
    hits->Insert(e, FromBt(r.m_hitPointLocal), FromBt(n), r.m_hitFraction * length);
    if (hits->full()) m_closestHitFraction = hits->worst() / length;
    return m_closestHitFraction;
  }
};

struct Touch : btCollisionWorld::ContactResultCallback {
  bool touching = false;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    if (cp.getDistance() <= kTouch) touching = true;
    return 0;
  }
};

// Where Bullet's sphere-sphere pass (btSphereSphereCollisionAlgorithm) puts the one point it
// keeps, to the bit: it clears the pair's manifold every pass and adds this point where the
// centres are no farther apart than the radii (o0 is the pair's first proxy, the manifold's
// body0; the distance is negative inside). False where it adds none, or one that does not count
// as touching.
struct BallPoint {
  btVector3 normalOnB{0, 0, 0}, onA{0, 0, 0}, onB{0, 0, 0};
  btScalar distance = 0;
};
bool BallsTouch(const btCollisionObject& o0, const btCollisionObject& o1, BallPoint* out) {
  const btVector3 diff = o0.getWorldTransform().getOrigin() - o1.getWorldTransform().getOrigin();
  const btScalar len = diff.length();
  const btScalar r0 = static_cast<const btSphereShape*>(o0.getCollisionShape())->getRadius();
  const btScalar r1 = static_cast<const btSphereShape*>(o1.getCollisionShape())->getRadius();
  if (len > (r0 + r1)) return false;
  const btScalar dist = len - (r0 + r1);
  // A NaN distance is added by Bullet but never counts.
  if (!(dist <= kTouch)) return false;
  if (out) {
    btVector3 normal(1, 0, 0);
    if (len > SIMD_EPSILON) normal = diff / len;
    const btVector3 onB = o1.getWorldTransform().getOrigin() + r1 * normal;
    out->normalOnB = normal;
    out->onB = onB;
    out->onA = onB + normal * dist;
    out->distance = dist;
  }
  return true;
}

// BallsTouch's answer from the entries' heads alone: an object's origin is its entry's pos plus
// offset and a ball's radius is its shape's, to the bit, so neither the object's line nor the
// shape is read.
bool BallsMeet(const EntryHead& a, const EntryHead& b) {
  const btVector3 diff = ToBt(a.pos + a.offset) - ToBt(b.pos + b.offset);
  const btScalar len = diff.length();
  if (len > (a.radius + b.radius)) return false;
  const btScalar dist = len - (a.radius + b.radius);
  return dist <= kTouch;
}

// A ball farther from a box than the contact breaking distance plus a slack far above the rounding
// of Bullet's closest points: its narrow phase (GJK, whose distance is never less than the shapes'
// own, and whose points beyond the breaking distance are not added) adds no point, and a manifold
// without points has none to refresh, so a pair whose manifold is empty keeps nothing of the pass.
// The box with its margin holds the box Bullet tests (rounded by the margin), so the distance to it
// is no more than the true one. A NaN place is never apart.
constexpr btScalar kApartSlack = 0.01f;
bool BallApart(const btCollisionObject& box, const btCollisionObject& ball, btScalar breaking) {
  const auto& shape = static_cast<const btBoxShape&>(*box.getCollisionShape());
  const btVector3 c = box.getWorldTransform().invXform(ball.getWorldTransform().getOrigin());
  const btVector3 h = shape.getHalfExtentsWithMargin();
  const btScalar dx = std::fmax(std::fabs(c.x()) - h.x(), 0.0f);
  const btScalar dy = std::fmax(std::fabs(c.y()) - h.y(), 0.0f);
  const btScalar dz = std::fmax(std::fabs(c.z()) - h.z(), 0.0f);
  const btScalar radius = static_cast<const btSphereShape*>(ball.getCollisionShape())->getRadius();
  const btScalar reach = radius + breaking + kApartSlack;
  return dx * dx + dy * dy + dz * dz > reach * reach && c.x() == c.x() && c.y() == c.y() && c.z() == c.z();
}

// Kept small (pairs are sorted and merged every step): a solid pair's points sit in the step's
// point list, read only for its enter.
struct ContactPair {
  // The collider ids, the lower one in the high half: the sort and the merges with the last step
  // compare one number.
  uint64_t ids = 0;
  uint32_t a() const { return static_cast<uint32_t>(ids >> 32); }
  uint32_t b() const { return static_cast<uint32_t>(ids); }
  bool trigger = false;
  bool ball = false;     // two spheres, measured without a manifold
  bool swapped = false;  // a ball pair's eb is its first proxy
  int count = 0;
  int first = 0;  // a solid pair's manifold, by index in the dispatcher (this step's pairs alone)
  Entry* ea = nullptr;
  Entry* eb = nullptr;
  bool operator<(const ContactPair& o) const { return ids != o.ids ? ids < o.ids : trigger < o.trigger; }
  bool SameKey(const ContactPair& o) const { return ids == o.ids && trigger == o.trigger; }
};

enum class EventKind { TriggerEnter, TriggerStay, TriggerExit, CollisionEnter, CollisionExit };

// Node::mayHearTrigger's index of a trigger event's kind.
int HeardIndex(EventKind k) { return k == EventKind::TriggerEnter ? 0 : k == EventKind::TriggerStay ? 1 : 2; }

// The nodes a collider's events reach: its own, then its body's when that stands elsewhere.
std::array<Node*, 2> EventNodes(const Collider& c) {
  Node* own = &c.node();
  const Rigidbody* b = c.attachedRigidbody();
  return {own, b && &b->node() != own ? &b->node() : nullptr};
}

// Whether delivering a stay to this side would reach a component: one of its event nodes still
// hears stays.
bool MayHearStay(const Collider& c) {
  if (!c.registered()) return false;
  for (const Node* n : EventNodes(c))
    if (n && n->mayHearTrigger(HeardIndex(EventKind::TriggerStay))) return true;
  return false;
}

struct ContactEvent {
  EventKind kind;
  Ref<Collider> a, b;
  int count = 0;  // a collision enter's points, from Impl::points
  int first = 0;
};

// The stays of a step that keeps every pair of the last one: none when no node of theirs hears a
// stay now, since delivery would pass over each in turn, no callback running that could change that.
void EmitStays(const std::vector<ContactPair>& pairs, std::vector<ContactEvent>& events) {
  bool heard = false;
  for (const ContactPair& p : pairs)
    if (p.trigger && (MayHearStay(*p.ea->collider) || MayHearStay(*p.eb->collider))) {
      heard = true;
      break;
    }
  if (!heard) return;
  for (const ContactPair& p : pairs) {
    if (!p.trigger) continue;
    ContactEvent& ev = events.emplace_back();
    ev.kind = EventKind::TriggerStay;
    ev.a = Ref<Collider>(p.ea->collider);
    ev.b = Ref<Collider>(p.eb->collider);
  }
}

// Pairs with a trigger skip Bullet's narrow phase: they need only whether the shapes touch, which
// ComputeContacts measures for the pairs the broad phase found (collected here).
class Dispatcher : public btCollisionDispatcher {
 public:
  explicit Dispatcher(btCollisionConfiguration* config) : btCollisionDispatcher(config) { setNearCallback(&Near); }
  std::vector<std::pair<Entry*, Entry*>> triggerPairs;
  // Solid pairs of two spheres that touch, first proxy first: they skip Bullet's narrow phase,
  // whose answer BallsTouch gives.
  std::vector<std::pair<Entry*, Entry*>> ballPairs;
  uint32_t passes = 0;  // narrow-phase passes run
  bool narrow = false;  // the last pass ran Bullet's narrow phase on a pair, which refreshes its manifold
  // Every solid pair through Bullet's narrow phase, every trigger pair measured, every step's pairs
  // merged: to compare.
  bool plain = false;

 private:
  static void Near(btBroadphasePair& pair, btCollisionDispatcher& d, const btDispatcherInfo& info) {
    auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    auto& self = static_cast<Dispatcher&>(d);
    Entry* a = self.plain ? EntryOf(o0) : WorldEntry(o0);
    Entry* b = self.plain ? EntryOf(o1) : WorldEntry(o1);
    assert(a == EntryOf(o0) && b == EntryOf(o1));
    // An entry keeps its collider from its making on, so the entries' own line answers (the
    // plain passes still ask).
    assert(!a || a->collider);
    assert(!b || b->collider);
    const bool known = self.plain ? a && b && a->collider && b->collider : a && b;
    if (known && self.Trigger(*a, *b)) {
      // A solid pair that became a trigger pair: its manifold would still be read as a contact.
      Drop(pair, d);
      if (self.Meets(*o0, *o1, *a, *b)) self.triggerPairs.emplace_back(a, b);
      return;
    }
    // Two balls: Bullet keeps nothing of theirs from earlier passes, and its answer is a few
    // operations on the centres and radii. A manifold left by a plain pass would still be read.
    if (known && a->sphere && b->sphere && !self.plain) {
      Drop(pair, d);
      assert(SameBits(FromBt(o0->getWorldTransform().getOrigin()), a->pos + a->offset) &&
             SameBits(FromBt(o1->getWorldTransform().getOrigin()), b->pos + b->offset));
      assert(a->radius == static_cast<const btSphereShape*>(o0->getCollisionShape())->getRadius() &&
             b->radius == static_cast<const btSphereShape*>(o1->getCollisionShape())->getRadius());
      if (self.Meets(*o0, *o1, *a, *b) && BallsMeet(*a, *b)) self.ballPairs.emplace_back(a, b);
      return;
    }
    // A ball and a box far apart, with no point kept from earlier passes: the pass would keep none.
    if (known && pair.m_algorithm && ((a->sphere && b->box) || (a->box && b->sphere)) && !self.plain &&
        self.EmptyApart(pair, *o0, *o1, a->box))
      return;
    self.narrow = true;
    defaultNearCallback(pair, d, info);
  }
  // Bullet's needsCollision without its virtual call: one side awake, as the entries keep it.
  // Nothing here sets an object to ignore another, so the rest of its test (on a line of each
  // object that nothing else in the pass reads) always passes.
  bool Meets(btCollisionObject& o0, btCollisionObject& o1, const Entry& a, const Entry& b) {
    if (plain) return needsCollision(&o0, &o1);
    assert(o0.getNumObjectsWithoutCollision() == 0 && o1.getNumObjectsWithoutCollision() == 0);
    assert(o0.isActive() == a.awake && o1.isActive() == b.awake);
    return a.awake || b.awake;
  }
  bool EmptyApart(btBroadphasePair& pair, const btCollisionObject& o0, const btCollisionObject& o1, bool boxFirst) {
    manifolds_.resize(0);
    pair.m_algorithm->getAllContactManifolds(manifolds_);
    if (manifolds_.size() != 1 || manifolds_[0]->getNumContacts() != 0) return false;
    const btScalar breaking = manifolds_[0]->getContactBreakingThreshold();
    return boxFirst ? BallApart(o0, o1, breaking) : BallApart(o1, o0, breaking);
  }
  btManifoldArray manifolds_;
  static void Drop(btBroadphasePair& pair, btCollisionDispatcher& d) {
    if (!pair.m_algorithm) return;
    pair.m_algorithm->~btCollisionAlgorithm();
    d.freeCollisionAlgorithm(pair.m_algorithm);
    pair.m_algorithm = nullptr;
  }

 public:
  // Bullet's pass hands every pair of the cache, in its order, to the near callback (Near) through a
  // callback object's virtual call and a profile sample; Near removes no pair, so a plain loop does
  // the same. Bullet's sorted order, when asked for, is left to it, as is the plain pass. Kept out
  // of the step, whose every call would save the registers this loop needs.
  [[gnu::noinline]] void dispatchAllCollisionPairs(btOverlappingPairCache* cache, const btDispatcherInfo& info,
                                 btDispatcher* d) override {
    if (plain || info.m_deterministicOverlappingPairs || getNearCallback() != &Near) {
      btCollisionDispatcher::dispatchAllCollisionPairs(cache, info, d);
      return;
    }
    btBroadphasePairArray& pairs = cache->getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); ++i) {
      // Near's answer for a trigger pair or two balls holding no algorithm (most pairs of a pass),
      // without its call.
      btBroadphasePair& pair = pairs[i];
      if (!pair.m_algorithm) {
        Entry* a = WorldEntry(pair.m_pProxy0);
        Entry* b = WorldEntry(pair.m_pProxy1);
        assert(a->object().isActive() == a->awake && b->object().isActive() == b->awake);
        if (a->trigger || b->trigger) {
          if (a->awake || b->awake) triggerPairs.emplace_back(a, b);
          continue;
        }
        if (a->sphere && b->sphere) {
          if ((a->awake || b->awake) && BallsMeet(*a, *b)) ballPairs.emplace_back(a, b);
          continue;
        }
      }
      Near(pair, *this, info);
    }
  }

  // Whether a side is a trigger: the entries' flags, or (plain) the colliders' own.
  bool Trigger(const Entry& a, const Entry& b) const {
    return plain ? a.collider->isTrigger() || b.collider->isTrigger() : a.trigger || b.trigger;
  }
};

// Bullet's tree broadphase, with the colliders of the layers that never meet their own kind
// (bullets) in a tree of their own: it is crossed with the others' trees every step but never
// with itself, so hundreds of bullets in flight are not walked against each other. A proxy's id
// keeps the order of creation over both (pairs list the older first, as with one tree); its
// lowest bit tells the tree.
class Broadphase : public btDbvtBroadphase {
 public:
  Broadphase() : side_(getOverlappingPairCache()) {
    // New pairs are found once per step, tree against tree, not once per moved body: hundreds
    // of bullets move every step.
    m_deferedcollide = true;
    side_.m_deferedcollide = true;
    // A moved object is put back from one level above where its removal stopped changing the
    // tree, not from the root: the movers shift a little each step.
    m_sets[0].m_lkhd = 1;
    side_.m_sets[0].m_lkhd = 1;
    // Every pair whose boxes parted leaves at once (the side tree's pass leaves that to this one).
    m_cupdates = 100;
    side_.m_cupdates = 0;
    // A moving object's box reaches three quarters of its size ahead in the way it went (a
    // bullet's, a quarter), so a role running goes back into the tree every several steps, not every
    // step: each time costs a tree update and a walk of both trees for its new pairs, more than
    // the extra pairs its longer box meets. The boxes only choose the pairs the narrow phase
    // looks at: a pair exists whenever the true boxes (grown by the contact breaking distance)
    // touch, so contacts and manifolds come out the same.
    m_prediction = 1.5f;
    side_.m_prediction = 0.5f;
  }

  // The layers (as group bits) whose colliders go to the side tree, from the layer matrix: those
  // that ignore their own layer and every other side layer. Proxies made from now on follow it.
  void SetSideLayers(const int* matrix) {
    uint32_t side = 0;
    for (int l = 0; l < 32; ++l) {
      const auto row = static_cast<uint32_t>(matrix[l]);
      if (!(row & (1u << l)) && !(row & side)) side |= 1u << l;
    }
    sideGroups_ = side;
  }

  btBroadphaseProxy* createProxy(const btVector3& mn, const btVector3& mx, int shapeType, void* user, int group,
                                 int mask, btDispatcher* d) override {
    const bool side = (static_cast<uint32_t>(group) & sideGroups_) != 0;
    btBroadphaseProxy* p = side ? side_.createProxy(mn, mx, shapeType, user, group, mask, d)
                                : btDbvtBroadphase::createProxy(mn, mx, shapeType, user, group, mask, d);
    p->m_uniqueId = static_cast<int>((++made_ << 1) | (side ? 1u : 0u));
    if (!side) Changed(static_cast<btDbvtProxy*>(p));
    return p;
  }
  void destroyProxy(btBroadphaseProxy* p, btDispatcher* d) override {
    if (Side(p)) {
      side_.destroyProxy(p, d);
      return;
    }
    if (!all_) std::erase(changed_, static_cast<btDbvtProxy*>(p));
    btDbvtBroadphase::destroyProxy(p, d);
  }
  void setAabb(btBroadphaseProxy* p, const btVector3& mn, const btVector3& mx, btDispatcher* d) override {
    if (!plain_) {
      btDbvtBroadphase& bp = Side(p) ? side_ : *this;
      switch (MoveLeaf(bp, static_cast<btDbvtProxy*>(p), mn, mx)) {
        case Move::Kept: return;
        case Move::Put:
          if (&bp == this) Changed(static_cast<btDbvtProxy*>(p));
          return;
        case Move::Resting: break;
      }
    }
    if (Side(p)) {
      side_.setAabb(p, mn, mx, d);
      return;
    }
    // Bullet counts the leaves it moved; a resting proxy that moves comes back to the moving tree.
    auto* dp = static_cast<btDbvtProxy*>(p);
    const bool resting = dp->stage == STAGECOUNT;
    const unsigned done = m_updates_done;
    btDbvtBroadphase::setAabb(p, mn, mx, d);
    if (m_updates_done != done || (resting && dp->stage != STAGECOUNT)) Changed(dp);
  }
  void rayTest(const btVector3& from, const btVector3& to, btBroadphaseRayCallback& cb, const btVector3& mn,
               const btVector3& mx) override {
    btDbvtBroadphase::rayTest(from, to, cb, mn, mx);
    side_.rayTest(from, to, cb, mn, mx);
  }
  void aabbTest(const btVector3& mn, const btVector3& mx, btBroadphaseAabbCallback& cb) override {
    btDbvtBroadphase::aabbTest(mn, mx, cb);
    side_.aabbTest(mn, mx, cb);
  }
  void getBroadphaseAabb(btVector3& mn, btVector3& mx) const override {
    btDbvtBroadphase::getBroadphaseAabb(mn, mx);
    if (!side_.m_sets[0].m_root && !side_.m_sets[1].m_root) return;
    btVector3 smn, smx;
    side_.getBroadphaseAabb(smn, smx);
    if (!m_sets[0].m_root && !m_sets[1].m_root) {
      mn = smn;
      mx = smx;
      return;
    }
    mn.setMin(smn);
    mx.setMax(smx);
  }
  void resetPool(btDispatcher* d) override {
    btDbvtBroadphase::resetPool(d);
    side_.resetPool(d);
    AllChanged();
  }

  void calculateOverlappingPairs(btDispatcher* d) override {
    NoReshape(*this);
    if (side_.m_sets[0].m_root || side_.m_sets[1].m_root) {
      NoReshape(side_);
      // The side tree's own pass moves its resting proxies to its still tree and finds no pairs.
      side_.m_deferedcollide = false;
      side_.collide(d);
      side_.m_deferedcollide = true;
      // Moving side proxies against all the others, resting ones against the others that move;
      // the pairs count as found by this tree's pass, whose cleanup then sees them.
      Cross cross;
      cross.bp = this;
      side_.m_sets[0].collideTTpersistentStack(side_.m_sets[0].m_root, m_sets[0].m_root, cross);
      side_.m_sets[0].collideTTpersistentStack(side_.m_sets[0].m_root, m_sets[1].m_root, cross);
      side_.m_sets[1].collideTTpersistentStack(side_.m_sets[1].m_root, m_sets[0].m_root, cross);
    }
    // Bullet's pass balances the trees, moves the proxies that rested for a while to the still
    // tree and drops the pairs whose boxes parted; the new pairs are found after it. Its removal
    // of pairs marked for later is asked of the pair cache this tree made, which marks none.
    m_deferedcollide = false;
    if (plain_) {
      btDbvtBroadphase::calculateOverlappingPairs(d);
    } else {
      assert(!m_paircache->hasDeferredRemoval());
      collide(d);
    }
    m_deferedcollide = true;
    FindNewPairs();
  }

  // Every step crosses the whole trees and every box goes through Bullet's setAabb (as Bullet
  // does), not the changed leaves alone nor a box kept in its leaf here: to compare.
  void SetPlain(bool on) { plain_ = on; }

  // For tests: per tree set, the update counts, then each stage's list in order with each proxy's
  // id, stage, kept box and leaf box, to the bit.
  void AppendState(std::string& out) const {
    char buf[32];
    auto put = [&](const char* fmt, auto v) {
      std::snprintf(buf, sizeof buf, fmt, v);
      out += buf;
    };
    for (const btDbvtBroadphase* bp : {static_cast<const btDbvtBroadphase*>(this), &side_}) {
      put("%u/", bp->m_updates_call);
      put("%u/", bp->m_updates_done);
      put("%d:", bp->m_stageCurrent);
      for (int s = 0; s <= STAGECOUNT; ++s) {
        out += " [";
        for (const btDbvtProxy* p = bp->m_stageRoots[s]; p; p = p->links[1]) {
          put(" %d", p->m_uniqueId);
          put("@%d", p->stage);
          for (const btVector3* v : {&p->m_aabbMin, &p->m_aabbMax, &p->leaf->volume.Mins(), &p->leaf->volume.Maxs()})
            for (int k = 0; k < 3; ++k) put(",%08x", std::bit_cast<uint32_t>((*v)[k]));
        }
        out += " ]";
      }
    }
  }

  // The four trees, for queries that walk them.
  template <class F>
  void ForEachTree(F&& f) {
    for (btDbvt* t : {&m_sets[0], &m_sets[1], &side_.m_sets[0], &side_.m_sets[1]})
      if (t->m_root) f(*t);
  }

 private:
  struct Cross final : btDbvt::ICollide {
    using btDbvt::ICollide::Process;
    btDbvtBroadphase* bp = nullptr;
    const btDbvtNode* leaf = nullptr;  // a box query's: each node it meets pairs with this leaf
    void Process(const btDbvtNode* a, const btDbvtNode* b) override {
      if (a == b) return;  // a leaf met itself (a tree crossed with itself)
      bp->m_paircache->addOverlappingPair(static_cast<btDbvtProxy*>(a->data), static_cast<btDbvtProxy*>(b->data));
      ++bp->m_newpairs;
    }
    void Process(const btDbvtNode* n) override { Process(n, leaf); }
  };
  static bool Side(const btBroadphaseProxy* p) { return (p->m_uniqueId & 1) != 0; }

  // Bullet's setAabb for a proxy of the moving tree, done here without the library call. A new box
  // inside its leaf's (most moves of a running role) only counts the call, keeps the box and puts
  // the proxy at the head of the current stage's list, the tree untouched. A box that leaves its
  // leaf is put back into the tree (Bullet's own update): reaching ahead in the way it went by half
  // its size times the prediction while it still meets the leaf, as it is when it jumped away.
  // A resting proxy's move is left to Bullet.
  enum class Move { Resting, Kept, Put };
  static Move MoveLeaf(btDbvtBroadphase& bp, btDbvtProxy* p, const btVector3& mn, const btVector3& mx) {
    if (p->stage == STAGECOUNT) return Move::Resting;
    assert(bp.m_deferedcollide);
    const btDbvtVolume& leaf = p->leaf->volume;
    // Bullet's two tests, that the boxes meet and that the leaf holds the new one (a NaN fails).
#if defined(__SSE2__)
    const __m128 bmi = _mm_loadu_ps(mn.m_floats), bmx = _mm_loadu_ps(mx.m_floats);
    const __m128 lmi = _mm_loadu_ps(leaf.Mins().m_floats), lmx = _mm_loadu_ps(leaf.Maxs().m_floats);
    const __m128 meetsAxes = _mm_and_ps(_mm_cmple_ps(lmi, bmx), _mm_cmpge_ps(lmx, bmi));
    const __m128 holdsAxes = _mm_and_ps(_mm_cmple_ps(lmi, bmi), _mm_cmpge_ps(lmx, bmx));
    const bool meets = (_mm_movemask_ps(meetsAxes) & 7) == 7;
    const bool holds = (_mm_movemask_ps(_mm_and_ps(meetsAxes, holdsAxes)) & 7) == 7;
#else
    const btDbvtVolume newBox = btDbvtVolume::FromMM(mn, mx);
    const bool meets = Intersect(leaf, newBox);
    const bool holds = meets && leaf.Contain(newBox);
#endif
    ++bp.m_updates_call;
    bool put = false;
    if (!holds) {
      btDbvtVolume box = btDbvtVolume::FromMM(mn, mx);
      if (meets) {
        const btVector3 delta = mn - p->m_aabbMin;
        btVector3 velocity(((p->m_aabbMax - p->m_aabbMin) / 2) * bp.m_prediction);
        if (delta[0] < 0) velocity[0] = -velocity[0];
        if (delta[1] < 0) velocity[1] = -velocity[1];
        if (delta[2] < 0) velocity[2] = -velocity[2];
        put = bp.m_sets[0].update(p->leaf, box, velocity, gDbvtMargin);
      } else {
        bp.m_sets[0].update(p->leaf, box);
        put = true;
      }
      if (put) {
        ++bp.m_updates_done;
        bp.m_needcleanup = true;
      }
    }
    btDbvtProxy*& from = bp.m_stageRoots[p->stage];
    if (p->links[0])
      p->links[0]->links[1] = p->links[1];
    else
      from = p->links[1];
    if (p->links[1]) p->links[1]->links[0] = p->links[0];
    p->m_aabbMin = mn;
    p->m_aabbMax = mx;
    p->stage = bp.m_stageCurrent;
    btDbvtProxy*& to = bp.m_stageRoots[bp.m_stageCurrent];
    p->links[0] = nullptr;
    p->links[1] = to;
    if (to) to->links[0] = p;
    to = p;
    return put ? Move::Put : Move::Kept;
  }

  // A pair whose leaves both kept their boxes since the last pass was found then (the one in the
  // moving tree met the other) and kept (their boxes still meet): crossing the trees again finds
  // nothing new. So the pass crosses the leaves inserted or grown since, alone, against both
  // trees; a leaf moved to the still tree only shrinks to its true box, which ends pairs alone.
  // Past a few changed leaves the whole trees are crossed, as Bullet would.
  static constexpr size_t kMaxChanged = 16;
  void Changed(btDbvtProxy* p) {
    if (all_ || std::find(changed_.begin(), changed_.end(), p) != changed_.end()) return;
    if (changed_.size() == kMaxChanged) {
      AllChanged();
      return;
    }
    changed_.push_back(p);
  }
  void AllChanged() {
    all_ = true;
    changed_.clear();
  }
  void FindNewPairs() {
    Cross found;
    found.bp = this;
    if (all_ || plain_) {
      m_sets[0].collideTTpersistentStack(m_sets[0].m_root, m_sets[1].m_root, found);
      m_sets[0].collideTTpersistentStack(m_sets[0].m_root, m_sets[0].m_root, found);
    } else {
      // A leaf against a tree: Bullet's tree-tree walk would split the tree's side alone, in this
      // order, and skip the leaf meeting itself; a box query walks the same nodes with one stack.
      for (btDbvtProxy* p : changed_) {
        found.leaf = p->leaf;
        BoxQuery(m_sets[1], p->leaf->volume, found);
        BoxQuery(m_sets[0], p->leaf->volume, found);
      }
    }
    all_ = false;
    changed_.clear();
  }
  // Bullet's test of two boxes (the portable one this file is built with), the three axes compared
  // at once: a NaN meets nothing, as there.
  struct Box {
#if defined(__SSE2__)
    __m128 mi, mx;
    explicit Box(const btDbvtVolume& v) : mi(_mm_loadu_ps(v.Mins().m_floats)), mx(_mm_loadu_ps(v.Maxs().m_floats)) {}
    bool Meets(const btDbvtVolume& n) const {
      const __m128 lo = _mm_cmple_ps(_mm_loadu_ps(n.Mins().m_floats), mx);
      const __m128 hi = _mm_cmpge_ps(_mm_loadu_ps(n.Maxs().m_floats), mi);
      return (_mm_movemask_ps(_mm_and_ps(lo, hi)) & 7) == 7;
    }
#else
    btDbvtVolume v;
    explicit Box(const btDbvtVolume& b) : v(b) {}
    bool Meets(const btDbvtVolume& n) const { return Intersect(n, v); }
#endif
  };
  // Bullet's collideTVNoStackAlloc: the same nodes in the same order (the second child first), on
  // a stack as deep as the tree can grow (a visit adds one entry at most), so no push checks room.
  void BoxQuery(const btDbvt& tree, const btDbvtVolume& box, Cross& found) {
    if (!tree.m_root) return;
    const size_t room = static_cast<size_t>(tree.m_leaves) + 1;
    if (walk_.size() < room) walk_.resize(room);
    const Box query(box);
    const btDbvtNode** top = walk_.data();
    const btDbvtNode** const bottom = top;
    *top++ = tree.m_root;
    do {
      const btDbvtNode* n = *--top;
      if (!query.Meets(n->volume)) continue;
      if (n->isinternal()) {
        *top++ = n->childs[0];
        *top++ = n->childs[1];
      } else {
        found.Process(n);
      }
    } while (top != bottom);
  }

  // Bullet takes 1 + leaves * share / 100 (integer) leaves of each tree out and puts them back from
  // the root every step, to keep it balanced (all of them when that is negative); a share that
  // rounds to -1 makes no pass (past 199 leaves none does: one pass). The moving trees hold a few
  // bodies, put back anew whenever they leave their boxes; the resting one holds the level, whose
  // colliders came in as the level loaded and stay. Without the passes, pair finding costs a
  // little more as bodies come to rest and leave again: a third of what the passes cost.
  static int NoPasses(int leaves) { return leaves > 0 && leaves < 200 ? -((100 + leaves - 1) / leaves) : 0; }
  static void NoReshape(btDbvtBroadphase& bp) {
    bp.m_dupdates = NoPasses(bp.m_sets[0].m_leaves);
    bp.m_fupdates = NoPasses(bp.m_sets[1].m_leaves);
  }

  btDbvtBroadphase side_;
  uint32_t sideGroups_ = 0;
  uint32_t made_ = 0;
  std::vector<const btDbvtNode*> walk_;
  std::vector<btDbvtProxy*> changed_;  // moving-tree proxies whose leaf changed since the last pass
  bool all_ = false;                   // too many for changed_: cross the whole trees
  bool plain_ = false;
};

// Every pose or shape change already refreshes its object's bounds as it is synced (SyncEntry);
// Bullet's own pass would compute the bounds of every awake object, the bodies, a second time on
// each step.
class CollisionWorld : public btCollisionWorld {
 public:
  using btCollisionWorld::btCollisionWorld;
  void updateAabbs() override {}
};

}  // namespace

// Bullet's default pools hold 4096 manifolds and as many pair algorithms, written out on every
// world's creation (each client has one); a match holds a few hundred solid pairs at most, and
// pairs past the pools come from the heap.
static btDefaultCollisionConstructionInfo PoolSizes() {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 512;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 512;
  return info;
}

struct PhysicsWorld::Impl final : PoseWatcher {
  btDefaultCollisionConfiguration config{PoolSizes()};
  Dispatcher dispatcher{&config};
  Broadphase broadphase;
  CollisionWorld world{&dispatcher, &broadphase, &config};
  PairFilter pairFilter;

  std::vector<std::unique_ptr<Entry>> entries;
  // Per slot, the node and its pose stamp at the last sync: a sync reads only these and the node's
  // stamp, not the entry, the collider and the pose.
  struct SyncKey {
    const Node* node = nullptr;  // none while unregistered
    uint32_t stamp = 0;
  };
  std::vector<SyncKey> keys;
  // A bit per slot: a registered collider whose node's stamp moved on since its last sync, told by
  // the node. A sync visits these, not every resting wall and bush, in slot order without a sort
  // (in the busy frame nearly every body moves every step). A bit stays set when its collider
  // leaves (its key then reads as none).
  std::vector<uint64_t> moved;
  void List(int32_t slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= keys.size()) return;
    if (keys[static_cast<size_t>(slot)].node) moved[static_cast<size_t>(slot) >> 6] |= uint64_t{1} << (slot & 63);
  }
  // A node keeps the slot of its one registered collider as its watch index (a role's node holds
  // dozens of components); -1 with none or several.
  void PoseChanged(Node& n) override {
    // A watch index is the slot of the node's one registered collider (kept on every register and
    // unregister): its key need not be read, a line cold since the last step.
    if (int32_t slot = n.poseWatchIndex(); slot >= 0) {
      moved[static_cast<size_t>(slot) >> 6] |= uint64_t{1} << (slot & 63);
      return;
    }
    for (auto& comp : n.components())
      if (comp && (comp->cachedKindMark() & Collider::kNodeMark)) List(static_cast<const Collider*>(comp.get())->slot_);
  }
  // Sets the node's watch index from its registered colliders (a node tearing down its components
  // holds emptied pointers).
  void RecountWatched(Node& n) const {
    int32_t one = -1;
    int count = 0;
    for (auto& comp : n.components())
      if (comp && (comp->cachedKindMark() & Collider::kNodeMark))
        if (Entry* e = Active(*static_cast<const Collider*>(comp.get()))) {
          one = e->slot();
          ++count;
        }
    n.SetPoseWatchIndex(count == 1 ? one : -1);
  }
  std::vector<int32_t> freeSlots;
  // Fresh entries kept from destroyed colliders, so new colliders allocate none.
  std::vector<std::unique_ptr<Entry>> spareEntries;
  // Entries registered (or re-added) since the world was last read: a collider enabled just before
  // its body (one activation of a pooled node) enters Bullet's world once, with the body.
  std::vector<int32_t> pendingAdds;
  bool matrixDirty = false;
  size_t live = 0;
  uint32_t nextId = 1;
  // The registered bodies by slot, with what a step's velocity pass reads beside the node: it
  // writes each body's velocity and reads none of its lines.
  struct BodyState {
    Rigidbody* body;
    const Node* node;
    Vector3 last;  // its node's position at the last step
    bool hasLast = false;
  };
  std::vector<BodyState> bodies;
  // The registered bodies by node, sorted (a node twice for two bodies): finding a collider's
  // body asks each ancestor here instead of casting its components.
  struct BodyAt {
    const Node* node;
    Rigidbody* body;
    bool operator<(const BodyAt& o) const {
      return node != o.node ? std::less<const Node*>()(node, o.node) : std::less<const Rigidbody*>()(body, o.body);
    }
    bool operator==(const BodyAt& o) const { return node == o.node && body == o.body; }
  };
  std::vector<BodyAt> bodyNodes;

  std::vector<ContactPair> prev, cur;
  // Whether anything the narrow phase reads of an entry (pose, shape, trigger flag) changed or an
  // object entered or left Bullet's world since the last pass. Without that, the broad phase finds
  // no new pair (no box grew, no proxy came) and drops only pairs that stopped meeting (a resting
  // box shrank into the still tree), which touch nothing. A pass whose pairs are then those of the
  // last one measures them all as it did: it keeps the last pass's answers, unless that pass ran
  // Bullet's narrow phase on a pair (which refreshes its manifold every pass).
  bool touched = true;
  int lastPairCount = -1;
#ifndef NDEBUG
  std::vector<std::pair<const void*, const void*>> lastPairs;
#endif
  bool SamePairsUntouched(btOverlappingPairCache& cache) {
    if (touched || dispatcher.narrow || dispatcher.plain || cache.getNumOverlappingPairs() != lastPairCount)
      return false;
#ifndef NDEBUG
    const btBroadphasePairArray& pairs = cache.getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); ++i)
      assert(pairs[i].m_pProxy0 == lastPairs[static_cast<size_t>(i)].first &&
             pairs[i].m_pProxy1 == lastPairs[static_cast<size_t>(i)].second);
#endif
    return true;
  }
  void KeepPairs(btOverlappingPairCache& cache) {
    lastPairCount = cache.getNumOverlappingPairs();
#ifndef NDEBUG
    const btBroadphasePairArray& pairs = cache.getOverlappingPairArray();
    // Room for a busy world from the first pass: this check must not allocate in steady frames.
    if (lastPairs.capacity() < 1024) lastPairs.reserve(1024);
    lastPairs.resize(static_cast<size_t>(pairs.size()));
    for (int i = 0; i < pairs.size(); ++i) lastPairs[static_cast<size_t>(i)] = {pairs[i].m_pProxy0, pairs[i].m_pProxy1};
#endif
    touched = false;
  }
  // The last pass's trigger pairs in the dispatcher's order, by collider ids, and whether their
  // shapes touched: the answer stands for a pair whose colliders both kept pose and shape since (a
  // collider enabled again has a new id). Bullet's pair cache keeps its order while no pair comes
  // or goes, so the pair at the same place is the one to ask.
  struct TriggerTouch {
    uint32_t a, b;
    bool touching;
  };
  std::vector<TriggerTouch> touches, nextTouches;
  std::vector<ContactPoint> points;  // the last step's solid enters' points
  // Colliders unregistered since the last step, whose pairs leave prev before it is next read:
  // a pool taking back a hundred bullets in a step scans prev once, not once per bullet.
  std::vector<uint32_t> gone;
  // Most steps have none to prune or add: the checks are inlined, the work stays out of the step.
  void PruneGone() {
    if (!gone.empty()) PruneGoneNow();
  }
  [[gnu::noinline]] void PruneGoneNow() {
    std::sort(gone.begin(), gone.end());
    std::erase_if(prev, [this](const ContactPair& p) {
      return std::binary_search(gone.begin(), gone.end(), p.a()) || std::binary_search(gone.begin(), gone.end(), p.b());
    });
    gone.clear();
  }
  std::vector<ContactEvent> events;
  std::vector<Ref<Component>> receivers;

  btNodeStack stack;
  std::vector<Entry*> scratch;
  btSphereShape querySphere{1.0f};
  btBoxShape queryBox{btVector3(1, 1, 1)};
  btCollisionObject queryObject;

  Impl() {
    broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&pairFilter);
    world.setForceUpdateAllAabbs(false);
    stack.reserve(256);
    scratch.reserve(64);
    receivers.reserve(16);
    events.reserve(64);
    points.reserve(64);
  }
  ~Impl() {
    for (auto& e : entries)
      if (e && e->inWorld) world.removeCollisionObject(&e->object());
  }

  Entry* At(int32_t slot) const {
    return slot >= 0 && slot < static_cast<int32_t>(entries.size()) ? entries[slot].get() : nullptr;
  }
  // The entry of a registered collider, else null.
  Entry* Active(const Collider& c) const {
    Entry* e = At(c.slot_);
    return e && e->active && e->collider == &c ? e : nullptr;
  }
  // The body of a collider: the first enabled Rigidbody on its node or the nearest ancestor.
  Rigidbody* ResolveBody(const Collider& c, const Rigidbody* exclude) const;
  // Gives an entry's collider its body, keeping the body's list; false if it had it.
  bool SetBody(Entry& e, Rigidbody* body);
  // Takes the entry out of Bullet's world until the next read (its body changed).
  void Readd(Entry& e);
  void FlushAdds(const int* matrix) {
    if (!pendingAdds.empty()) AddPending(matrix);
  }
  [[gnu::noinline]] void AddPending(const int* matrix);

  template <class F>
  void AabbQuery(const btVector3& mn, const btVector3& mx, F&& f) {
    struct Visit : btDbvt::ICollide {
      F* fn;
      void Process(const btDbvtNode* leaf) override {
        auto* proxy = static_cast<btBroadphaseProxy*>(leaf->data);
        (*fn)(static_cast<btCollisionObject*>(proxy->m_clientObject));
      }
    } visit;
    visit.fn = &f;
    btDbvtVolume vol = btDbvtVolume::FromMM(mn, mx);
    broadphase.ForEachTree([&](btDbvt& set) { set.collideTVNoStackAlloc(set.m_root, vol, stack, visit); });
  }

  // What btCollisionWorld::updateSingleAabb does for a collision object, from the kept bounds:
  // centre plus (0 - extent) is centre minus extent to the bit, so the box is the same.
  void RefreshBox(Entry& e) {
    const btVector3& at = e.object().getWorldTransform().getOrigin();
    const btVector3 pad(gContactBreakingThreshold, gContactBreakingThreshold, gContactBreakingThreshold);
    btVector3 mn = at + e.boxMin;
    btVector3 mx = at + e.boxMax;
    mn -= pad;
    mx += pad;
    broadphase.setAabb(e.proxy, mn, mx, &dispatcher);
  }

  bool Touching(btCollisionObject* query, btCollisionObject* other) {
    Touch t;
    world.contactPairTest(query, other, t);
    return t.touching;
  }
  bool TriggerTouching(Entry& a, Entry& b) {
    if (std::optional<float> d = ShapeDistance(a.object(), b.object())) return *d <= kTouch;
    return Touching(&a.object(), &b.object());
  }
};

// ---------------------------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(Context& ctx) : ctx_(ctx), impl_(std::make_unique<Impl>()) {
  for (int& m : matrix_) m = ~0;
  ctx_.SetPoseWatcher(impl_.get());
}

PhysicsWorld::~PhysicsWorld() {
  if (ctx_.poseWatcher() == impl_.get()) ctx_.SetPoseWatcher(nullptr);
  for (auto& e : impl_->entries) {
    if (!e || !e->collider) continue;
    e->collider->slot_ = -1;
    e->collider->active_ = false;
    e->collider->node().SetPoseWatchIndex(-1);
    e->collider->body_ = nullptr;
  }
  for (const Impl::BodyState& s : impl_->bodies) {
    s.body->slot_ = -1;
    s.body->colliderSlots_.clear();
  }
}

void PhysicsWorld::OnPreUpdate() { stale_ = true; }
void PhysicsWorld::OnPostUpdate() { stale_ = true; }
void PhysicsWorld::OnLateUpdate() { stale_ = true; }
void PhysicsWorld::OnFixedStep() {
  ComputeContacts();
  Deliver();
  stale_ = true;
}

size_t PhysicsWorld::colliderCount() const { return impl_->live; }
size_t PhysicsWorld::contactPairCount() const {
  impl_->PruneGone();
  return impl_->prev.size();
}

void PhysicsWorld::SetPlainPairPasses(bool on) {
  impl_->broadphase.SetPlain(on);
  impl_->dispatcher.plain = on;
  impl_->pairFilter.plain = on;
  impl_->touched = true;
}

void PhysicsWorld::SetMovingBoxPrediction(float share) { impl_->broadphase.m_prediction = share; }

std::string PhysicsWorld::BroadphaseState() const {
  std::string out;
  impl_->broadphase.AppendState(out);
  return out;
}

std::vector<std::pair<const Collider*, const Collider*>> PhysicsWorld::BroadphasePairs() const {
  std::vector<std::pair<const Entry*, const Entry*>> entries;
  btOverlappingPairCache* cache = impl_->broadphase.getOverlappingPairCache();
  for (int i = 0; i < cache->getNumOverlappingPairs(); ++i) {
    const btBroadphasePair& p = cache->getOverlappingPairArray()[i];
    const Entry* a = EntryOf(p.m_pProxy0);
    const Entry* b = EntryOf(p.m_pProxy1);
    if (!a || !b) continue;
    if (b->id < a->id) std::swap(a, b);
    entries.emplace_back(a, b);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    return x.first->id != y.first->id ? x.first->id < y.first->id : x.second->id < y.second->id;
  });
  std::vector<std::pair<const Collider*, const Collider*>> out;
  for (auto [a, b] : entries) out.emplace_back(a->collider, b->collider);
  return out;
}

// ---- layer matrix ----

void PhysicsWorld::IgnoreLayerCollision(int a, int b, bool ignore) {
  if (a < 0 || a > 31 || b < 0 || b > 31) {
    log::ErrorF("IgnoreLayerCollision: layer out of range ({0}, {1})", a, b);
    return;
  }
  int before = matrix_[a];
  if (ignore) {
    matrix_[a] &= ~(1 << b);
    matrix_[b] &= ~(1 << a);
  } else {
    matrix_[a] |= 1 << b;
    matrix_[b] |= 1 << a;
  }
  if (before != matrix_[a]) {
    impl_->matrixDirty = true;
    impl_->broadphase.SetSideLayers(matrix_);
  }
}

bool PhysicsWorld::GetIgnoreLayerCollision(int a, int b) const {
  if (a < 0 || a > 31 || b < 0 || b > 31) return false;
  return (matrix_[a] & (1 << b)) == 0;
}

int PhysicsWorld::LayerCollisionMask(int layer) const { return layer >= 0 && layer < 32 ? matrix_[layer] : 0; }

// ---- entries ----

namespace {

std::unique_ptr<btCollisionShape> MakeShape(const Collider& c, Vector3 s) {
  Vector3 a = Vector3::Abs(s);
  switch (c.shape()) {
    case Collider::Shape::Sphere: {
      float r = static_cast<const SphereCollider&>(c).radius() * std::fmax(a.x, std::fmax(a.y, a.z));
      return std::make_unique<btSphereShape>(std::fmax(r, kMinDim));
    }
    case Collider::Shape::Box: {
      Vector3 size = Vector3::Scale(static_cast<const BoxCollider&>(c).size(), a);
      btVector3 half(std::fmax(std::fabs(size.x) * 0.5f, kMinDim), std::fmax(std::fabs(size.y) * 0.5f, kMinDim),
                     std::fmax(std::fabs(size.z) * 0.5f, kMinDim));
      auto box = std::make_unique<btBoxShape>(half);
      box->setMargin(std::fmin(kBoxMargin, half[half.minAxis()] * 0.5f));
      return box;
    }
    case Collider::Shape::Capsule: {
      auto& cap = static_cast<const CapsuleCollider&>(c);
      int axis = cap.direction();
      float radial = axis == 0 ? std::fmax(a.y, a.z) : axis == 1 ? std::fmax(a.x, a.z) : std::fmax(a.x, a.y);
      float r = std::fmax(cap.radius() * radial, kMinDim);
      float h = cap.height() * a[axis];
      float cyl = std::fmax(h - 2 * r, 0.0f);
      if (axis == 0) return std::make_unique<btCapsuleShapeX>(r, cyl);
      if (axis == 2) return std::make_unique<btCapsuleShapeZ>(r, cyl);
      return std::make_unique<btCapsuleShape>(r, cyl);
    }
  }
  return std::make_unique<btSphereShape>(kMinDim);
}

}  // namespace

static void AddToWorld(PhysicsWorld::Impl& im, Entry& e, const int* matrix) {
  im.touched = true;
  int layer = e.layer < 0 ? 0 : e.layer;
  // Static colliders sleep: Bullet then skips their bounds refresh and static-static pairs.
  e.awake = e.collider->attachedRigidbody() != nullptr;
  e.object().forceActivationState(e.awake ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
  im.world.addCollisionObject(&e.object(), 1 << layer, matrix[layer]);
  e.proxy = e.object().getBroadphaseHandle();
  e.inWorld = true;
}

static void RemoveFromWorld(PhysicsWorld::Impl& im, Entry& e) {
  if (!e.inWorld) return;
  im.touched = true;
  im.world.removeCollisionObject(&e.object());
  e.proxy = nullptr;
  e.inWorld = false;
}

// Copies the node's pose, scale and layer into the entry; rebuilds what changed. The node is the
// collider's (a sync of a collider that only moved need not read the collider).
static void SyncEntry(PhysicsWorld::Impl& im, Entry& e, const Node& n, const int* matrix, bool force) {
  Collider& c = *e.collider;
  Vector3 s = n.lossyScale();
  bool rebuild = force || !Same(s, e.scale);
  bool readd = false;
  if (rebuild) {
    e.scale = s;
    e.shape = MakeShape(c, s);
    e.sphere = c.shape() == Collider::Shape::Sphere;
    e.box = c.shape() == Collider::Shape::Box;
    e.radius = e.sphere ? static_cast<const btSphereShape&>(*e.shape).getRadius() : 0;
    e.object().setCollisionShape(e.shape.get());
    readd = true;  // cached pair algorithms must not outlive the old shape
  }
  Vector3 p = n.position();
  Quaternion q = n.rotation();
  // A collider that only moved keeps its basis and centre offset (bullets fly unturned); the
  // centre and scale change only with a rebuild.
  const bool turned = rebuild || !Same(q, e.rot);
  const bool moved = turned || !Same(p, e.pos);
  if (moved) {
    e.movedAt = im.dispatcher.passes;
    im.touched = true;
  }
  if (turned) {
    e.pos = p;
    e.rot = q;
    e.offset = q * Vector3::Scale(s, c.center());
    btTransform t = Pose(p + e.offset, q);
    e.object().setWorldTransform(t);
    t.setOrigin(btVector3(0, 0, 0));
    e.shape->getAabb(t, e.boxMin, e.boxMax);
  } else if (moved) {
    // The origin alone, in place: the basis is the one set at the last turn.
    e.pos = p;
    e.object().getWorldTransform().setOrigin(ToBt(p + e.offset));
  }
  const int layer = n.layer();
  if (layer != e.layer) {
    e.layer = static_cast<int8_t>(layer);
    readd = true;
  }
  if (!e.inWorld) {
    // Waiting in pendingAdds: it enters with this pose.
  } else if (readd) {
    RemoveFromWorld(im, e);
    AddToWorld(im, e, matrix);
  } else if (moved) {
    im.RefreshBox(e);
  }
  PhysicsWorld::Impl::SyncKey& k = im.keys[static_cast<size_t>(e.slot())];
  k.node = &n;
  k.stamp = n.poseStamp();
}

// Same(q, e.rot) && Same(s, e.scale), the seven floats compared at once (as ==: -0 is 0, a NaN is
// never the same).
static bool SameTurn(Quaternion q, Vector3 s, const EntryHead& e) {
#if defined(__SSE2__)
  const __m128 rot = _mm_cmpeq_ps(_mm_setr_ps(q.x, q.y, q.z, q.w), _mm_loadu_ps(&e.rot.x));
  const __m128 scale = _mm_cmpeq_ps(_mm_setr_ps(s.x, s.y, s.z, 0), _mm_setr_ps(e.scale.x, e.scale.y, e.scale.z, 0));
  return _mm_movemask_ps(_mm_and_ps(rot, scale)) == 15;
#else
  return Same(q, e.rot) && Same(s, e.scale);
#endif
}

// SyncEntry, unless the node's pose and layer are those of the last sync. A collider in the world
// that only moved (a body on its way, most of a step's syncs) shifts its origin and box here, as
// SyncEntry would.
static void SyncSlot(PhysicsWorld::Impl& im, int32_t slot, const int* matrix) {
  PhysicsWorld::Impl::SyncKey& k = im.keys[static_cast<size_t>(slot)];
  if (!k.node || (k.stamp && k.node->PoseUnchangedSince(k.stamp))) return;
  Entry* e = im.entries[static_cast<size_t>(slot)].get();
  if (!e) return;
  const Node& n = *k.node;
  if (e->inWorld && !im.dispatcher.plain && SameTurn(n.rotation(), n.lossyScale(), *e) && n.layer() == e->layer) {
    const Vector3 p = n.position();
    if (!Same(p, e->pos)) {
      e->movedAt = im.dispatcher.passes;
      im.touched = true;
      e->pos = p;
      e->object().getWorldTransform().setOrigin(ToBt(p + e->offset));
      im.RefreshBox(*e);
    }
    k.stamp = n.poseStamp();
    return;
  }
  SyncEntry(im, *e, n, matrix, false);
}

// SyncSlot for the listed slots (those with a body alone when bodiesOnly, the others staying
// listed), in slot order: Bullet's tree then sees the same updates as from a pass over every slot.
static void SyncMoved(PhysicsWorld::Impl& im, const int* matrix, bool bodiesOnly) {
  for (size_t w = 0; w < im.moved.size(); ++w) {
    for (uint64_t bits = im.moved[w]; bits; bits &= bits - 1) {
      const int b = std::countr_zero(bits);
      const auto slot = static_cast<int32_t>(w * 64 + static_cast<size_t>(b));
      if (bodiesOnly) {
        const Entry* e = im.entries[static_cast<size_t>(slot)].get();
        if (!e || !e->active || !e->collider->attachedRigidbody()) continue;
      }
      im.moved[w] &= ~(uint64_t{1} << b);
      SyncSlot(im, slot, matrix);
    }
  }
}

namespace {

template <class T>
void InsertSorted(std::vector<T>& v, T x) {
  v.insert(std::upper_bound(v.begin(), v.end(), x), x);
}

template <class T>
void EraseSorted(std::vector<T>& v, T x) {
  auto it = std::lower_bound(v.begin(), v.end(), x);
  if (it != v.end() && *it == x) v.erase(it);
}

}  // namespace

Rigidbody* PhysicsWorld::Impl::ResolveBody(const Collider& c, const Rigidbody* exclude) const {
  if (bodyNodes.empty()) return nullptr;
  auto usable = [exclude](const Rigidbody* b) { return b != exclude && !b->destroyRequested() && b->isActiveAndEnabled(); };
  for (const Node* n = &c.node(); n; n = n->parent()) {
    auto it = std::lower_bound(bodyNodes.begin(), bodyNodes.end(), BodyAt{n, nullptr});
    if (it == bodyNodes.end() || it->node != n) continue;
    // One body on the node: it is the one, or none of the node's is (another is not enabled).
    if (std::next(it) == bodyNodes.end() || std::next(it)->node != n) {
      if (usable(it->body)) return it->body;
      continue;
    }
    for (auto& comp : n->components()) {
      auto* b = CachedCast<Rigidbody>(comp.get());
      if (b && usable(b)) return b;
    }
  }
  return nullptr;
}

bool PhysicsWorld::Impl::SetBody(Entry& e, Rigidbody* body) {
  Collider& c = *e.collider;
  Rigidbody* old = c.body_;
  if (old == body) return false;
  if (old) EraseSorted(old->colliderSlots_, e.slot());
  if (body) InsertSorted(body->colliderSlots_, e.slot());
  c.body_ = body;
  e.body = body;
  return true;
}

void PhysicsWorld::Impl::Readd(Entry& e) {
  if (!e.inWorld) return;  // already waiting
  RemoveFromWorld(*this, e);
  pendingAdds.push_back(e.slot());
}

void PhysicsWorld::Impl::AddPending(const int* matrix) {
  for (int32_t slot : pendingAdds)
    if (Entry* e = At(slot); e && e->active && !e->inWorld) AddToWorld(*this, *e, matrix);
  pendingAdds.clear();
}

void PhysicsWorld::Register(Collider& c) {
  if (c.active_) return;
  Impl& im = *impl_;
  Entry* e = im.At(c.slot_);
  const bool fresh = !e || e->collider != &c;
  if (fresh) {
    int32_t slot;
    if (!im.freeSlots.empty()) {
      slot = im.freeSlots.back();
      im.freeSlots.pop_back();
    } else {
      slot = static_cast<int32_t>(im.entries.size());
      im.entries.emplace_back();
      im.keys.emplace_back();
      if (im.keys.size() > im.moved.size() * 64) im.moved.push_back(0);
    }
    std::unique_ptr<Entry> made;
    if (!im.spareEntries.empty()) {
      made = std::move(im.spareEntries.back());
      im.spareEntries.pop_back();
    } else {
      made = std::make_unique<Entry>();
    }
    e = made.get();
    e->collider = &c;
    e->object().setUserPointer(e);
    e->object().setUserIndex(slot);
    c.slot_ = slot;
    im.entries[slot] = std::move(made);
  }
  // A new id each time: pairs list a collider enabled again after those that stayed.
  e->id = im.nextId++;
  e->trigger = c.isTrigger();
  e->active = true;
  c.active_ = true;
  e->layer = static_cast<int8_t>(c.node().layer());
  ++im.live;
  SyncEntry(im, *e, c.node(), matrix_, fresh);
  im.RecountWatched(c.node());
  im.SetBody(*e, im.ResolveBody(c, nullptr));
  im.pendingAdds.push_back(e->slot());
}

void PhysicsWorld::Unregister(Collider& c) {
  Impl& im = *impl_;
  Entry* e = im.Active(c);
  c.active_ = false;
  if (!e) {
    c.body_ = nullptr;
    return;
  }
  RemoveFromWorld(im, *e);
  // Leaving silently: partners get no exit, as the callers expect.
  im.gone.push_back(e->id);
  im.SetBody(*e, nullptr);
  e->active = false;
  Impl::SyncKey& k = im.keys[static_cast<size_t>(e->slot())];
  k.node = nullptr;
  k.stamp = 0;
  --im.live;
  im.RecountWatched(c.node());
}

void PhysicsWorld::Forget(Collider& c) {
  Unregister(c);
  Impl& im = *impl_;
  Entry* e = im.At(c.slot_);
  if (e && e->collider == &c) {
    std::unique_ptr<Entry> old = std::move(im.entries[static_cast<size_t>(c.slot_)]);
    im.freeSlots.push_back(c.slot_);
    if (im.spareEntries.size() < kSpareEntries) {
      // Made new in place: a kept entry is exactly a fresh one, holding no shape.
      std::destroy_at(old.get());
      std::construct_at(old.get());
      im.spareEntries.push_back(std::move(old));
    }
  }
  c.slot_ = -1;
}

void PhysicsWorld::ShapeChanged(Collider& c) {
  Entry* e = impl_->At(c.slot_);
  if (!e || e->collider != &c) return;
  if (e->active)
    SyncEntry(*impl_, *e, c.node(), matrix_, true);
  else
    e->scale = {mathf::kInfinity, 0, 0};  // built when it is enabled again
}

void PhysicsWorld::TriggerChanged(Collider& c) {
  if (Entry* e = impl_->At(c.slot_); e && e->collider == &c) {
    e->trigger = c.isTrigger();
    impl_->touched = true;
  }
}

void PhysicsWorld::SyncOne(Collider& c) {
  if (Entry* e = impl_->Active(c)) SyncEntry(*impl_, *e, c.node(), matrix_, false);
}

Bounds PhysicsWorld::BoundsOf(const Collider& c) const {
  Entry* e = impl_->Active(c);
  if (!e) return Bounds(c.node().position(), Vector3::zero());
  btVector3 mn, mx;
  e->shape->getAabb(e->object().getWorldTransform(), mn, mx);
  Bounds b;
  b.center = FromBt((mn + mx) * 0.5f);
  b.extents = FromBt((mx - mn) * 0.5f);
  return b;
}

void PhysicsWorld::Register(Rigidbody& b) {
  Impl& im = *impl_;
  if (b.slot_ < 0) {
    b.slot_ = static_cast<int32_t>(im.bodies.size());
    im.bodies.push_back({&b, &b.node()});
    InsertSorted(im.bodyNodes, Impl::BodyAt{&b.node(), &b});
  }
  im.bodies[static_cast<size_t>(b.slot_)].hasLast = false;
  b.velocity_ = Vector3::zero();
  // The colliders it may now carry: its node's (a bullet's, a pickable's) or its subtree's.
  auto take = [&](Entry& e) {
    if (im.SetBody(e, im.ResolveBody(*e.collider, nullptr))) im.Readd(e);
  };
  const Node& bn = b.node();
  if (bn.childCount() == 0) {
    for (auto& comp : bn.components())
      if (auto* c = CachedCast<Collider>(comp.get()))
        if (Entry* e = im.Active(*c)) take(*e);
    return;
  }
  for (auto& e : im.entries) {
    if (!e || !e->active) continue;
    const Node& n = e->collider->node();
    if (&n == &bn || n.IsChildOf(&bn)) take(*e);
  }
}

void PhysicsWorld::Unregister(Rigidbody& b) {
  Impl& im = *impl_;
  if (b.slot_ >= 0 && b.slot_ < static_cast<int32_t>(im.bodies.size()) &&
      im.bodies[static_cast<size_t>(b.slot_)].body == &b) {
    im.bodies[static_cast<size_t>(b.slot_)] = im.bodies.back();
    im.bodies[static_cast<size_t>(b.slot_)].body->slot_ = b.slot_;
    im.bodies.pop_back();
    EraseSorted(im.bodyNodes, Impl::BodyAt{&b.node(), &b});
  }
  b.slot_ = -1;
  while (!b.colliderSlots_.empty()) {
    Entry* e = im.At(b.colliderSlots_.front());
    if (!e || e->collider->body_ != &b) {
      b.colliderSlots_.erase(b.colliderSlots_.begin());
      continue;
    }
    Rigidbody* nb = im.ResolveBody(*e->collider, &b);
    im.SetBody(*e, nb);
    // A pair the body made possible ends silently, like a disabled collider's.
    uint32_t id = e->id;
    if (!nb) std::erase_if(im.prev, [id](const ContactPair& p) { return p.a() == id || p.b() == id; });
    im.Readd(*e);
  }
}

void PhysicsWorld::SyncTransforms() {
  Impl& im = *impl_;
  im.FlushAdds(matrix_);
  if (im.matrixDirty) {
    im.matrixDirty = false;
    for (auto& e : im.entries)
      if (e && e->active) {
        RemoveFromWorld(im, *e);
        AddToWorld(im, *e, matrix_);
      }
  }
  SyncMoved(im, matrix_, false);
  stale_ = false;
}

void PhysicsWorld::EnsureSynced() {
  if (autoSync_ || stale_ || impl_->matrixDirty) {
    SyncTransforms();
    return;
  }
  Impl& im = *impl_;
  im.FlushAdds(matrix_);
  SyncMoved(im, matrix_, true);
}

// ---- queries ----

namespace {

bool PrepareRay(const Ray& ray, float maxDistance, Vector3& dir, float& len) {
  dir = ray.direction.normalized();
  if (dir.sqrMagnitude() == 0 || !(maxDistance > 0)) return false;
  len = std::fmin(maxDistance, kMaxRay);
  return std::isfinite(ray.origin.x) && std::isfinite(ray.origin.y) && std::isfinite(ray.origin.z);
}

}  // namespace

bool PhysicsWorld::Raycast(const Ray& ray, RaycastHit& hit, float maxDistance, int layerMask,
                           QueryTriggerInteraction q) {
  Vector3 dir;
  float len;
  if (!PrepareRay(ray, maxDistance, dir, len)) return false;
  EnsureSynced();
  btVector3 from = ToBt(ray.origin), to = ToBt(ray.origin + dir * len);
  ClosestRay cb(from, to, QueryFilter{layerMask, HitsTriggers(q)});
  impl_->world.rayTest(from, to, cb);
  Entry* e = EntryOf(cb.m_collisionObject);
  if (!e) return false;
  FillHit(hit, e, FromBt(cb.m_hitPointWorld), FromBt(cb.m_hitNormalWorld), cb.m_closestHitFraction * len);
  return true;
}

int PhysicsWorld::RaycastAll(const Ray& ray, std::span<RaycastHit> hits, float maxDistance, int layerMask,
                             QueryTriggerInteraction q) {
  Vector3 dir;
  float len;
  if (hits.empty() || !PrepareRay(ray, maxDistance, dir, len)) return 0;
  EnsureSynced();
  btVector3 from = ToBt(ray.origin), to = ToBt(ray.origin + dir * len);
  AllRays cb(from, to, len, QueryFilter{layerMask, HitsTriggers(q)}, hits);
  impl_->world.rayTest(from, to, cb);
  return cb.hits.count;
}

bool PhysicsWorld::SphereCast(const Ray& ray, float radius, RaycastHit& hit, float maxDistance, int layerMask,
                              QueryTriggerInteraction q) {
  Vector3 dir;
  float len;
  if (!(radius > 0) || !PrepareRay(ray, maxDistance, dir, len)) return false;
  EnsureSynced();
  Impl& im = *impl_;
  im.querySphere.setUnscaledRadius(radius);
  Sweep cb(QueryFilter{layerMask, HitsTriggers(q)}, len);
  im.world.convexSweepTest(&im.querySphere, Pose(ray.origin, {}), Pose(ray.origin + dir * len, {}), cb);
  if (!cb.best) return false;
  FillHit(hit, cb.best, FromBt(cb.bestPoint), FromBt(cb.bestNormal), cb.m_closestHitFraction * len);
  return true;
}

int PhysicsWorld::SphereCastAll(const Ray& ray, float radius, std::span<RaycastHit> hits, float maxDistance,
                                int layerMask, QueryTriggerInteraction q) {
  Vector3 dir;
  float len;
  if (hits.empty() || !(radius > 0) || !PrepareRay(ray, maxDistance, dir, len)) return 0;
  EnsureSynced();
  Impl& im = *impl_;
  QueryFilter filter{layerMask, HitsTriggers(q)};
  SortedHits sorted;
  sorted.out = hits;

  // What the sphere overlaps where it starts: distance 0.
  im.scratch.clear();
  im.querySphere.setUnscaledRadius(radius);
  im.queryObject.setCollisionShape(&im.querySphere);
  im.queryObject.setWorldTransform(Pose(ray.origin, {}));
  btVector3 c = ToBt(ray.origin), r(radius, radius, radius);
  im.AabbQuery(c - r, c + r, [&](btCollisionObject* o) {
    if (!filter.Accept(o) || !im.Touching(&im.queryObject, o)) return;
    Entry* e = EntryOf(o);
    im.scratch.push_back(e);
    sorted.Insert(e, ray.origin, -dir, 0);
  });

  if (!sorted.full()) {
    Sweep cb(filter, len);
    cb.single = false;
    cb.hits = &sorted;
    cb.skip = &im.scratch;
    im.world.convexSweepTest(&im.querySphere, Pose(ray.origin, {}), Pose(ray.origin + dir * len, {}), cb);
  }
  return sorted.count;
}

int PhysicsWorld::OverlapSphere(Vector3 center, float radius, std::span<Collider*> results, int layerMask,
                                QueryTriggerInteraction q) {
  if (results.empty() || !(radius >= 0)) return 0;
  EnsureSynced();
  Impl& im = *impl_;
  QueryFilter filter{layerMask, HitsTriggers(q)};
  im.querySphere.setUnscaledRadius(std::fmax(radius, kMinDim));
  im.queryObject.setCollisionShape(&im.querySphere);
  im.queryObject.setWorldTransform(Pose(center, {}));
  int count = 0;
  btVector3 c = ToBt(center), r(radius, radius, radius);
  im.AabbQuery(c - r, c + r, [&](btCollisionObject* o) {
    if (count >= static_cast<int>(results.size()) || !filter.Accept(o)) return;
    if (im.Touching(&im.queryObject, o)) results[count++] = EntryOf(o)->collider;
  });
  return count;
}

int PhysicsWorld::OverlapBox(Vector3 center, Vector3 halfExtents, Quaternion orientation,
                             std::span<Collider*> results, int layerMask, QueryTriggerInteraction q) {
  if (results.empty()) return 0;
  EnsureSynced();
  Impl& im = *impl_;
  QueryFilter filter{layerMask, HitsTriggers(q)};
  btVector3 half(std::fmax(std::fabs(halfExtents.x), kMinDim), std::fmax(std::fabs(halfExtents.y), kMinDim),
                 std::fmax(std::fabs(halfExtents.z), kMinDim));
  float margin = std::fmin(kBoxMargin, half[half.minAxis()] * 0.5f);
  im.queryBox.setMargin(margin);
  im.queryBox.setImplicitShapeDimensions(half - btVector3(margin, margin, margin));
  im.queryObject.setCollisionShape(&im.queryBox);
  btTransform t = Pose(center, orientation);
  im.queryObject.setWorldTransform(t);
  btVector3 mn, mx;
  im.queryBox.getAabb(t, mn, mx);
  int count = 0;
  im.AabbQuery(mn, mx, [&](btCollisionObject* o) {
    if (count >= static_cast<int>(results.size()) || !filter.Accept(o)) return;
    if (im.Touching(&im.queryObject, o)) results[count++] = EntryOf(o)->collider;
  });
  return count;
}

bool PhysicsWorld::CheckSphere(Vector3 center, float radius, int layerMask, QueryTriggerInteraction q) {
  Collider* one[1];
  return OverlapSphere(center, radius, one, layerMask, q) > 0;
}

bool PhysicsWorld::RaycastOne(Collider& c, const Ray& ray, RaycastHit& hit, float maxDistance) {
  Entry* e = impl_->Active(c);
  if (!e) return false;
  Vector3 dir;
  float len;
  if (!PrepareRay(ray, maxDistance, dir, len)) return false;
  SyncEntry(*impl_, *e, c.node(), matrix_, false);
  btVector3 from = ToBt(ray.origin), to = ToBt(ray.origin + dir * len);
  btCollisionWorld::ClosestRayResultCallback cb(from, to);
  btTransform tf, tt;
  tf.setIdentity();
  tt.setIdentity();
  tf.setOrigin(from);
  tt.setOrigin(to);
  btCollisionWorld::rayTestSingle(tf, tt, &e->object(), e->shape.get(), e->object().getWorldTransform(), cb);
  if (!cb.hasHit()) return false;
  FillHit(hit, e, FromBt(cb.m_hitPointWorld), FromBt(cb.m_hitNormalWorld), cb.m_closestHitFraction * len);
  return true;
}

// ---- contacts ----
void PhysicsWorld::ComputeContacts() {
  Impl& im = *impl_;
  SyncTransforms();
  float dt = ctx_.time().fixedDeltaTime;
  for (Impl::BodyState& s : im.bodies) {
    const Vector3 p = s.node->position();
    s.body->velocity_ = s.hasLast && dt > 0 ? (p - s.last) / dt : Vector3::zero();
    s.last = p;
    s.hasLast = true;
  }
  im.PruneGone();
  if (im.live == 0 && im.prev.empty()) return;
  im.dispatcher.triggerPairs.clear();
  im.dispatcher.ballPairs.clear();
  // Colliders synced since the last pass carry this mark.
  const uint32_t movedMark = im.dispatcher.passes;
  if (im.dispatcher.plain) {
    im.world.performDiscreteCollisionDetection();
  } else {
    // Bullet's pass without its profile samples and virtual calls: its bounds refresh is off
    // (syncs refresh the boxes), then the broad phase's pairs and their dispatch.
    im.broadphase.Broadphase::calculateOverlappingPairs(&im.dispatcher);
    if (im.SamePairsUntouched(*im.broadphase.m_paircache)) {
      // The last pass's contacts stand: the trigger pairs stay, as for any step keeping its pairs.
      ++im.dispatcher.passes;
      im.points.clear();
      im.events.clear();
      EmitStays(im.prev, im.events);
      return;
    }
    im.dispatcher.narrow = false;
    im.dispatcher.Dispatcher::dispatchAllCollisionPairs(im.broadphase.m_paircache,
                                                        im.world.getDispatchInfo(), &im.dispatcher);
    im.KeepPairs(*im.broadphase.m_paircache);
  }
  ++im.dispatcher.passes;

  im.cur.clear();
  im.points.clear();
  // A pair is kept lower id first, so that each step lists it alike.
  auto ordered = [](Entry* e0, Entry* e1) {
    ContactPair p;
    bool swap = e1->id < e0->id;
    p.ea = swap ? e1 : e0;
    p.eb = swap ? e0 : e1;
    p.ids = uint64_t{p.ea->id} << 32 | p.eb->id;
    return p;
  };
  im.nextTouches.clear();
  for (auto [e0, e1] : im.dispatcher.triggerPairs) {
    const size_t at = im.nextTouches.size();
    const Impl::TriggerTouch* known = at < im.touches.size() ? &im.touches[at] : nullptr;
    if (!known || known->a != e0->id || known->b != e1->id || e0->movedAt == movedMark ||
        e1->movedAt == movedMark || im.dispatcher.plain)
      known = nullptr;
    const bool touching = known ? known->touching : im.TriggerTouching(*e0, *e1);
    im.nextTouches.push_back({e0->id, e1->id, touching});
    if (!touching) continue;
    ContactPair p = ordered(e0, e1);
    p.trigger = true;
    im.cur.push_back(p);
  }
  im.touches.swap(im.nextTouches);
  for (auto [e0, e1] : im.dispatcher.ballPairs) {
    ContactPair p = ordered(e0, e1);
    p.ball = true;
    p.swapped = p.ea != e0;
    p.count = 1;
    im.cur.push_back(p);
  }
  int manifolds = im.dispatcher.getNumManifolds();
  for (int i = 0; i < manifolds; ++i) {
    btPersistentManifold* m = im.dispatcher.getManifoldByIndexInternal(i);
    int n = m->getNumContacts();
    Entry* e0 = im.dispatcher.plain ? EntryOf(m->getBody0()) : WorldEntry(m->getBody0());
    Entry* e1 = im.dispatcher.plain ? EntryOf(m->getBody1()) : WorldEntry(m->getBody1());
    if (!e0 || !e1 || n == 0) continue;
    ContactPair p = ordered(e0, e1);
    p.trigger = im.dispatcher.Trigger(*e0, *e1);
    // The points themselves are read for an enter alone (most touching pairs stay).
    p.first = i;
    for (int k = 0; k < n && p.count < Collision::kMaxContacts; ++k)
      if (m->getContactPoint(k).getDistance() <= kTouch) ++p.count;
    if (p.count == 0) continue;
    im.cur.push_back(p);
  }
  std::sort(im.cur.begin(), im.cur.end());

  // Exits, then enters, then stays, each in pair order.
  im.events.clear();
  if (im.cur.empty() && im.prev.empty()) return;
  auto emit = [&](EventKind k, const ContactPair& p) {
    ContactEvent& ev = im.events.emplace_back();
    ev.kind = k;
    ev.a = Ref<Collider>(p.ea->collider);
    ev.b = Ref<Collider>(p.eb->collider);
    if (k == EventKind::CollisionEnter && p.ball) {
      // Bullet's one point, as its manifold would hold it (normals point towards a).
      BallPoint bp;
      const Entry* e0 = p.swapped ? p.eb : p.ea;
      const Entry* e1 = p.swapped ? p.ea : p.eb;
      BallsTouch(e0->object(), e1->object(), &bp);
      ev.first = static_cast<int>(im.points.size());
      ev.count = 1;
      ContactPoint& out = im.points.emplace_back();
      const Vector3 normal = FromBt(bp.normalOnB);
      out.point = FromBt(p.swapped ? bp.onA : bp.onB);
      out.normal = p.swapped ? -normal : normal;
      out.separation = bp.distance;
    } else if (k == EventKind::CollisionEnter) {
      // From its manifold, which stands until delivery begins; normals point towards a.
      const btPersistentManifold* m = im.dispatcher.getManifoldByIndexInternal(p.first);
      const bool swap = p.ea != WorldEntry(m->getBody0());
      ev.first = static_cast<int>(im.points.size());
      for (int j = 0; j < m->getNumContacts() && ev.count < p.count; ++j) {
        const btManifoldPoint& cp = m->getContactPoint(j);
        if (cp.getDistance() > kTouch) continue;
        // Bullet's normal points from body1 towards body0.
        Vector3 normal = FromBt(cp.m_normalWorldOnB);
        ContactPoint& out = im.points.emplace_back();
        ++ev.count;
        out.point = FromBt(swap ? cp.m_positionWorldOnA : cp.m_positionWorldOnB);
        out.normal = swap ? -normal : normal;
        out.separation = cp.getDistance();
      }
    }
  };
  // Most steps keep every pair: no exits, no enters, the trigger pairs stay. When no node of
  // theirs hears a stay now, delivery would pass over each in turn, no callback running that could
  // change that: none is raised.
  if (!im.dispatcher.plain && im.prev.size() == im.cur.size() &&
      std::equal(im.prev.begin(), im.prev.end(), im.cur.begin(),
                 [](const ContactPair& x, const ContactPair& y) { return x.SameKey(y); })) {
    EmitStays(im.cur, im.events);
    im.prev.swap(im.cur);
    return;
  }
  size_t i = 0, j = 0;
  while (i < im.prev.size() || j < im.cur.size()) {
    if (j == im.cur.size() || (i < im.prev.size() && im.prev[i] < im.cur[j])) {
      emit(im.prev[i].trigger ? EventKind::TriggerExit : EventKind::CollisionExit, im.prev[i]);
      ++i;
    } else if (i == im.prev.size() || im.cur[j] < im.prev[i]) {
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  i = j = 0;
  while (j < im.cur.size()) {
    if (i < im.prev.size() && im.prev[i] < im.cur[j]) {
      ++i;
    } else if (i < im.prev.size() && im.prev[i].SameKey(im.cur[j])) {
      ++i;
      ++j;
    } else {
      emit(im.cur[j].trigger ? EventKind::TriggerEnter : EventKind::CollisionEnter, im.cur[j]);
      ++j;
    }
  }
  i = j = 0;
  while (i < im.prev.size() && j < im.cur.size()) {
    if (im.prev[i] < im.cur[j]) {
      ++i;
    } else if (im.cur[j] < im.prev[i]) {
      ++j;
    } else {
      if (im.cur[j].trigger) emit(EventKind::TriggerStay, im.cur[j]);
      ++i;
      ++j;
    }
  }
  im.prev.swap(im.cur);
}

namespace {

// Whether the component may handle this kind: a trigger kind whose base handler once ran on it
// is not sent to it again (the base does nothing).
bool Hears(const Component& c, EventKind kind) {
  switch (kind) {
    case EventKind::TriggerEnter: return c.hearsTriggerEnter();
    case EventKind::TriggerStay: return c.hearsTriggerStay();
    case EventKind::TriggerExit: return c.hearsTriggerExit();
    default: return true;
  }
}

// Calls f on the node's components (a snapshot: callbacks may add or remove components); trigger
// events go to those that handle them.
template <class F>
void SendTo(std::vector<Ref<Component>>& receivers, Node& n, EventKind kind, F&& f) {
  receivers.clear();
  for (auto& c : n.components()) {
    if (c->destroyRequested()) continue;
    if (Hears(*c, kind)) receivers.emplace_back(c.get());
  }
  for (size_t i = 0; i < receivers.size(); ++i) {
    Component* c = receivers[i].get();
    if (c && !c->destroyRequested()) f(*c);
  }
}

}  // namespace

void PhysicsWorld::Deliver() {
  Impl& im = *impl_;
  for (size_t i = 0; i < im.events.size(); ++i) {
    ContactEvent& ev = im.events[i];
    const bool solid = ev.kind == EventKind::CollisionEnter || ev.kind == EventKind::CollisionExit;
    for (int side = 0; side < 2; ++side) {
      Collider* self = side == 0 ? ev.a.get() : ev.b.get();
      Collider* other = side == 0 ? ev.b.get() : ev.a.get();
      // A side switched off by an earlier callback ends its contacts silently.
      if (!self || !other || !self->registered() || !other->registered()) break;
      const std::array<Node*, 2> targets = EventNodes(*self);
      if (!solid) {
        const int heard = HeardIndex(ev.kind);
        for (Node* t : targets) {
          // No component of the node handles this kind: nothing to walk.
          if (!t || !t->mayHearTrigger(heard)) continue;
          SendTo(im.receivers, *t, ev.kind, [&](Component& c) {
            switch (ev.kind) {
              case EventKind::TriggerEnter: c.OnTriggerEnter(*other); break;
              case EventKind::TriggerStay: c.OnTriggerStay(*other); break;
              default: c.OnTriggerExit(*other); break;
            }
          });
          if (!self->registered() || !other->registered()) break;
        }
        continue;
      }
      // The contact as this side sees it, built for solid pairs alone.
      Collision col;
      col.collider = other;
      col.rigidbody = other->attachedRigidbody();
      col.thisCollider = self;
      Vector3 va = self->attachedRigidbody() ? self->attachedRigidbody()->velocity() : Vector3::zero();
      Vector3 vb = col.rigidbody ? col.rigidbody->velocity() : Vector3::zero();
      col.relativeVelocity = va - vb;
      if (ev.kind == EventKind::CollisionEnter) {
        col.contactCount = ev.count;
        for (int k = 0; k < ev.count; ++k) {
          col.contacts[k] = im.points[static_cast<size_t>(ev.first + k)];
          if (side == 1) col.contacts[k].normal = -col.contacts[k].normal;
        }
      }
      for (Node* t : targets) {
        if (!t) continue;
        SendTo(im.receivers, *t, ev.kind, [&](Component& c) {
          if (ev.kind == EventKind::CollisionEnter)
            c.OnCollisionEnter(col);
          else
            c.OnCollisionExit(col);
        });
        if (!self->registered() || !other->registered()) break;
      }
    }
  }
  im.events.clear();
}

}  // namespace engine
