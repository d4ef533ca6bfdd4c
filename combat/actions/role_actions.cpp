/*
 * Carries out configured actions by turning each one into a call on the target's managers,
 * components or scene services. Load fills an action's fields from its JSON object; Trigger is
 * const and reads those fields, so what changes is the entity or the scene and one action object
 * can be triggered again for another entity. Targets are reached through Part for components,
 * InventoryFor for items, and the entity's own accessors. A failed lookup ends the work quietly,
 * while an unknown resource type or animation name is logged. No Trigger here reads its std::any
 * argument.
 */
#include "combat/actions/role_actions.h"

#include "ai/role_ai.h"
#include "combat/buff/buff_manager.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/render/particle_effect.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/role/role_movement.h"
#include "match/role/voice_speaker.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"

namespace combat {

using foundation::Entity;

// ReadEnum matches config text against these strings, so their spelling, "Sheild" included, is
// part of the data format. The size is repeated in the header's extern declaration, and both must
// grow with a new ResType.
const engine::EnumName<ResType> kResTypeNames[4] = {
    {"HP", ResType::HP}, {"Energy", ResType::Energy}, {"Sheild", ResType::Sheild}, {"EnergyShield", ResType::EnergyShield}};

namespace {
// Folds the null-entity check into the component lookup, so a caller has one pointer to test for
// both cases.
template <class C>
C* Part(const Entity* e) {
  return e ? e->node().GetComponent<C>() : nullptr;
}
}  // namespace

// ---- buffs ----

void AddBuffActionInfo::Trigger(Entity* entity, const std::any&) const {
  // The conditional yields a null manager for a null entity, which keeps `entity->node()` in the
  // call from being reached without an entity.
  if (auto* bm = entity ? entity->BuffManager() : nullptr; bm && buffInfo) bm->Add(buffInfo, &entity->node());
}

void AddBuffActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.ReadAsset(f, "buffInfo", buffInfo); }

void RemoveBuffActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (auto* bm = entity ? entity->BuffManager() : nullptr; bm && buffInfo) bm->RemoveOnce(buffInfo);
}

void RemoveBuffActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.ReadAsset(f, "buffInfo", buffInfo); }

// ---- items ----

namespace {
// Both pointers are checked before the manager is asked, so callers may pass an unset item or a
// missing entity and simply get null back.
world::Inventory* InventoryFor(const Entity* entity, const world::ItemInfo* item) {
  world::InventoryManager* im = entity && item ? entity->InventoryManager() : nullptr;
  return im ? im->GetInventory(item) : nullptr;
}
}  // namespace

void AddItemActionInfo::Trigger(Entity* entity, const std::any&) const {
  // The amount is fixed at one per trigger; a larger gift needs the action to be triggered several
  // times.
  if (world::Inventory* inv = InventoryFor(entity, item)) inv->TryAdd(item, 1);
}

void AddItemActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.ReadAsset(f, "item", item); }

void UseItemActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (world::Inventory* inv = InventoryFor(entity, item)) inv->TryStartUse(item);
}

void UseItemActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.ReadAsset(f, "item", item); }

// ---- resources and weapons ----

void AddResActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity) return;
  float d = resDeltaValue;
  // HP and Sheild share the same loss path: a delta of -30 becomes TakeDamage(nullptr, 30) for
  // either type, so a negative Sheild value is ordinary damage and not a direct cut of that
  // resource.
  switch (type) {
    case ResType::HP:
      if (auto* h = Part<match::RoleHealth>(entity)) d > 0 ? h->AddHP(d) : h->TakeDamage(nullptr, -d);
      break;
    case ResType::Energy:
      // Energy takes both signs through one sum: a current 0.5 with a delta of -0.2 passes 0.3 to
      // SetEnergy. No range check happens here.
      if (auto* w = Part<WeaponManager>(entity)) w->SetEnergy(w->Energy() + d);
      break;
    case ResType::Sheild:
      if (auto* h = Part<match::RoleHealth>(entity)) d > 0 ? h->AddBP(d) : h->TakeDamage(nullptr, -d);
      break;
    case ResType::EnergyShield:
      if (auto* h = Part<match::RoleHealth>(entity); h && d > 0) h->AddShield(d);
      break;
    // Reached when `type` holds a number outside the four enumerators.
    default: engine::log::ErrorF("Unkown ResType [{0}]", static_cast<int>(type));
  }
}

void AddResActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadEnum(f, "type", type, kResTypeNames);
  r.Read(f, "resDeltaValue", resDeltaValue);
}

