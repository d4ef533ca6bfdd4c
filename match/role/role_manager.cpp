/*
 * Keeps the list of loaded roles and the local role in step with load, death and destruction. A
 * role enters through RoleLoaded, where its death is also subscribed to; death and destruction
 * both call Remove, and whichever comes second finds nothing to erase. Changes are raised first on
 * the manager's own events, then on the shared RoleManagerEvents. The list holds references that
 * read as none once a role is gone, so queries skip empty entries.
 */
#include "match/role/role_manager.h"

#include <algorithm>

#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/net/room_client.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"

namespace match {

RoleManager::RoleManager(engine::Context& ctx) : ctx_(ctx) {
  auto& events = ctx.Service<RoleEvents>();
  loaded_ = events.RoleLoaded.Subscribe([this](Role* r) { OnRoleLoaded(r); });
  destroyed_ = events.RoleDestroyed.Subscribe([this](Role* r) { OnRoleDestroyed(r); });
  KeepSelfSight(ctx);
  engine::Provide<foundation::IRoleManager>(ctx, this);
}

RoleManager::~RoleManager() { engine::Unprovide<foundation::IRoleManager>(ctx_, this); }

Role* RoleManager::Self() const { return self_.get(); }

foundation::IRoleManager::SelfView RoleManager::SelfSight() const {
  Role* r = self_.get();
  if (!r) return {};
  return {r, r->roleNode(), r->roleEntity()};
}

// A view without a role is kept; otherwise it holds only while the role still has the entity that
// was stored with it.
bool RoleManager::KeepsSelfSight(const SelfView& view) const {
  return !view.role || static_cast<const Role*>(view.role)->entity() == view.entity;
}

std::vector<Role*> RoleManager::AllRoles() const {
  std::vector<Role*> out;
  out.reserve(allRoles_.size());
  for (auto& r : allRoles_)
    if (Role* p = r.get()) out.push_back(p);
  return out;
}

int RoleManager::AliveCount() const { return static_cast<int>(AllRoles().size()); }

int RoleManager::PlayerCount() const {
  int n = 0;
  for (auto& r : allRoles_)
    if (Role* p = r.get(); p && !p->IsRobot) ++n;
  return n;
}

void RoleManager::OnRoleLoaded(Role* role) {
  allRoles_.push_back(engine::Ref<Role>(role));
  // A role without health never reports a death, so it leaves the list only through its
  // destruction.
  if (auto* h = role->health())
    h->Died().Subscribe(role, [this, role](foundation::Entity*, foundation::Entity* killer) { OnRoleDied(role, killer); });
  Loaded.Raise(role);
  ctx_.Service<foundation::RoleManagerEvents>().Loaded.Raise(role);
}

void RoleManager::Remove(const Role* role) {
  auto it = std::find_if(allRoles_.begin(), allRoles_.end(), [&](const engine::Ref<Role>& r) { return r.get() == role; });
  if (it != allRoles_.end()) allRoles_.erase(it);
  // Entries of roles destroyed without notice go too.
  allRoles_.erase(std::remove_if(allRoles_.begin(), allRoles_.end(), [](const engine::Ref<Role>& r) { return !r; }),
                  allRoles_.end());
}

// The role leaves the list before the events, so handlers count the survivors only. Self is
// cleared after them, so handlers can still tell that the local role died.
void RoleManager::OnRoleDied(Role* role, foundation::Entity* killer) {
  Remove(role);
  Died.Raise(role, killer);
  ctx_.Service<foundation::RoleManagerEvents>().Died.Raise(role, killer);
  if (role == Self()) MakeSelf(nullptr);
}

void RoleManager::OnRoleDestroyed(Role* role) {
  Remove(role);
  auto* h = role->health();
  // A dead role was already announced by Died, and the local role's end is not a drop.
  if ((h && h->IsDead()) || role == Self()) return;
  // The application closing tears every role down: no player dropped, so no match ends on it.
  if (ctx_.quitRequested()) return;
  ctx_.logger().Info(engine::Format("Role {0} dropped", role->node().name()));
  Dropped.Raise(role);
  ctx_.Service<foundation::RoleManagerEvents>().Dropped.Raise(role);
}

// The old self is announced with false while Self() still returns it; the new one is announced
// with true only after the reference, team and role are set up. Null just clears the reference,
// and selfTeamId_ keeps the last team.
void RoleManager::MakeSelf(Role* role) {
  if (Role* old = Self()) {
    SelfMaked.Raise(old, false);
    ctx_.Service<foundation::RoleManagerEvents>().SelfMaked.Raise(old, false);
  }
  self_ = engine::Ref<Role>(role);
  SelfSightChanged();
  if (!role) return;
  RoleVisibility::WakeForSelf(role->node());
  selfTeamId_ = role->entity() ? role->entity()->TeamId : 0;
  // Reads the current Self() instead of the captured role, so a team change on a former self
  // cannot store that role's team.
  role->TeamIdChanged.Subscribe(role, [this] {
    if (Role* s = Self(); s && s->entity()) selfTeamId_ = s->entity()->TeamId;
  });
  role->MakeSelf();
  SelfMaked.Raise(role, true);
  ctx_.Service<foundation::RoleManagerEvents>().SelfMaked.Raise(role, true);
}

Role* RoleManager::Create(engine::Vector3 position, const RoleInitData& data) {
  auto* gs = foundation::GameStates::Instance(&ctx_);
  std::string tmpl = gs ? gs->GameInfo().playerTemplate : std::string();
  if (tmpl.empty()) tmpl = kDefaultTemplate;
  int userId = gs ? gs->UserId() : 0;
  auto& room = ctx_.Service<engine::room::RoomClient>();
  // Without GameStates the user id is 0, so a record with id 0 counts as the own role.
  bool own = data.id == userId;
  if (!own && !room.isMasterClient()) {
    ctx_.logger().Error(engine::Format("Create role {0} ({1}) failed: only the master client creates other ids' roles",
                                       data.id, data.name));
    return nullptr;
  }
  engine::Node* n = own ? room.Instantiate(tmpl, position, {}, 0, data.Serialize())
                        : room.InstantiateRoomObject(tmpl, position, {}, 0, data.Serialize());
  Role* role = n ? n->GetComponent<Role>() : nullptr;
  if (n && !role) ctx_.logger().Error(engine::Format("Template {0} carries no Role", tmpl));
  if (role && own) MakeSelf(role);
  return role;
}

void RoleManager::Reset() {
  if (Self()) MakeSelf(nullptr);
  auto& room = ctx_.Service<engine::room::RoomClient>();
  // Works on a copy because destroying a role can remove its entry from allRoles_. Only roles this
  // client owns are destroyed, newest first.
  std::vector<Role*> roles = AllRoles();
  for (size_t i = roles.size(); i-- > 0;)
    if (RoleExtersion::IsMine(roles[i])) room.Destroy(&roles[i]->node());
}

Role* RoleManager::RandomRole() const {
  std::vector<Role*> roles = AllRoles();
  if (roles.empty()) return nullptr;
  // Relies on Range leaving out its upper end: three roles give an index from 0 to 2.
  return roles[static_cast<size_t>(ctx_.random().Range(0, static_cast<int>(roles.size())))];
}

// Cycles in load order: with A, B and C, C is followed by A. Null or a role no longer listed
// starts again at the first.
Role* RoleManager::GetNextRole(const Role* current) const {
  std::vector<Role*> roles = AllRoles();
  if (roles.empty()) return nullptr;
  auto it = std::find(roles.begin(), roles.end(), current);
  if (!current || it == roles.end()) return roles.front();
  ++it;
  return it == roles.end() ? roles.front() : *it;
}

// RoleHealth::TakeDamage uses this to turn a spawner's node into a role. Dead roles have left the
// list, so a hit landing after its shooter died finds none.
Role* RoleManager::FindRole(const engine::Node* node) const {
  if (!node) return nullptr;
  for (auto& r : allRoles_)
    if (Role* p = r.get(); p && &p->node() == node) return p;
  return nullptr;
}

// Returns the first living team mate in load order, not the nearest; a role without an entity has
// none.
Role* RoleManager::GetAlly(const Role* role) const {
  if (!role || !role->entity()) return nullptr;
  for (auto& r : allRoles_) {
    Role* p = r.get();
    if (!p || p == role || RoleExtersion::IsDead(p) || !p->entity()) continue;
    if (p->entity()->TeamId == role->entity()->TeamId) return p;
  }
  return nullptr;
}

// The first match in load order wins, whatever its distance. A viewer without a visibility
// component uses a view scale of 1.
Role* RoleManager::GetEnemyInSight(const Role* who) const {
  if (!who) return nullptr;
  float scale = who->visibility() ? who->visibility()->ViewScale() : 1;
  for (auto& r : allRoles_) {
    Role* p = r.get();
    if (!p || RoleExtersion::IsDead(p)) continue;
    if (foundation::EntityExtersion::IsAllyTo(who->entity(), p->entity())) continue;
    if (foundation::SceneNodeExtension::CanSeeUnderTheSameCamera(who, p, scale)) return p;
  }
  return nullptr;
}

void RoleManager::DestroyRole(const std::string& ownerName) {
  for (auto& r : allRoles_)
    if (Role* p = r.get(); p && p->node().name() == ownerName) {
      ctx_.logger().Info(engine::Format("Destroy role {0}", ownerName));
      ctx_.Destroy(&p->node());
      // Leaves the loop at once, since the destruction can change the list being walked.
      return;
    }
}

// The local role is never picked; with no other role, nothing happens.
void RoleManager::DestroyRandomRole() {
  std::vector<Role*> others;
  for (Role* p : AllRoles())
    if (p != Self()) others.push_back(p);
  if (others.empty()) return;
  ctx_.Destroy(&others[static_cast<size_t>(ctx_.random().Range(0, static_cast<int>(others.size())))]->node());
}

}  // namespace match
