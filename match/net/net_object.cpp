/*
 * Looks up a node's entity and room view in Awake, keeping references that are already set, and
 * takes both id and ownership from that view: without a view the id is 0 and the object is not
 * this client's.
 */
#include "match/net/net_object.h"

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "match/net/net_objects_manager.h"

namespace match {

int NetObject::Id() const {
  auto* v = view.get();
  return v ? v->viewId() : 0;
}

bool NetObject::IsMine() const {
  auto* v = view.get();
  return v && v->isMine();
}

void NetObject::OutputIsMine() { context().logger().Info(engine::Format("IsMine = {0}", IsMine())); }

void NetObject::Awake() {
  if (!entity) entity = engine::Ref<foundation::Entity>(node().GetComponent<foundation::Entity>());
  if (!view) view = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
}

void NetObject::OnEnable() { NetObjectsManager::Of(context()).Add(this); }

void NetObject::OnDisable() {
  // With no manager to be found, there is no entry to take out.
  if (auto* m = context().FindService<NetObjectsManager>()) m->Remove(this);
}

}  // namespace match
