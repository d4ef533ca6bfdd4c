/*
 * Supplies small components and managers whose public fields a test sets and whose interface
 * methods hand those fields back, so entity rules can run without the real modules. MakeEntity
 * builds a node, adds the parts picked in a Parts value and puts the Entity on last. Roles and
 * CameraManager are handed to a context through Provide, as its role manager and its match camera.
 * The fakes carry almost no logic: a change in state, such as a death, has to be set by the test
 * itself.
 */
#pragma once
// Stand-ins for the later modules' components and registries that the entity rules call.
#include <vector>

#include "engine/core/context.h"
#include "engine/render/camera.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/contracts/role_services.h"
#include "foundation/entity/entity.h"

namespace fakes {

using foundation::Entity;

// The name tells contexts apart when a test runs two at once.
inline engine::Context::Options Quiet(const char* name = "t") {
  engine::Context::Options o;
  o.name = name;
  o.consoleLog = false;
  return o;
}

class Visibility : public engine::Component, public foundation::IVisibility {
 public:
  bool ignoreInvisible = false, visible = true, inGrass = false, mapSight = false;
  float viewScale = 1, grassSightRange = 3;
  bool IsIgnoreInVisible() const override { return ignoreInvisible; }
  bool IsVisible() const override { return visible; }
  bool IsInGrass() const override { return inGrass; }
  bool IsMapSight() const override { return mapSight; }
  float ViewScale() const override { return viewScale; }
  float GrassSightRange() const override { return grassSightRange; }
};

class Damageable : public engine::Component, public foundation::IDamageable {
 public:
  float toRole = 10, toBuilding = 3;
  float DamageToRole() const override { return toRole; }
  float DamageToBuilding() const override { return toBuilding; }
};

class Receiver : public engine::Component, public foundation::IBeDamageable {
 public:
  foundation::DamageType type = foundation::DamageType::Role;
  bool dead = false, unharmed = false, undead = false;
  // Hits are recorded in order and change nothing else: TakeDamage neither sets dead nor raises
  // died, and Killer stays null.
  std::vector<std::pair<Entity*, float>> hits;
  DiedHandler died;
  DiedHandler& Died() override { return died; }
  foundation::DamageType DamageType() const override { return type; }
  void TakeDamage(Entity* from, float damage) override { hits.emplace_back(from, damage); }
  bool IsDead() const override { return dead; }
  bool IsUnharmed() const override { return unharmed; }
  void SetIsUnharmed(bool on) override { unharmed = on; }
  bool IsUndead() const override { return undead; }
  void SetIsUndead(bool on) override { undead = on; }
  Entity* Killer() const override { return nullptr; }
};

class NetObject : public engine::Component, public foundation::INetObject {
 public:
  bool mine = false;
  int id = 0;
  int Id() const override { return id; }
  bool IsMine() const override { return mine; }
};

class Role : public engine::Component, public foundation::IRole {
 public:
  bool alive = true;
  bool IsAlive() const override { return alive; }
  foundation::IWeaponManager* weaponManager() const override { return nullptr; }
  foundation::IInventoryManager* inventoryManager() const override { return nullptr; }
};

// RoleManager: the local role and the live roles.
class Roles : public foundation::IRoleManager {
 public:
  // The context receives a plain pointer to this object, so the test has to keep it alive for as
  // long as the context may use it.
  explicit Roles(engine::Context& ctx) { engine::Provide<foundation::IRoleManager>(ctx, this); }
  engine::Ref<Role> self;
  int selfTeamId = 0;
  std::vector<engine::Ref<Role>> all;
  foundation::IRole* Self() const override { return self.get(); }
  int SelfTeamId() const override { return selfTeamId; }
  foundation::IRole* FindRole(const engine::Node* node) const override {
    // A Ref may be empty, for instance once its role is destroyed, so it is tested before its node
    // is read.
    for (auto& r : all)
      if (r && &r->node() == node) return r.get();
    return nullptr;
  }
};

// The match camera: an orthographic camera looking down at the ground, tilted by `tiltDeg`.
class CameraManager : public engine::Component, public foundation::ICameraManager {
 public:
  engine::Ref<engine::Camera> camera;
  engine::Ref<engine::Node> binder;
  engine::Node* Binder() const override { return binder.get(); }
  void Bind(engine::Vector3) override {}
  engine::Camera* bindCamera() const override { return camera.get(); }
  // The stretch of ground the view covers: the full view height divided by the sine of the tilt.
  // With a half height of 5 that is 10 at 90 degrees and 20 at 30 degrees. The tilt must be above
  // 0, and without a camera the result is 0.
  float Height() const override { return camera ? 2 * camera->orthographicSize / std::sin(tilt * engine::mathf::kDeg2Rad) : 0; }
  void Shake(float, float, float) override {}
  float tilt = 90;

  // A camera at `pos` pitched down by `tiltDeg` about x, with an orthographic half height.
  static CameraManager& Make(engine::Context& ctx, engine::Vector3 pos, float tiltDeg, float orthoSize) {
    engine::Node* n = ctx.CreateNode("MatchCamera");
    n->SetPosition(pos);
    n->SetRotation(engine::Quaternion::Euler(tiltDeg, 0, 0));
    auto& cam = n->AddComponent<engine::Camera>();
    cam.orthographic = true;
    cam.orthographicSize = orthoSize;
    auto& cm = n->AddComponent<CameraManager>();
    cm.camera = &cam;
    // Height reads this field and not the node's rotation, so both must be given the same angle.
    cm.tilt = tiltDeg;
    engine::Provide<foundation::ICameraManager>(ctx, &cm, &cm);
    return cm;
  }
};

// A node with the given parts; the entity is added last so that it finds them when it wakes.
struct Parts {
  // Everything is off unless named. Designated initializers, as in {.visibility = true, .net =
  // true}, must follow the order of declaration.
  bool visibility = false, damageable = false, receiver = false, net = false, role = false;
};
inline Entity& MakeEntity(engine::Context& ctx, const char* name, int team, Parts p = {}, engine::Vector3 pos = {}) {
  engine::Node* n = ctx.CreateNode(name);
  n->SetPosition(pos);
  if (p.visibility) n->AddComponent<Visibility>();
  if (p.damageable) n->AddComponent<Damageable>();
  if (p.receiver) n->AddComponent<Receiver>();
  if (p.net) n->AddComponent<NetObject>();
  if (p.role) {
    n->AddComponent<Role>();
    // The layer comes with the role part only, and the context must know a layer named "Role".
    n->SetLayer(ctx.layers().NameToLayer("Role"));
  }
  auto& e = n->AddComponent<Entity>();
  e.TeamId = team;
  // Writing the root spawner copies its team. As the entity is its own root here, it copies its
  // own value and TeamId stays as given.
  e.SetRootSpawner(&e);
  return e;
}

}  // namespace fakes
