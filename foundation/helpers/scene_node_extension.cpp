/*
 * Answers questions about scene nodes by going from a node to its context and asking the manager
 * provided there for roles, network ids, skill casters or the camera. Managers are optional: where
 * one is absent, the lookup returns its "nothing found" value. Layer tests compare the node's
 * layer with numbers cached per context, and life and entity tests read the node's own components
 * or the entity registry. The role interfaces get their node and entity lookups here too. The
 * remaining functions are plain maths on ground vectors and rectangles and keep no state.
 */
#include "foundation/helpers/scene_node_extension.h"

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/contracts/role_services.h"
#include "foundation/contracts/skill_caster.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/geometry.h"
#include "foundation/helpers/helper.h"

namespace foundation {

using engine::Node;
using engine::Vector2;
using engine::Vector3;

// The interface does not itself give access to a node, so the cast goes across to the component
// side of the same object. A role that is not a component has no node.
engine::Node* IRole::roleNode() const {
  auto* c = dynamic_cast<const engine::Component*>(this);
  return c ? &c->node() : nullptr;
}

Entity* IRole::roleEntity() const { return EntityManager::Find(roleNode()); }

engine::Node* RoleNode(const IRole* role) { return role ? role->roleNode() : nullptr; }

// Gathers role, node and entity in one go. The entity is looked up only when there is a node, so a
// null node implies a null entity.
IRoleManager::SelfView IRoleManager::SelfSight() const {
  IRole* r = Self();
  engine::Node* n = RoleNode(r);
  return {r, n, n ? r->roleEntity() : nullptr};
}

// The numbers are read once and not refreshed, so the layer names must be set up before the first
// layer test in a context.
SceneNodeLayers::SceneNodeLayers(engine::Context& ctx)
    : roleLayer(ctx.layers().NameToLayer("Role")),
      bulletLayer(ctx.layers().NameToLayer("Bullet")),
      grassLayer(ctx.layers().NameToLayer("Grass")) {}

namespace {
const SceneNodeLayers& LayersOf(const Node& n) { return n.context().Service<SceneNodeLayers>(); }
}  // namespace

// Uses the node's own context, not the current one, so the answer does not depend on which context
// is active.
IRole* SceneNodeExtension::GetRole(const Node* obj) {
  if (!obj) return nullptr;
  auto* roles = engine::Provided<IRoleManager>(&obj->context());
  return roles ? roles->FindRole(obj) : nullptr;
}

bool SceneNodeExtension::IsSelf(const Node* obj) {
  if (!obj) return false;
  auto* roles = engine::Provided<IRoleManager>(&obj->context());
  Node* self = roles ? RoleNode(roles->Self()) : nullptr;
  // Only the role's own node matches; a child node of the local role is not self.
  return self && self == obj;
}

// Goes by layer alone, so a node can pass here while GetRole finds no role for it.
bool SceneNodeExtension::IsRole(const Node* obj) { return obj && obj->layer() == LayersOf(*obj).roleLayer; }
bool SceneNodeExtension::IsGrass(const Node* obj) { return obj && obj->layer() == LayersOf(*obj).grassLayer; }
bool SceneNodeExtension::IsBullet(const Node* obj) { return obj && obj->layer() == LayersOf(*obj).bulletLayer; }

Entity* SceneNodeExtension::RootParentEntity(const Node* obj) {
  Entity* e = GetEntity(obj);
  return e ? e->RootSpawner() : nullptr;
}

Node* SceneNodeExtension::RootParent(const Node* obj) {
  Entity* e = RootParentEntity(obj);
  return e ? &e->node() : nullptr;
}

bool SceneNodeExtension::IsInMask(const Node* obj, int layerMask) {
  return obj && Helper::LayerMaskContains(layerMask, obj->layer());
}

bool SceneNodeExtension::IsInMask(const engine::Component* c, int layerMask, int attrMask) {
  return EntityExtersion::IsInMask(GetEntity(c), layerMask, attrMask);
}

bool SceneNodeExtension::CanSeeUnderTheSameCamera(const engine::Component* a, const engine::Component* b,
                                                  float viewScale) {
  if (!a || !b) return false;
  auto* cm = engine::Provided<ICameraManager>(&a->context());
  engine::Camera* cam = cm ? cm->bindCamera() : nullptr;
  if (!cam) return false;
  return Geometry::CanSeeUnderTheSameCamera(*cam, a->node().position(), b->node().position(), viewScale, 1);
}

bool SceneNodeExtension::IsDestroyed(const engine::Component* c) {
  // A component being removed counts as gone even if its node lives on; otherwise the node
  // decides.
  return !c || c->destroyRequested() || IsDestroyed(&c->node());
}

bool SceneNodeExtension::IsDestroyed(const Node* obj) {
  // A node that is merely switched off counts as well, so true is not final: the node may become
  // active again.
  return !obj || obj->destroyRequested() || !obj->activeInHierarchy();
}

int SceneNodeExtension::ViewId(const Node* obj) {
  if (!obj) return -1;
  auto* nets = engine::Provided<INetObjectsManager>(&obj->context());
  return nets ? nets->GetId(obj) : -1;
}

bool SceneNodeExtension::IsDead(const Node* obj) {
  if (!obj) return false;
  // Without a damage receiver the node is not dead, so IsAlive holds for scenery and even for a
  // null node.
  auto* r = obj->GetComponent<IBeDamageable>();
  return r && r->IsDead();
}

// Both failures return the zero vector, not InValidCastDir, so a validity test against that marker
// does not catch them.
Vector3 SceneNodeExtension::CastDir(const Node* obj) {
  if (!obj) {
    engine::log::Error("No SkillCaster for none");
    return {};
  }
  auto* casters = engine::Provided<ISkillCasterRegistry>(&obj->context());
  ISkillCaster* caster = casters ? casters->Find(obj) : nullptr;
  if (!caster) {
    engine::log::ErrorF("No SkillCaster for {0}", obj->name());
    return {};
  }
  return caster->CastDir();
}

Vector3 SceneNodeExtension::GetDefaultCastDir(const Node* obj) { return obj ? obj->forward() : Vector3::forward(); }

int SceneNodeExtension::GetLayerMask(const Node* obj) {
  // Shifting by a negative count or by 32 and more is undefined, hence the range check. Layer 8
  // gives 256; layer 31 sets the sign bit, so compare masks with != 0 rather than > 0.
  if (!obj || obj->layer() < 0 || obj->layer() > 31) return 0;
  return 1 << obj->layer();
}

// There is no separator: {1, 23} and {12, 3} both give "123".
std::string SceneNodeExtension::ToArrayString(std::span<const int> array) {
  std::string out;
  for (int v : array) out += std::to_string(v);
  return out;
}

std::vector<Vector2> SceneNodeExtension::ToGroundVector2(std::span<const Vector3> poses) {
  std::vector<Vector2> out;
  out.reserve(poses.size());
  for (const Vector3& p : poses) out.push_back(ToGroundVector2(p));
  return out;
}

std::vector<Vector3> SceneNodeExtension::ToGroundVector3(std::span<const Vector2> vs, float y) {
  std::vector<Vector3> out;
  out.reserve(vs.size());
  for (const Vector2& v : vs) out.push_back(ToGroundVector3(v, y));
  return out;
}

std::array<Vector3, 4> SceneNodeExtension::ToBounds(const engine::Rect& r) {
  // Corners run round the edge from the minimum one, along z first. A rect at (1, 2) sized 3 by 4
  // gives (1, 0, 2), (1, 0, 6), (4, 0, 6), (4, 0, 2).
  return {Vector3{r.xMin(), 0, r.yMin()}, Vector3{r.xMin(), 0, r.yMax()}, Vector3{r.xMax(), 0, r.yMax()},
          Vector3{r.xMax(), 0, r.yMin()}};
}

float SceneNodeExtension::GetInnerCircleRadius(const engine::Rect& r) {
  // Absolute values keep the radius positive for a rect with negative width or height.
  return std::fmin(std::fabs(r.width), std::fabs(r.height)) / 2;
}

float SceneNodeExtension::GetOutterCircleRadius(const engine::Rect& r) {
  // Half the diagonal: a 6 by 8 rect gives 5.
  return std::sqrt(r.width * r.width + r.height * r.height) / 2;
}

Vector2 SceneNodeExtension::Rotate(Vector2 v, float degrees) {
  float rad = degrees * engine::mathf::kDeg2Rad;
  // The table has steps of about 0.35 degrees and truncates toward zero. One degree is 2.84 steps
  // and uses entry 2, so many small turns added up fall short of one large turn.
  float c = Helper::Cos(rad), s = Helper::Sin(rad);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

}  // namespace foundation
