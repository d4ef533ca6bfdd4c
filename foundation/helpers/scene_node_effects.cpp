// Scene-node helpers on the object pool and the match camera.
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/pool/pool.h"
#include "engine/render/camera.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/contracts/explosion.h"
#include "foundation/helpers/scene_node_extension.h"

namespace foundation {

void SceneNodeExtension::DoExplosionByTemplate(std::string_view effectTemplate, engine::Vector3 position) {
  if (effectTemplate.empty()) return;
  engine::Context* ctx = engine::Context::Current();
  auto* cm = ctx ? engine::Provided<ICameraManager>(ctx) : nullptr;
  engine::Camera* cam = cm ? cm->bindCamera() : nullptr;
  if (!cam) return;
  // Effects more than a tenth of the screen outside the view are not played.
  engine::Vector3 vp = cam->WorldToViewportPoint(position);
  if (vp.x < -0.1f || vp.x > 1.1f || vp.y < -0.1f || vp.y > 1.1f) return;
  auto& pool = ctx->Service<engine::Pool>();
  engine::Node* n = pool.Spawn(effectTemplate, position, pool.TemplateRotation(effectTemplate));
  if (!n) return;
  if (auto* e = n->GetComponent<IExplosion>())
    e->Play("");
  else
    engine::log::WarningF("Effect {0} has no explosion to play", effectTemplate);
}

}  // namespace foundation
