/*
 * Runs two small tips. One shows how many matches remain before team mode opens and removes itself
 * once it can. The other is a trigger area that plays "show" when the local role enters and "hide"
 * when that role leaves or dies, with activeRole_ marking whether the tip is up.
 */
#include "hud/tips/tips_board.h"

#include <nlohmann/json.hpp>

#include "engine/anim/animator.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "engine/ui/graphic.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"

namespace hud {

namespace {
// Null when the collider belongs to no role, or to an entity that is not a match::Role.
match::Role* RoleOf(engine::Collider& c) {
  return dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(&c.node()));
}
}  // namespace

void TeamModeOpenTip::Awake() {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (gs && gs->CanOpenTeamMode()) node().SetActive(false);
}

// Shows 0 when there are no game states to ask.
void TeamModeOpenTip::Start() {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (engine::Text* t = text.get()) t->text = foundation::StringManager::GetString(gs ? gs->MatchCountLeftForTeamMode() : 0);
}

void TeamModeOpenTip::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadComponentRef(f, "text", text); }

match::Role* TipsBoard::activeRole() const { return activeRole_.get(); }

void TipsBoard::Awake() {
  if (!animator.get()) animator = engine::Ref<engine::Animator>(node().GetComponent<engine::Animator>());
}

// Other roles walking in are ignored. A repeated entry replaces the old death subscription instead
// of adding a second.
void TipsBoard::OnTriggerEnter(engine::Collider& other) {
  match::Role* role = RoleOf(other);
  if (!role || !match::RoleExtersion::IsSelf(role)) return;
  activeRole_ = engine::Ref<match::Role>(role);
  if (engine::Animator* a = animator.get()) a->SetTrigger("show");
  if (match::RoleHealth* h = role->health())
    died_ = h->DiedEvent.Subscribe([this](foundation::Entity*, foundation::Entity*) { Hide(); });
}

// Only the role that opened the tip closes it. After a death activeRole_ is already empty, so a
// later exit does not trigger "hide" twice.
void TipsBoard::OnTriggerExit(engine::Collider& other) {
  match::Role* active = activeRole_.get();
  if (active && RoleOf(other) == active) Hide();
}

// Shared end for leaving and dying; forgetting the role here makes the sign ready for the next
// entry.
void TipsBoard::Hide() {
  if (engine::Animator* a = animator.get()) a->SetTrigger("hide");
  died_ = {};
  activeRole_ = {};
}

void TipsBoard::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadComponentRef(f, "animator", animator); }

}  // namespace hud
