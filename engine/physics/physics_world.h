#pragma once
// The context's collision world (ctx.Service<PhysicsWorld>()), built on Bullet's collision
// detection (no dynamics).
//
// Poses. Colliders follow their nodes. Poses are copied into the world: before the contacts of
// every fixed step; at the first query after each frame phase begins (pre-update, each fixed
// step, post-update, late update); for colliders that have a body, before every query; and on
// SyncTransforms(). So a static collider moved during Update is seen by queries from the next
// phase on (or at once with SyncTransforms() or autoSyncTransforms). A collider's node tells the
// world when its pose stamp moves on, so a sync visits the colliders that moved alone.
//
// Queries write into caller-owned buffers and allocate nothing: ray casts (first hit, or every
// hit nearest first up to the buffer), sphere casts and overlap tests, by layer mask and maximum
// distance. Rays that start inside a collider do not hit it. A multi-hit sphere cast reports the
// colliders that already overlap the sphere at its start with distance 0 (point = origin); the
// single-hit cast skips them.
//
// Contacts. Every fixed step (OnFixedStep, after the components' FixedUpdate) the world finds
// the overlapping pairs whose layers collide in the matrix and where at least one side has a
// Rigidbody (two colliders of one body never pair). A pair with a trigger raises
// OnTriggerEnter/Stay/Exit, a solid pair OnCollisionEnter/Exit, on every component of both nodes
// (and of the body's node when the body sits on an ancestor), disabled components included, as
// the platform does. Per step: all exits, then all enters, then all stays, each in the order of
// the colliders' creation; trigger enters, stays and exits each skip the components without a
// handler of their own for that kind (the base one tells when first called). A collider finds its body when it or the body is enabled. A collider that is
// disabled, deactivated (a pool taking it back) or destroyed leaves its pairs silently: no exit
// is raised for it or its partners, who prune their own lists; when it is enabled again while
// overlapping, enter is raised anew.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/context.h"
#include "engine/math/quaternion.h"
#include "engine/math/ray.h"
#include "engine/math/vector.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"

namespace engine {

class PhysicsWorld : public System {
 public:
  // Layers that ray queries test unless told otherwise: all but "Ignore Raycast".
  static constexpr int kDefaultRaycastLayers = ~(1 << 2);
  static constexpr int kAllLayers = ~0;
  static constexpr float kInfinity = mathf::kInfinity;

  explicit PhysicsWorld(Context& ctx);
  ~PhysicsWorld() override;
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  int Order() const override { return 100; }
  void OnPreUpdate() override;
  void OnFixedStep() override;
  void OnPostUpdate() override;
  void OnLateUpdate() override;

