/*
 * Creates a role's dropped items through the map manager and chooses where they land. Drop checks
 * that dropping is allowed and that this client is responsible, then GetDropPositon picks the
 * spot. The last spot and angle are kept between calls, so the result depends on earlier drops.
 */
#include "world/pickables/item_dropper.h"

#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/net/room_client.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map_manager.h"

namespace world {

void ItemDropper::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "avoidMask", avoidMask);
  scope.Read(f, "noDrop", noDrop);
}

void ItemDropper::Awake() {
  if (!view) view = engine::Ref<engine::room::RoomView>(GetComponent<engine::room::RoomView>());
}

void ItemDropper::Drop(const PickableObjectInfo* info, int count, bool unpickable) {
  if (!info || count <= 0 || noDrop) return;
  engine::room::RoomView* v = view.get();
  auto* room = context().FindService<engine::room::RoomClient>();
  // Offline (no room player) the role is this client's.
  const bool mine = v ? (v->isMine() || !room || !room->localPlayer()) : (!room || !room->localPlayer());
  if (!mine) return;
  MapManager* map = MapManager::Instance(&context());
  if (!map) return;
  // GetDropPositon advances the ring, so it is called only once the drop is certain; a refused
  // drop uses up no angle.
  map->GenPickableObject(*info, GetDropPositon(unpickable), count);
}

engine::Vector3 ItemDropper::GetDropPositon(bool unpickable) {
  engine::Vector3 ground = node().position();
  ground.y = 0;
  // Successive drops from one spot use 180, 240, 300, 360, 420 and 480 degrees, and the seventh,
  // 540, points behind the role again. Moving restarts at 180.
  float angle = 180;
  // A role that never dropped has no last spot (a first drop at the origin lands behind it too).
  if (hasDropped_ && ground == lastDropPosition) angle = lastDropYDegree + 60;
  hasDropped_ = true;
  lastDropYDegree = angle;
  lastDropPosition = ground;
  engine::Vector3 forward = node().forward();
  forward.y = 0;
  const engine::Vector3 offset = engine::Quaternion::Euler(0, angle, 0) * (forward * (unpickable ? kUnpickableDistance : kPickableDistance));
  const engine::Vector3 origin = ground + offset;
  MapManager* map = MapManager::Instance(&context());
  return map ? map->GetDropPositon(origin, avoidMask) : origin;
}

}  // namespace world
