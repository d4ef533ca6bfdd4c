#pragma once
// The registry of live roles and the local role ("self"), one per client (a context service):
// roles enter when they load and leave when they die or their node goes. It creates roles
// through the room service and raises SelfMaked, Died, Dropped and Loaded, both here (typed) and
// on foundation's RoleManagerEvents.
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "foundation/contracts/match.h"
#include "match/role/role.h"
#include "match/role/role_init_data.h"

namespace match {

class Role;

class RoleManager : public foundation::IRoleManager {
 public:
  // The default role template when no match config names one.
  static constexpr const char* kDefaultTemplate = "Role";

  explicit RoleManager(engine::Context& ctx);
  ~RoleManager() override;
  static RoleManager& Of(engine::Context& ctx) { return ctx.Service<RoleManager>(); }
  static RoleManager& Current() { return Of(engine::Context::Require()); }

  engine::Event<Role*, bool> SelfMaked;
  engine::Event<Role*, foundation::Entity*> Died;
  engine::Event<Role*> Dropped;
  engine::Event<Role*> Loaded;

  Role* Self() const override;
  SelfView SelfSight() const override;
  int SelfTeamId() const override { return selfTeamId_; }
  // The live roles in load order (a role destroyed this frame reads as none until it leaves).
  std::vector<Role*> AllRoles() const;
  int AliveCount() const;
  int PlayerCount() const;

  // The own role (data.id is the stored user id) is owned by this client and made self; any
  // other id is a master-owned room object, so only the master gets one (others: none, logged).
  Role* Create(engine::Vector3 position, const RoleInitData& data);
  void MakeSelf(Role* role);
  void Reset();
  Role* RandomRole() const;
  Role* GetNextRole(const Role* current) const;
  Role* FindRole(const engine::Node* node) const override;
  Role* GetAlly(const Role* role) const;
  Role* GetEnemyInSight(const Role* who) const;
  void DestroyRole(const std::string& ownerName);
  void DestroyRandomRole();

 protected:
  // The local role's own entity handle, once live, stays its entity until destroyed.
  bool KeepsSelfSight(const SelfView& view) const override;

 private:
  void OnRoleLoaded(Role* role);
  void OnRoleDied(Role* role, foundation::Entity* killer);
  void OnRoleDestroyed(Role* role);
  void Remove(const Role* role);

  engine::Context& ctx_;
  std::vector<engine::Ref<Role>> allRoles_;
  engine::Ref<Role> self_;
  int selfTeamId_ = 0;
  engine::ScopedConnection loaded_, destroyed_;
};

}  // namespace match