  // ---- queries ----
  // First hit along the ray within maxDistance.
  bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance = kInfinity,
               int layerMask = kDefaultRaycastLayers, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  // Every hit, nearest first; keeps the nearest hits.size() ones. Returns the count written.
  int RaycastAll(const Ray& ray, std::span<RaycastHit> hits, float maxDistance = kInfinity,
                 int layerMask = kDefaultRaycastLayers, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  bool SphereCast(const Ray& ray, float radius, RaycastHit& hit, float maxDistance = kInfinity,
                  int layerMask = kDefaultRaycastLayers, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  int SphereCastAll(const Ray& ray, float radius, std::span<RaycastHit> hits, float maxDistance = kInfinity,
                    int layerMask = kDefaultRaycastLayers, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  // Colliders overlapping (or touching) the shape, in no particular order; at most results.size().
  int OverlapSphere(Vector3 center, float radius, std::span<Collider*> results, int layerMask = kAllLayers,
                    QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  int OverlapBox(Vector3 center, Vector3 halfExtents, Quaternion orientation, std::span<Collider*> results,
                 int layerMask = kAllLayers, QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);
  bool CheckSphere(Vector3 center, float radius, int layerMask = kAllLayers,
                   QueryTriggerInteraction q = QueryTriggerInteraction::UseGlobal);

  // ---- settings ----
  bool queriesHitTriggers() const { return queriesHitTriggers_; }
  void SetQueriesHitTriggers(bool on) { queriesHitTriggers_ = on; }
  bool autoSyncTransforms() const { return autoSync_; }
  void SetAutoSyncTransforms(bool on) { autoSync_ = on; }
  // The layer collision matrix (symmetric; every pair collides by default). Affects contacts only.
  void IgnoreLayerCollision(int layer1, int layer2, bool ignore = true);
  bool GetIgnoreLayerCollision(int layer1, int layer2) const;
  int LayerCollisionMask(int layer) const;

  // Copies every collider's pose into the world now.
  void SyncTransforms();

  size_t colliderCount() const;
  size_t contactPairCount() const;

  // For tests comparing the fast passes with Bullet's plain ones: new pairs found by crossing the
  // whole trees every step instead of the leaves that changed alone, every solid pair through the
  // narrow phase and every trigger pair measured, unmoved or not, and events from merging the
  // step's pairs with the last step's even when they are the same; and the pairs the broad phase
  // holds, by creation, sorted. Plain, every box also goes through Bullet's own setAabb; the
  // trees' state (stage lists, kept and leaf boxes, update counts) is the same either way.
  void SetPlainPairPasses(bool on);
  // For tests: how far a moving collider's box reaches ahead in its tree, as a share of its half
  // size (Bullet's prediction for the trees of all but the bullets' layers). It picks the pairs the
  // narrow phase looks at, never the contacts and events.
  void SetMovingBoxPrediction(float share);
  std::vector<std::pair<const Collider*, const Collider*>> BroadphasePairs() const;
  std::string BroadphaseState() const;

  // Used by the components.
  void Register(Collider& c);
  void Unregister(Collider& c);
  // Drops the entry a collider keeps while unregistered (the collider is going away).
  void Forget(Collider& c);
  void ShapeChanged(Collider& c);
  void TriggerChanged(Collider& c);
  void SyncOne(Collider& c);
  Bounds BoundsOf(const Collider& c) const;
  bool RaycastOne(Collider& c, const Ray& ray, RaycastHit& hit, float maxDistance);
  void Register(Rigidbody& b);
  void Unregister(Rigidbody& b);

  struct Impl;

 private:
  void EnsureSynced();
  bool HitsTriggers(QueryTriggerInteraction q) const {
    return q == QueryTriggerInteraction::Collide || (q == QueryTriggerInteraction::UseGlobal && queriesHitTriggers_);
  }
  void ComputeContacts();
  void Deliver();

  Context& ctx_;
  std::unique_ptr<Impl> impl_;
  bool queriesHitTriggers_ = true;
  bool autoSync_ = false;
  bool stale_ = true;
  int matrix_[32];
};

// Static helpers in the platform's style, on a context's world.
struct Physics {
  static constexpr int DefaultRaycastLayers = PhysicsWorld::kDefaultRaycastLayers;
  static constexpr int AllLayers = PhysicsWorld::kAllLayers;
  using QTI = QueryTriggerInteraction;

  static PhysicsWorld& World(Context& ctx) { return ctx.Service<PhysicsWorld>(); }

  static bool Raycast(Context& ctx, const Ray& ray, RaycastHit& hit, float maxDistance = mathf::kInfinity,
                      int layerMask = DefaultRaycastLayers, QTI q = QTI::UseGlobal) {
    return World(ctx).Raycast(ray, hit, maxDistance, layerMask, q);
  }
  static bool Raycast(Context& ctx, Vector3 origin, Vector3 direction, RaycastHit& hit,
                      float maxDistance = mathf::kInfinity, int layerMask = DefaultRaycastLayers, QTI q = QTI::UseGlobal) {
    return World(ctx).Raycast(Ray(origin, direction), hit, maxDistance, layerMask, q);
  }
  static int RaycastNonAlloc(Context& ctx, const Ray& ray, std::span<RaycastHit> hits,
                             float maxDistance = mathf::kInfinity, int layerMask = DefaultRaycastLayers,
                             QTI q = QTI::UseGlobal) {
    return World(ctx).RaycastAll(ray, hits, maxDistance, layerMask, q);
  }
  static bool SphereCast(Context& ctx, const Ray& ray, float radius, RaycastHit& hit,
                         float maxDistance = mathf::kInfinity, int layerMask = DefaultRaycastLayers,
                         QTI q = QTI::UseGlobal) {
    return World(ctx).SphereCast(ray, radius, hit, maxDistance, layerMask, q);
  }
  static int SphereCastNonAlloc(Context& ctx, const Ray& ray, float radius, std::span<RaycastHit> hits,
                                float maxDistance = mathf::kInfinity, int layerMask = DefaultRaycastLayers,
                                QTI q = QTI::UseGlobal) {
    return World(ctx).SphereCastAll(ray, radius, hits, maxDistance, layerMask, q);
  }
  static int OverlapSphereNonAlloc(Context& ctx, Vector3 center, float radius, std::span<Collider*> results,
                                   int layerMask = AllLayers, QTI q = QTI::UseGlobal) {
    return World(ctx).OverlapSphere(center, radius, results, layerMask, q);
  }
  static int OverlapBoxNonAlloc(Context& ctx, Vector3 center, Vector3 halfExtents, std::span<Collider*> results,
                                Quaternion orientation = Quaternion::identity(), int layerMask = AllLayers,
                                QTI q = QTI::UseGlobal) {
    return World(ctx).OverlapBox(center, halfExtents, orientation, results, layerMask, q);
  }
  static bool CheckSphere(Context& ctx, Vector3 center, float radius, int layerMask = AllLayers,
                          QTI q = QTI::UseGlobal) {
    return World(ctx).CheckSphere(center, radius, layerMask, q);
  }
  static void IgnoreLayerCollision(Context& ctx, int a, int b, bool ignore = true) {
    World(ctx).IgnoreLayerCollision(a, b, ignore);
  }
  static void SyncTransforms(Context& ctx) { World(ctx).SyncTransforms(); }
};

}  // namespace engine
