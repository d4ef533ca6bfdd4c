/*
 * Drives four small controls: a charge-up bar, the highlight of the selected weapon's slot, a
 * button that stops a sprint, and a cool-down display. The first three bind to a role's node, look
 * up the component they need and subscribe to its events; binding again drops the earlier
 * subscriptions first. The cool-down display has no role and runs from StartCD until its interval
 * has passed.
 */
#include "hud/controls/weapon_controls.h"

#include <string>

#include <nlohmann/json.hpp>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "foundation/config/config_asset.h"
#include "hud/inventory/inventory_view_base.h"
#include "match/role/role_movement.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"

namespace hud {

void SkillReadingBar::Awake() {
  LocalRoleBindable::Awake();
  Show(false);
  if (auto* t = timeText.get()) t->text.clear();
}

void SkillReadingBar::Show(bool on) {
  if (engine::Node* n = skillReadingBar.get()) n->SetActive(on);
}

void SkillReadingBar::Bind(engine::Node* obj) {
  DropBound();
  caster_ = engine::Ref<combat::SkillCaster>(obj ? obj->GetComponent<combat::SkillCaster>() : nullptr);
  if (auto* c = caster_.get()) {
    Hold(c->ReadingStarted.Subscribe([this](combat::Skill*) { Show(true); }));
    Hold(c->ReadingEnded.Subscribe([this](combat::Skill*, bool) { Show(false); }));
  }
}

void SkillReadingBar::UnBind() {
  // Once the subscriptions are dropped, ReadingEnded can no longer hide the bar, so it is hidden
  // here.
  Show(false);
  DropBound();
}

void SkillReadingBar::Update() {
  engine::Node* bar = skillReadingBar.get();
  // ReadingStarted and ReadingEnded switch the bar's node, and its active state tells whether
  // there is progress to show.
  if (!bar || !bar->activeSelf()) return;
  combat::SkillCaster* c = caster_.get();
  combat::Skill* s = c ? c->CurrentSkill() : nullptr;
  if (!s) return;  // no current skill: the bar keeps what it shows
  if (auto* sl = slider.get()) sl->SetValueWithoutNotify(s->ReadingPercent());
  if (auto* t = text.get()) t->text = s->Info() && s->Info()->canStopReading ? kCanStopText : "";
}

void SkillReadingBar::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "slider", slider);
  scope.ReadComponentRef(f, "text", text);
  scope.ReadComponentRef(f, "timeText", timeText);
  scope.ReadNodeRef(f, "skillReadingBar", skillReadingBar);
}

void WeaponSelectIndicator::Bind(engine::Node* obj) {
  DropBound();
  weaponManager_ = engine::Ref<combat::WeaponManager>(obj ? obj->GetComponent<combat::WeaponManager>() : nullptr);
  auto* im = obj ? obj->GetComponent<world::InventoryManager>() : nullptr;
  inventory_ = im && inventoryInfo ? im->GetInventory(inventoryInfo) : nullptr;
  // Set only when an inventory was found, so owner_ names the object that inventory_ came from.
  owner_ = engine::Ref<engine::Node>(inventory_ ? obj : nullptr);
  combat::WeaponManager* wm = weaponManager_.get();
  if (wm) Hold(wm->Changed.Subscribe([this](combat::Weapon* w) { Refresh(w); }));
  // A weapon can change slots while it stays the current one, so changes to the inventory refresh
  // the highlight as well.
  if (world::Inventory* inv = Inventory())
    Hold(inv->Modifed.Subscribe([this](int) {
      combat::WeaponManager* m = weaponManager_.get();
      Refresh(m ? m->CurrentWeapon() : nullptr);
    }));
  // The events report later changes only; this call shows the state at the time of binding.
  Refresh(wm ? wm->CurrentWeapon() : nullptr);
}

void WeaponSelectIndicator::UnBind() { DropBound(); }