void ChangeWeaponActionInfo::Trigger(Entity* entity, const std::any&) const {
  auto* wm = Part<WeaponManager>(entity);
  // Both checks come before CreateWeapon, so no weapon is built when nobody can take it.
  if (!wm || !weapon) return;
  wm->Change(weapon->CreateWeapon(entity->node()));
}

void ChangeWeaponActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadAsset(f, "weapon", weapon);
}

void LockWeaponActionInfo::Trigger(Entity* entity, const std::any&) const {
  auto* wm = Part<WeaponManager>(entity);
  if (!wm) return;
  // `interval` matters for locking alone; lifting the lock ignores it.
  if (isLocked)
    wm->LockForAWhile(interval);
  else
    wm->UnLock();
}

void LockWeaponActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "isLocked", isLocked);
  r.Read(f, "interval", interval);
}

void StopWeaponEnergyRecoverActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (auto* wm = Part<WeaponManager>(entity)) wm->StopEnergyRecover(interval);
}

void StopWeaponEnergyRecoverActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "interval", interval);
}

// ---- the bot switch ----

void ControlAIActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity) return;
  // GetRole's result must really be a match::Role, since IsRobot and ai() are read from it; a
  // failed cast gives null and ends the action.
  auto* role = dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(&entity->node()));
  if (!role || !match::RoleExtersion::IsMine(role)) return;
  // With the header's defaults (isRun false, isOnlyToRobot true) an owned robot's AI is stopped,
  // while an owned role that is not a robot is left alone.
  if (isOnlyToRobot && !role->IsRobot) return;
  ai::RoleAI* bot = role->ai();
  if (!bot) return;
  if (isRun)
    bot->Run();
  else
    bot->Stop();
}

void ControlAIActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "isRun", isRun);
  r.Read(f, "isOnlyToRobot", isOnlyToRobot);
}

// ---- flights ----

void FlashActionInfo::Trigger(Entity* entity, const std::any&) const {
  // The direction is the node's forward at the moment of the trigger, so any turn has to happen
  // before this action runs.
  if (auto* m = Part<match::RoleMovement>(entity)) m->Flash(distance, entity->node().forward(), isOrthogonal);
}

void FlashActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "distance", distance);
  r.Read(f, "isOrthogonal", isOrthogonal);
}

void JumpActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (auto* m = Part<match::RoleMovement>(entity)) m->Jump(distance, speed, height, entity->node().forward());
}

void JumpActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "distance", distance);
  r.Read(f, "speed", speed);
  r.Read(f, "height", height);
}

void SprintActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (auto* m = Part<match::RoleMovement>(entity)) m->Sprint(distance, speed, entity->node().forward());
}

void SprintActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "distance", distance);
  r.Read(f, "speed", speed);
}

// ---- what the entity shows and sounds ----

void PlaySkeletalAnimationActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity || ani.empty()) return;
  // Skeletal playback needs an animation object that is a SkeletonHost; any other kind, or none,
  // gives a null host and the action ends.
  auto* host = dynamic_cast<engine::SkeletonHost*>(entity->animation.get());
  engine::AnimationState* state = host ? host->state() : nullptr;
  if (!state) return;
  state->SetAnimation(0, ani, isLoop);
  if (nextAni.empty()) return;
  // Read after SetAnimation, so the entry on track 0 is the one for `ani`. If it lasts 1.2, then
  // 1.2 is passed as the delay for `nextAni`; without an entry the delay is 0. `isLoop` affects
  // `ani` alone.
  engine::TrackEntry* current = state->GetCurrent(0);
  state->AddAnimation(0, nextAni, true, current ? current->duration() : 0);
}

void PlaySkeletalAnimationActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "ani", ani);
  r.Read(f, "isLoop", isLoop);
  r.Read(f, "nextAni", nextAni);
}

void PlayEffectActionInfo::Trigger(Entity* entity, const std::any&) const {
  // Visibility is tested before Instantiate, so an unseen entity costs no node.
  if (!entity || effectTemplate.empty() || !foundation::EntityExtersion::IsRenderVisible(entity)) return;
  engine::Node& owner = entity->node();
  engine::Context& ctx = owner.context();
  engine::Node* fx = ctx.Instantiate(effectTemplate, owner.position(), owner.rotation(), &owner);
  if (!fx) return;
  // Stays 0 when the copy has no ParticleEffect, so Destroy is still called and the copy is not
  // left under the owner.
  float duration = 0;
  if (auto* p = fx->GetComponent<engine::ParticleEffect>()) {
    p->Play();
    duration = p->duration;
  }
  ctx.Destroy(fx, duration);
}

void PlayEffectActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadTemplate(f, "effectTemplate", effectTemplate);
}

void PlaySoundActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity) return;
  engine::Node* n = &entity->node();
  auto* cam = engine::Provided<foundation::ICameraManager>(&n->context());
  // Without a camera manager the entity counts as not followed and soundP2 is chosen. The two
  // paths do not stand in for each other: if the chosen one is empty, nothing plays.
  const std::string& path = cam && cam->Binder() == n ? soundP1 : soundP2;
  if (!path.empty()) foundation::SceneNodeExtension::Play(path, n);
}

void PlaySoundActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "soundP1", soundP1);
  r.Read(f, "soundP2", soundP2);
}

void ScreenShakeActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (isOnlySelf && !foundation::EntityExtersion::IsSelf(entity)) return;
  if (shakeDuration <= 0) return;
  // A shake open to everyone needs no entity; the current context then supplies the camera
  // manager.
  engine::Context* ctx = entity ? &entity->context() : engine::Context::Current();
  if (auto* cam = engine::Provided<foundation::ICameraManager>(ctx)) cam->Shake(shakeDuration, shakeAmount, shakeSpeed);
}

void ScreenShakeActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "shakeAmount", shakeAmount);
  r.Read(f, "shakeSpeed", shakeSpeed);
  r.Read(f, "shakeDuration", shakeDuration);
  r.Read(f, "isOnlySelf", isOnlySelf);
}

void PlayAnimationActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity) return;
  // Animation and rotation lock are independent: a missing controller does not prevent the lock,
  // and `lockTime` is not derived from the animation's length or `speed`.
  if (auto* c = entity->node().GetComponent<match::RoleAnimationController>()) c->PlayAnimation(type, speed);
  if (lockRotation)
    if (auto* m = entity->node().GetComponent<match::RoleMovement>()) m->LockRotationForAWhile(lockTime);
}

void PlayAnimationActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  // Accepts the type as a name or as an integer. The integer counts as valid when
  // AnimationTypeName knows it, so a number outside the enum, or one written as 3.0, is logged and
  // the previous value stays.
  if (f.contains("type")) {
    const engine::Json& t = f["type"];
    // Parsing goes into a local, so a failed parse cannot disturb `type`.
    match::AnimationType parsed{};
    if (t.is_string() && match::ParseAnimationType(t.get<std::string>(), parsed))
      type = parsed;
    else if (t.is_number_integer() && match::AnimationTypeName(static_cast<match::AnimationType>(t.get<int>())))
      type = static_cast<match::AnimationType>(t.get<int>());
    else
      engine::log::ErrorF("{0}: unknown animation type {1}; {2} kept", assetName(), t.dump(), match::AnimationTypeName(type));
  }
  r.Read(f, "speed", speed);
  r.Read(f, "lockRotation", lockRotation);
  r.Read(f, "lockTime", lockTime);
}

void PlayTriggerActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity) return;
  if (auto* c = entity->node().GetComponent<match::RoleAnimationController>()) c->Trigger(type);
}

void PlayTriggerActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  (void)r;
  if (!f.contains("type")) return;
  const engine::Json& t = f["type"];
  // Compares the JSON value with the name and the number of each key from 0 to kTypeCount - 1. A
  // value of -1 or kTypeCount therefore matches nothing and falls through to the error, leaving
  // `type` as it was.
  for (int i = 0; i < match::RoleAnimator::kTypeCount; ++i) {
    auto k = static_cast<match::RoleAnimator::Type>(i);
    if ((t.is_string() && t.get<std::string>() == match::RoleAnimator::TypeName(k)) || (t.is_number_integer() && t.get<int>() == i)) {
      type = k;
      return;
    }
  }
  engine::log::ErrorF("{0}: unknown animator key {1}; {2} kept", assetName(), t.dump(), match::RoleAnimator::TypeName(type));
}

void PlayVoiceActionInfo::Trigger(Entity* entity, const std::any&) const {
  // An unset voice asset is treated like a missing entity: nothing plays and nothing is logged.
  if (!entity || !voice) return;
  if (auto* s = entity->node().GetComponent<match::VoiceSpeaker>()) s->Play(voice);
}

void PlayVoiceActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.ReadAsset(f, "voice", voice); }

}  // namespace combat
