// Type names of cameras and world renderers for data files.
#include "engine/core/loader.h"
#include "engine/render/camera.h"
#include "engine/render/particle_effect.h"
#include "engine/render/renderers.h"

namespace engine {

void RegisterRenderComponents(ComponentRegistry& r) {
  r.Register<Camera>("Camera");
  r.Register<SpriteRenderer>("SpriteRenderer");
  r.Register<ShapeRenderer>("ShapeRenderer");
  r.Register<GridRenderer>("GridRenderer");
  r.Register<LineRenderer>("LineRenderer");
  r.Register<TrailRenderer>("TrailRenderer");
  r.Register<ParticleEffect>("ParticleEffect");
}

}  // namespace engine