void WeaponSelectIndicator::Refresh(combat::Weapon* weapon) {
  InventoryViewBase* view = inventoryView.get();
  if (!view) return;
  world::Inventory* inv = Inventory();
  // No inventory gives -1, which matches no index, so every item is deselected. With slot 1 of
  // three items, only the second is selected.
  const int s = inv ? inv->GetWeaponSlotId(weapon) : -1;
  int i = 0;
  for (const auto& v : view->Items()) {
    if (ItemView* p = v.get()) p->SetIsSelected(i == s);
    // Counts empty entries too, so that the index stays in step with the slot id.
    ++i;
  }
}

void WeaponSelectIndicator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "inventoryView", inventoryView);
  std::string path;
  if (scope.Read(f, "inventoryInfo", path) && !path.empty())
    inventoryInfo = scope.context().Service<foundation::ConfigAssets>().Find<world::InventoryInfo>(path);
}

void StopSprintButton::Awake() {
  LocalRoleBindable::Awake();
  // SetVisible returns early when the value is unchanged. Starting from true forces the first call
  // to really hide the button.
  isVisible_ = true;
  SetVisible(false);
  if (auto* b = button.get())
    click_ = b->onClick.Subscribe([this] {
      // The click subscription is made once and outlives each binding, so it must check that a
      // role is bound.
      if (!IsBind()) return;
      if (auto* m = move_.get()) m->StopFly();
    });
}

void StopSprintButton::SetVisible(bool value) {
  if (value == isVisible_) return;
  if (auto* i = buttonImage.get()) {
    // A transparent image would still catch touches, so its raycast target is switched along with
    // the colour.
    i->raycastTarget = value;
    i->color = value ? engine::Color::white() : engine::Color(0, 0, 0, 0);
  }
  if (auto* b = button.get()) b->SetEnabled(value);
  isVisible_ = value;
}

void StopSprintButton::Bind(engine::Node* obj) {
  DropBound();
  move_ = engine::Ref<match::RoleMovement>(obj ? obj->GetComponent<match::RoleMovement>() : nullptr);
  if (auto* m = move_.get()) {
    Hold(m->SprintStarted.Subscribe([this] { SetVisible(true); }));
    Hold(m->SprintStopped.Subscribe([this] { SetVisible(false); }));
  }
}

void StopSprintButton::UnBind() { DropBound(); }

void StopSprintButton::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "buttonImage", buttonImage);
  scope.ReadComponentRef(f, "button", button);
}

void CDIndicator::Awake() {
  // Places the last start one full interval back, so CDPercent is 0 and nothing appears to be
  // cooling down at first.
  lastCDStartTime_ = context().time().time - cdInterval;
  Fill(0);
}

void CDIndicator::Fill(float f) {
  for (auto& i : cdImages)
    if (auto* p = i.get()) p->SetFillAmount(f);
}

// The share of the cool-down still left: with an interval of 4 s it is 0.75 after 1 s, and 0 once
// the interval has passed.
float CDIndicator::CDPercent() const {
  double e = context().time().time - lastCDStartTime_;
  return e > cdInterval ? 0 : static_cast<float>(1 - e / cdInterval);
}

// Calling this during a cool-down starts it again from full. Update goes idle when nothing is
// running, so it has to be woken here or the images would never move.
void CDIndicator::StartCD() {
  lastCDStartTime_ = context().time().time;
  isActive_ = true;
  SetUpdateIdle(false);
  CDStart.Raise();
}

void CDIndicator::Update() {
  if (!isActive_) {
    SetUpdateIdle(true);  // until the next cool-down
    return;
  }
  float p = CDPercent();
  Fill(p);
  if (context().time().time - lastCDStartTime_ > cdInterval || p <= 0) {
    // Cleared before the event, so that a listener may call StartCD from CDFinished without its
    // new cool-down being switched off.
    isActive_ = false;
    CDFinished.Raise();
  }
}

void CDIndicator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "cdInterval", cdInterval);
  auto it = f.find("cdImages");
  if (it == f.end() || !it->is_array()) return;
  cdImages.resize(it->size());  // fixed before the references are taken
  // ReadComponentRef looks up a named field, so each array element is wrapped in a small object
  // under the key "i".
  for (size_t i = 0; i < it->size(); ++i) scope.ReadComponentRef(nlohmann::json{{"i", (*it)[i]}}, "i", cdImages[i]);
}

}  // namespace hud
