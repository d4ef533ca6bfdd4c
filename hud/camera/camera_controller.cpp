/*
 * Decides whom the match camera watches. BindCamera points the CameraManager at a node and
 * remembers its role in selfRole_, from which Update takes the zoom. When that role dies or is
 * dropped, OnRoleGone starts the Spectate routine, which waits and then binds the camera to
 * another role.
 */
#include "hud/camera/camera_controller.h"

#include <nlohmann/json.hpp>

#include "engine/core/loader.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "hud/camera/camera_manager.h"
#include "match/role/role.h"
#include "match/role/role_attr.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"

namespace hud {

match::Role* CameraController::selfRole() const { return selfRole_.get(); }

// The base call registers with the LocalRoleController; without it this object would never be
// handed the local role.
void CameraController::Awake() {
  LocalRoleBindable::Awake();
  auto& rm = match::RoleManager::Of(context());
  died_ = rm.Died.Subscribe([this](match::Role* r, foundation::Entity* k) { OnRoleGone(r, k); });
  dropped_ = rm.Dropped.Subscribe([this](match::Role* r) { OnRoleGone(r, nullptr); });
}

void CameraController::OnDestroy() {
  died_.Disconnect();
  dropped_.Disconnect();
  LocalRoleBindable::OnDestroy();
}

// A null obj is passed on to the manager but leaves selfRole_ alone, so BindToNextRole can still
// continue from the last watched role. A node without a Role empties it.
void CameraController::BindCamera(engine::Node* obj, bool isInstant) {
  if (CameraManager* cm = CameraManager::Instance()) cm->Bind(obj, isInstant);
  if (obj) selfRole_ = engine::Ref<match::Role>(obj->GetComponent<match::Role>());
}

void CameraController::BindToNextRole() {
  match::Role* next = match::RoleManager::Of(context()).GetNextRole(selfRole_.get());
  BindCamera(next ? &next->node() : nullptr, false);
}

// Polled, so a change of view scale or of watched role reaches the camera without a subscription;
// the target is set only when it differs.
void CameraController::Update() {
  match::Role* r = selfRole_.get();
  CameraManager* cm = CameraManager::Instance();
  if (!r || !cm || !r->attr()) return;
  float v = r->attr()->ViewScale().Value();
  if (cm->TargetScale() != v) cm->SetTargetScale(v);
}

void CameraController::OnRoleGone(match::Role* role, foundation::Entity* killer) {
  // The events cover every role, so those other than the watched one are ignored, as is everything
  // while this node is inactive.
  if (!node().activeInHierarchy() || !role || role != selfRole_.get()) return;
  // The id is taken now: the fallen role's node is gone before the wait ends.
  StartRoutine(Spectate(engine::Ref<foundation::Entity>(killer), role->Id));
}

// Tries three candidates in order: a living teammate, the killer, then a random role. The killer
// is held by Ref because it may disappear during the wait, in which case get() gives null and that
// step is skipped.
engine::Routine CameraController::Spectate(engine::Ref<foundation::Entity> killer, int fallenId) {
  co_await engine::WaitSeconds(cameraKeepTimeWhenDead);
  // Only the first other player of the local team is tried, even when an enemy was watched.
  if (match::TeamManager* tm = match::TeamManager::Instance(&context())) {
    for (auto& t : tm->teams) {
      if (!t->IsSelf()) continue;
      match::Player* other = t->GetOther(fallenId);
      match::Role* r = other ? other->CurrentRole() : nullptr;
      if (r && match::RoleExtersion::IsAlive(r)) {
        BindCamera(&r->node(), false);
        co_return;
      }
      // The local team has been found and offers nobody alive, so the remaining teams aren't
      // searched.
      break;
    }
  }
  foundation::Entity* k = killer.get();
  // A death can come from something that isn't a role, or from a role that has died since; both
  // fall through to the random choice.
  if (k && foundation::EntityExtersion::IsRole(k) && foundation::EntityExtersion::IsAlive(k)) {
    BindCamera(&k->node(), false);
    co_return;
  }
  match::Role* any = match::RoleManager::Of(context()).RandomRole();
  // With no role left, null is bound and selfRole_ keeps its last value.
  BindCamera(any ? &any->node() : nullptr, false);
}

void CameraController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "cameraKeepTimeWhenDead", cameraKeepTimeWhenDead);
}

}  // namespace hud
