#include "world/pickables/pickable_object.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/pool/pool.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map_manager.h"

namespace world {

void PickableObject::OnPick(engine::Node* picker) {
  if (info) {
    foundation::SceneNodeExtension::DoExplosionByTemplate(info->pickedAniTemplate, node().position());
    auto* cm = engine::Provided<foundation::ICameraManager>(&context());
    if (picker && cm && cm->Binder() == picker) foundation::SceneNodeExtension::Play(info->pickedSound, &node());
    // Under its template's name the pool takes in a pickable that the level placed itself.
    if (!info->templateName.empty()) node().SetName(info->templateName);
  }
  context().Service<engine::Pool>().Despawn(&node());
}

void PickableObject::OnDisable() {
  if (MapManager* map = MapManager::Instance(&context())) map->RemovePickableObjectRecord(*this);
}

void PickableObject::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  if (scope.Read(f, "info", path) && !path.empty()) {
    info = scope.context().Service<foundation::ConfigAssets>().Find<PickableObjectInfo>(path);
    if (!info) scope.Error("info", "no pickable kind " + path);
  }
  scope.Read(f, "count", Count);
}

}  // namespace world
