#pragma once
// Operations on scene nodes and components: entity and role lookups, layers, ownership, ground
// vectors and rectangles, effects, the cast direction and the age of a room message.
//
// Nodes and components are taken as raw pointers that the caller read from a weak reference
// (engine::Ref<T>::get()), so a destroyed object arrives as none.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_types.h"

namespace engine {
class Context;
namespace room {
struct MessageInfo;
}
}  // namespace engine

namespace foundation {

class IRole;

// The layer numbers of "Role", "Bullet" and "Grass", looked up once per context.
struct SceneNodeLayers {
  explicit SceneNodeLayers(engine::Context& ctx);
  int roleLayer;
  int bulletLayer;
  int grassLayer;
};

struct SceneNodeExtension {
  // Entity lookups.
  static Entity* GetEntity(const engine::Node* obj) { return EntityManager::Find(obj); }
  static Entity* GetEntity(const engine::Component* c) { return c ? EntityManager::Find(&c->node()) : nullptr; }
  static IRole* GetRole(const engine::Node* obj);
  static bool IsSelf(const engine::Node* obj);
  static bool IsRole(const engine::Node* obj);
  static Entity* RootParentEntity(const engine::Node* obj);
  static engine::Node* RootParent(const engine::Node* obj);
  static bool IsInMask(const engine::Node* obj, int layerMask);
  static bool IsInMask(const engine::Component* c, int layerMask, int attrMask);
  // Both are within the match camera's view box around each other (viewScale wide, 1 high);
  // false when either is none or there is no match camera.
  static bool CanSeeUnderTheSameCamera(const engine::Component* a, const engine::Component* b, float viewScale);

  // Existence: none, being destroyed, or not active in the scene hierarchy.
  static bool IsDestroyed(const engine::Component* c);
  static bool IsDestroyed(const engine::Node* obj);
  static bool IsNotDestroyed(const engine::Component* c) { return !IsDestroyed(c); }
  static bool IsNotDestroyed(const engine::Node* obj) { return !IsDestroyed(obj); }

  // Ownership and identity in the room.
  static bool IsMine(const engine::Node* obj);
  static int ViewId(const engine::Node* obj);

  static bool IsGrass(const engine::Node* obj);
  static bool IsBullet(const engine::Node* obj);
  // The node's damage receiver reports dead; false without one.
  static bool IsDead(const engine::Node* obj);
  static bool IsAlive(const engine::Node* obj) { return !IsDead(obj); }

  // The capsule manager of the live role on `obj` (a sibling component of the role), or none.
  template <class TCapsuleManager>
  static TCapsuleManager* GetCapsuleManager(const engine::Node* obj);

  // The node's skill caster's cast direction; the zero vector (logged) without one.
  static engine::Vector3 CastDir(const engine::Node* obj);
  static engine::Vector3 GetDefaultCastDir(const engine::Node* obj);
  static int GetLayerMask(const engine::Node* obj);

  // Mask texts: the names of the values sharing a bit with mask, ascending, joined with ",".
  template <class T>
  static std::string ToString(int mask);
  static std::string ToAttrMaskString(int mask) { return ToString<AttrMaskEnum>(mask); }
  static std::string ToMapMaskString(int mask) { return ToString<MapMaskEnum>(mask); }
  static std::string ToArrayString(std::span<const int> array);

  // Ground vectors: the ground plane is x-z.
  static engine::Vector2 ToGroundVector2(engine::Vector3 pos) { return {pos.x, pos.z}; }
  static std::vector<engine::Vector2> ToGroundVector2(std::span<const engine::Vector3> poses);
  static engine::Vector3 ToGround(engine::Vector3 pos) { return {pos.x, 0, pos.z}; }
  static engine::Vector3 ToGroundVector3(engine::Vector2 v, float y) { return {v.x, y, v.y}; }
  static std::vector<engine::Vector3> ToGroundVector3(std::span<const engine::Vector2> vs, float y);

  // Ground rects: x is world x, y is world z.
  static engine::Rect ToRect(engine::Vector3 center, float width, float height) {
    return {center.x - width / 2, center.z - height / 2, width, height};
  }
  static std::array<engine::Vector3, 4> ToBounds(const engine::Rect& rect);
  static float GetInnerCircleRadius(const engine::Rect& rect);
  static float GetOutterCircleRadius(const engine::Rect& rect);
  // r1 holds both corners of r2 by the point-in-rect test (max edges excluded).
  static bool Contains(const engine::Rect& r1, const engine::Rect& r2) {
    return r1.Contains(r2.min()) && r1.Contains(r2.max());
  }
  // Counter-clockwise by degrees, with the table sine and cosine.
  static engine::Vector2 Rotate(engine::Vector2 v, float degrees);

  // Plays a pooled explosion effect (a template of the object pool) at a point in or near the
  // match camera's view; nothing for no template, a point more than a tenth of the view outside
  // it, or no match camera. The effect keeps the template's own rotation (the rotation form
  // ignores its argument).
  static void DoExplosionByTemplate(std::string_view effectTemplate, engine::Vector3 position);
  static void DoExplosionByTemplate(std::string_view effectTemplate, engine::Vector3 position,
                                    engine::Quaternion rotation) {
    (void)rotation;
    DoExplosionByTemplate(effectTemplate, position);
  }

  // Plays an audio event once: without a binder at the origin, with one attached to the binder's
  // node (it follows the node and plays to its end). Nothing while the client is quitting or has
  // no context, while sound is muted in the settings, or for an empty path.
  static void Play(std::string_view sound, engine::Node* binder);
  // Stops every live instance of the event, letting each fade out; nothing when none lives.
  static void Stop(std::string_view sound);

  // The age of a received room message in seconds: the room's server time now less its send
  // time; 0 when the connection gives no server times.
  static float RoundTripTime(const engine::room::MessageInfo& info);
};

// ComponentExternsion.IsSelf: the component exists and its node is the local role's.
struct ComponentExternsion {
  static bool IsSelf(const engine::Component* c) { return c && SceneNodeExtension::IsSelf(&c->node()); }
};

template <class T>
std::string SceneNodeExtension::ToString(int mask) {
  std::string out;
  for (const FlagName& n : FlagNames<T>::Get()) {
    if ((mask & n.value) == 0) continue;
    if (!out.empty()) out += ',';
    out += n.name;
  }
  return out;
}

}  // namespace foundation

#include "foundation/contracts/role_services.h"

namespace foundation {
template <class TCapsuleManager>
TCapsuleManager* SceneNodeExtension::GetCapsuleManager(const engine::Node* obj) {
  engine::Node* n = RoleNode(GetRole(obj));
  return n ? n->template GetComponent<TCapsuleManager>() : nullptr;
}
}  // namespace foundation
