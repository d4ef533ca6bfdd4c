/*
 * Gives scene nodes small automatic behaviours and registers them, together with Entity, under the
 * names given here. Load takes the fields from JSON, and the lifecycle methods then act on them,
 * so Load has to come first. Node paths go through the LoadScope into references that are looked
 * at only when Awake or Start runs.
 */
#include "foundation/helpers/components.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/render/particle_effect.h"
#include "foundation/entity/entity.h"

namespace foundation {

void KeepOnGround::Update() {
  engine::Vector3 p = node().position();
  if (p.y != y) node().SetPosition({p.x, y, p.z});
}

void KeepOnGround::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.Read(f, "y", y); }

void DestroyWhileParticleFinish::Start() {
  // An effect already set wins, then the one on the referenced node; the search through the
  // children runs also when that node has no effect.
  if (!ps && psNode_) ps = psNode_->GetComponent<engine::ParticleEffect>();
  if (!ps) ps = node().GetComponentInChildren<engine::ParticleEffect>(true);
  if (!ps) {
    engine::log::WarningF("DestroyWhileParticleFinish on {0} has no particle effect", node().name());
    return;
  }
  context().Destroy(&node(), ps->duration);
}

void DestroyWhileParticleFinish::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "ps", psNode_);
}

void EnableObjectsWhenAwake::Awake() {
  for (auto& o : objects)
    if (engine::Node* n = o.get()) n->SetActive(true);
}

void EnableObjectsWhenAwake::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "descs", descs);
  auto it = f.find("objects");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("objects", "expected an array of node paths");
    return;
  }
  objects.clear();
  // The vector gets its final size before the loop, so later growth cannot move an element whose
  // reference was passed to ReadNodeRef.
  objects.resize(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    // ReadNodeRef looks a path up by key, so each array element is wrapped in a one-field object.
    nlohmann::json one = {{"v", (*it)[i]}};
    scope.ReadNodeRef(one, "v", objects[i]);
  }
}

void RegisterEntityComponents(engine::ComponentRegistry& registry) {
  registry.Register<Entity>("Entity");
  registry.Register<KeepOnGround>("KeepOnGround");
  registry.Register<DestroyWhileParticleFinish>("DestroyWhileParticleFinish");
  registry.Register<EnableObjectsWhenAwake>("EnableObjectsWhenAwake");
}

}  // namespace foundation
