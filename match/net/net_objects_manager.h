#pragma once
// The client's two-way map between view ids and network objects, with lookups of objects,
// entities and roles by id. One per client (a context service), installed for foundation's rules.
#include <unordered_map>

#include "engine/core/context.h"
#include "engine/core/object.h"
#include "foundation/contracts/role_services.h"

namespace foundation {
class Entity;
}

namespace match {

class NetObject;
class Role;

class NetObjectsManager : public foundation::INetObjectsManager {
 public:
  static constexpr int InvalidId = -1;

  explicit NetObjectsManager(engine::Context& ctx);
  ~NetObjectsManager() override;
  static NetObjectsManager& Of(engine::Context& ctx) { return ctx.Service<NetObjectsManager>(); }

  // A later object of the same id takes the id over.
  void Add(NetObject* obj);
  // Removes obj's own entries: an id now held by a later object stays with it.
  void Remove(NetObject* obj);
  bool IsMaster() const;
  NetObject* Get(int id) const;
  engine::Node* GetObj(int id) const;
  foundation::Entity* GetEntity(int id) const;
  // The live role on that object's node; none for a dead or unknown one.
  Role* GetRole(int id) const;
  // -1 for none; the registered view id; 0 when not registered.
  int GetId(const NetObject* obj) const;
  int GetId(const engine::Node* node) const override;
  int GetId(const foundation::Entity* entity) const;
  int GetId(const Role* role) const;
  size_t Count() const { return objectMap_.size(); }

 private:
  engine::Context& ctx_;
  std::unordered_map<int, engine::Ref<NetObject>> objectMap_;
  std::unordered_map<const NetObject*, int> netObjIdMap_;
};

}  // namespace match
