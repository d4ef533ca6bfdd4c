/*
 * Turns each reported role death into a line under the list's node. Start subscribes to the role
 * manager's Died event; OnDied instantiates the template, fills its KillTipItem from the dead
 * role's health record and schedules the line's removal. The item's setters skip widgets that are
 * not set, so a template may leave some out.
 */
#include "hud/feed/kill_tip_list.h"

#include <nlohmann/json.hpp>

#include "combat/weapon/weapon_info.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/ui/graphic.h"
#include "foundation/contracts/match.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"

namespace hud {

void KillTipItem::SetKillName(const std::string& s) {
  if (auto* t = killerText.get()) t->text = s;
}
void KillTipItem::SetDeadName(const std::string& s) {
  if (auto* t = deadText.get()) t->text = s;
}
void KillTipItem::SetMethodSprite(const std::string& s) {
  if (auto* i = methodImage.get()) i->sprite = s;
}
void KillTipItem::SetQualityColor(engine::Color c) {
  if (auto* i = weaponQualityImage.get()) i->color = c;
}
void KillTipItem::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "killerText", killerText);
  scope.ReadComponentRef(f, "deadText", deadText);
  scope.ReadComponentRef(f, "methodImage", methodImage);
  scope.ReadComponentRef(f, "weaponQualityImage", weaponQualityImage);
}

void KillTipList::Awake() {
  // The index runs forward over the children, which relies on Destroy not taking them out of the
  // child list at once.
  for (size_t i = 0; i < node().childCount(); ++i) context().Destroy(node().child(i));
}

void KillTipList::Start() {
  // The scoped connection ends with the list, so the captured this is not called after it is gone.
  died_ = match::RoleManager::Of(context()).Died.Subscribe(
      [this](match::Role* r, foundation::Entity* k) { OnDied(r, k); });
}

// The event's second argument is ignored; the killer's name and weapon come from the victim's
// RoleHealth.
void KillTipList::OnDied(match::Role* role, foundation::Entity*) {
  foundation::IGameManager* gm = engine::Provided<foundation::IGameManager>(&context());
  // Deaths before the match has started are dropped, not kept for later.
  if (!gm || !gm->IsStart() || !role || killTipTemplate.empty()) return;
  engine::Node* n = context().Instantiate(killTipTemplate, {}, {}, &node());
  KillTipItem* item = n ? n->GetComponent<KillTipItem>() : nullptr;
  if (!item) return;
  const match::RoleHealth* h = role->health();
  item->SetKillName(h ? h->KillerName() : std::string());
  item->SetDeadName(role->node().name());
  const combat::WeaponInfo* w = h ? h->KillWeapon() : nullptr;
  item->SetMethodSprite(w ? w->icon : unknownMethodSprite);
  // Without a weapon the template's own colour stays, beside the unknownMethodSprite.
  if (w) item->SetQualityColor(w->QualityColor());
  // Each line has its own timer, so several deaths close together all stay visible; nothing limits
  // their number.
  context().Destroy(n, itemKeepTime);
}

void KillTipList::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "killTipTemplate", killTipTemplate);
  scope.Read(f, "unknownMethodSprite", unknownMethodSprite);
  scope.Read(f, "itemKeepTime", itemKeepTime);
}

}  // namespace hud
