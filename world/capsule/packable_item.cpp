/*
 * Connects a standing building with the entry a capsule keeps of it: Pack makes a snapshot from
 * the scene object's kind, and the capsule's owner sets its offset afterwards.
 */
#include "world/capsule/packable_item.h"

#include <nlohmann/json.hpp>

#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

const std::string& IUnpackable::DrawAreaTemplate() const {
  // The result is a reference, so the empty fallback has to outlive the call.
  static const std::string none;
  const SceneObjectInfo* info = Info();
  return info ? info->buildAreaTemplate : none;
}

bool PackableItemBase::IsValid() const { return enabled() && node().activeInHierarchy(); }

SceneObjectBase* PackableItem::SceneObject() const {
  // The loaded reference wins over the component on the own node.
  if (SceneObjectBase* so = sceneObject.get()) return so;
  return GetComponent<SceneObjectBase>();
}

std::unique_ptr<IUnpackable> PackableItem::Pack() const {
  SceneObjectBase* so = SceneObject();
  return std::make_unique<PackableItemSnapshot>(so ? so->Info() : nullptr);
}

void PackableItem::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  if (f.contains("sceneObject")) scope.ReadComponentRef(f, "sceneObject", sceneObject);
}

}  // namespace world
