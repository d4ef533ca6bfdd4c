/*
 * Keeps two maps, id to object and object to the id it was added under, and answers lookups both
 * ways from them. The node, entity and role lookups start from Get; the GetId overloads reduce
 * their argument to a NetObject and read the second map.
 */
#include "match/net/net_objects_manager.h"

#include "engine/net/room_client.h"
#include "foundation/entity/entity.h"
#include "match/net/net_object.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"

namespace match {

NetObjectsManager::NetObjectsManager(engine::Context& ctx) : ctx_(ctx) {
  engine::Provide<foundation::INetObjectsManager>(ctx, this);
}

NetObjectsManager::~NetObjectsManager() { engine::Unprovide<foundation::INetObjectsManager>(ctx_, this); }

void NetObjectsManager::Add(NetObject* obj) {
  if (!obj) return;
  int id = obj->Id();
  objectMap_[id] = engine::Ref<NetObject>(obj);
  netObjIdMap_[obj] = id;
}

void NetObjectsManager::Remove(NetObject* obj) {
  if (!obj) return;
  auto own = netObjIdMap_.find(obj);
  // The id recorded by Add goes before the current one, so an object whose view id has changed
  // since is still found under its old key.
  int id = own != netObjIdMap_.end() ? own->second : obj->Id();
  auto it = objectMap_.find(id);
  // If A and then B were added with id 5, the entry holds B: removing A leaves it and drops A's
  // netObjIdMap_ entry alone. An entry whose reference has gone empty is erased as well.
  if (it != objectMap_.end() && (it->second.get() == obj || !it->second)) objectMap_.erase(it);
  if (own != netObjIdMap_.end()) netObjIdMap_.erase(own);
}

bool NetObjectsManager::IsMaster() const {
  auto* room = ctx_.FindService<engine::room::RoomClient>();
  return room && room->isMasterClient();
}

NetObject* NetObjectsManager::Get(int id) const {
  if (id == InvalidId) return nullptr;
  auto it = objectMap_.find(id);
  return it == objectMap_.end() ? nullptr : it->second.get();
}

engine::Node* NetObjectsManager::GetObj(int id) const {
  NetObject* o = Get(id);
  return o ? &o->node() : nullptr;
}

foundation::Entity* NetObjectsManager::GetEntity(int id) const {
  NetObject* o = Get(id);
  return o ? o->entity.get() : nullptr;
}

// An unknown id reaches FindRole as a null node.
Role* NetObjectsManager::GetRole(int id) const { return RoleManager::Of(ctx_).FindRole(GetObj(id)); }

int NetObjectsManager::GetId(const NetObject* obj) const {
  if (!obj) return InvalidId;
  auto it = netObjIdMap_.find(obj);
  return it == netObjIdMap_.end() ? 0 : it->second;
}

int NetObjectsManager::GetId(const engine::Node* node) const {
  if (!node) return InvalidId;
  return GetId(node->GetComponent<NetObject>());
}

int NetObjectsManager::GetId(const foundation::Entity* entity) const {
  if (!entity) return InvalidId;
  return GetId(static_cast<const NetObject*>(dynamic_cast<const NetObject*>(entity->NetObject())));
}

int NetObjectsManager::GetId(const Role* role) const {
  if (!role) return InvalidId;
  return GetId(role->netObj());
}

}  // namespace match
