/*
 * Carries out the two ways of using an item. A NormalItem passes its skill to the owner's
 * SkillCaster and holds the callback until a failed start or one of the skill's end events takes
 * it. A WeaponItem asks the WeaponManager to change weapon and reports within the same call. Both
 * look up their component on the owner node when built and test that reference before using it,
 * since it may be empty.
 */
#include "world/items/item.h"

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_extersion.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/node.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"

namespace world {

NormalItem::NormalItem(const ItemInfo& itemInfo, engine::Node& owner)
    : itemInfo_(&itemInfo), caster_(owner.GetComponent<combat::SkillCaster>()) {
  // An item without a skill is still valid: it can't be used, is not permanent and takes its
  // maximum from the config.
  if (!itemInfo.skill) return;
  skill_ = itemInfo.skill->CreateSkill(&owner);
  if (!skill_) return;
  // The handlers capture this, so the connections are members and end with the item.
  readingEnded_ = skill_->ReadingEnded.Subscribe([this](combat::Skill*, bool ok) { OnReadingEnded(ok); });
  castEnded_ = skill_->CastEnded.Subscribe([this](combat::Skill*, bool ok) { OnCastEnded(ok); });
}

bool NormalItem::CanUse(bool ignoreCastDir) const {
  combat::SkillCaster* caster = caster_.get();
  return caster && skill_ && caster->CanCast(skill_.get(), ignoreCastDir);
}

bool NormalItem::IsPermanent() const { return skill_ && skill_->IsPermanent(); }

int NormalItem::PermanentUseCount() const { return skill_ ? skill_->CastCount() : 0; }

int NormalItem::MaxCount() const {
  // IsPermanent is true only when there is a skill, so skill_ needs no test of its own here.
  if (IsPermanent()) return skill_->MaxCastCount();
  return itemInfo_->maxCount;
}

void NormalItem::Use(UseCallback callback) {
  // Stored before the cast starts, so that an end event raised inside TryCast already finds it.
  callback_ = std::move(callback);
  combat::SkillCaster* caster = caster_.get();
  // A cast that does not start would otherwise never report.
  if (caster && skill_ && caster->TryCast(skill_)) return;
  // Empty here if an end event took the callback during TryCast, which prevents a second report.
  if (!callback_) return;
  // The member is cleared before the call, because the callback may start another use and its new
  // callback must not be wiped afterwards.
  UseCallback cb = std::move(callback_);
  callback_ = nullptr;
  cb(false);
}

bool NormalItem::IsUseAbandoned() const {
  if (!callback_) return false;
  // A cast that still charges up or runs will report; one stopped without an end will not.
  return !caster_ || !skill_ || !skill_->IsCasting();
}

void NormalItem::OnReadingEnded(bool ok) {
  // A successful reading is not the end of the use: the callback stays for OnCastEnded. After a
  // failed one, a later cast end finds no callback and does nothing.
  if (ok || !callback_) return;
  UseCallback cb = std::move(callback_);
  callback_ = nullptr;
  cb(false);
}

void NormalItem::OnCastEnded(bool ok) {
  if (!callback_) return;
  UseCallback cb = std::move(callback_);
  callback_ = nullptr;
  cb(ok);
}

WeaponItem::WeaponItem(const WeaponItemInfo& info, engine::Node& owner)
    : info_(&info), manager_(owner.GetComponent<combat::WeaponManager>()) {
  if (info.weapon) weapon_ = info.weapon->CreateWeapon(owner);
}

bool WeaponItem::CanUse(bool ignoreCastDir) const {
  combat::WeaponManager* m = manager_.get();
  return !m || !m->IsLocked();
}

bool WeaponItem::IsInSameSlot(const ItemInfo& other) const {
  auto* w = dynamic_cast<const WeaponItemInfo*>(&other);
  // Compares names, not configs, so two qualities of one basic weapon share a slot.
  return w && w->weapon && info_->weapon && w->weapon->basicWeaponName == info_->weapon->basicWeaponName;
}

bool WeaponItem::CanReplaceBy(const ItemInfo& other) const {
  auto* w = dynamic_cast<const WeaponItemInfo*>(&other);
  return w && WeaponItemInfoExtersion::CanReplaceBy(*info_, *w);
}

void WeaponItem::Use(UseCallback callback) {
  combat::WeaponManager* m = manager_.get();
  bool changed = m && weapon_ && m->Change(weapon_);
  // The change succeeded only if m is set, so m can be dereferenced below.
  if (changed && foundation::ComponentExternsion::IsSelf(m)) {
    if (auto* gs = foundation::GameStates::Instance(&m->context())) gs->ChangeWeaponCount += 1;
  }
  if (callback) callback(true);
}

void WeaponItem::OnDrop() {
  combat::WeaponManager* m = manager_.get();
  // Dropping a weapon that is not in hand leaves the current one alone.
  if (!m || !weapon_ || m->CurrentWeapon() != weapon_.get()) return;
  combat::WeaponExtersion::ChangeToFristAvailableWeapon(*m);
}

void WeaponItem::OnReplace() {
  combat::WeaponManager* m = manager_.get();
  if (!m || !weapon_) return;
  combat::Weapon* cur = m->CurrentWeapon();
  // This item's weapon is taken in hand only if the current one has the same basic name; replacing
  // a weapon in another slot doesn't switch the hand.
  if (cur && info_->weapon && cur->Info().basicWeaponName == info_->weapon->basicWeaponName) m->Change(weapon_);
}

bool WeaponItemExtersion::IsSameWeapon(const WeaponItem& item, const combat::Weapon* weapon) {
  return weapon && item.WeaponInfo() == &weapon->Info();
}

}  // namespace world
