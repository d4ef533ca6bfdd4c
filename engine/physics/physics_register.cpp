/*
 * Enters the collider, rigid body and navigation component types in the caller's registry, each
 * under its class name.
 */
#include "engine/core/loader.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/nav_mesh_obstacle.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"

namespace engine {

void RegisterPhysicsAndNavigationComponents(ComponentRegistry& registry) {
  // The base Collider has no entry: its constructor is protected, so only the concrete shapes can
  // be created.
  registry.Register<SphereCollider>("SphereCollider");
  registry.Register<BoxCollider>("BoxCollider");
  registry.Register<CapsuleCollider>("CapsuleCollider");
  registry.Register<Rigidbody>("Rigidbody");
  registry.Register<NavMeshAgent>("NavMeshAgent");
  registry.Register<NavMeshObstacle>("NavMeshObstacle");
}

}  // namespace engine
