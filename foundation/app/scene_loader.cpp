/*
 * Loads the configured scene additively when the component wakes; an empty name is logged with the
 * node's name and loads nothing.
 */
#include "foundation/app/scene_loader.h"

#include "engine/core/context.h"

namespace foundation {

void SceneLoader::Load(const engine::Json& fields, engine::LoadScope& scope) { scope.Read(fields, "scene", scene); }

void SceneLoader::Awake() {
  if (scene.empty()) {
    engine::log::ErrorF("SceneLoader on {0} names no scene", node().name());
    return;
  }
  context().scenes().LoadScene(scene, engine::LoadSceneMode::Additive);
}

}  // namespace foundation
