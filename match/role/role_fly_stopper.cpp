/*
 * Ends the role's flight early on a trigger or collision contact, provided the flight is marked
 * stoppable and the touched node passes the layer and obstacle tests.
 */
#include "match/role/role_fly_stopper.h"

#include "engine/core/node.h"
#include "engine/nav/nav_mesh_obstacle.h"
#include "engine/physics/collider.h"
#include "foundation/helpers/helper.h"
#include "match/role/role.h"
#include "match/role/role_movement.h"

namespace match {

void RoleFlyStopper::Awake() {
  if (!movement) movement = engine::Ref<RoleMovement>(node().GetComponent<RoleMovement>());
}

void RoleFlyStopper::OnTriggerEnter(engine::Collider& other) { OnContact(other); }

void RoleFlyStopper::OnCollisionEnter(engine::Collision& c) {
  if (c.collider) OnContact(*c.collider);
}

void RoleFlyStopper::OnContact(engine::Collider& other) {
  RoleMovement* m = movement.get();
  if (!m || !m->IsFlying() || !m->IsFlyCanBeStopped) return;
  // The config is looked up at the first contact during a stoppable flight, then kept. While the
  // role has none, the contact is ignored and the next one looks again.
  if (!config)
    if (auto* r = node().GetComponent<Role>()) config = r->config();
  if (!config) return;
  const engine::Node& n = other.node();
  if (!foundation::Helper::LayerMaskContains(config->flyStopMask, n.layer())) return;
  if (!n.GetComponent<engine::NavMeshObstacle>()) return;
  m->StopFly();
}

}  // namespace match
