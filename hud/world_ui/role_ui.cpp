/*
 * Drives a role's head display in two ways. Events subscribed in Awake and Start handle what
 * happens now and then: colours, energy grids, hurt and heal animations, refusals and message
 * bubbles. LateUpdate polls the rest each frame: facing, bar fills, energy colour and visibility.
 * To keep that poll cheap it works on cached pointers from ReadParts and compares each value with
 * the one last written, so a new polled value needs its own entry in the shown state. The message
 * bubble joins the poll only while its flag is set.
 */
#include "hud/world_ui/role_ui.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/destroy_count.h"
#include "engine/core/loader.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/render/renderers.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/geometry.h"
#include "hud/camera/camera_manager.h"
#include "match/role/role.h"
#include "match/role/role_config.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/net/player_message_manager.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"

namespace hud {

match::Role* RoleUI::Role() const { return role.get(); }

void RoleUI::Awake() {
  // Until this points at the context's own count, KeepParts refuses to keep anything and every
  // ReadParts call looks the parts up again.
  destroyed_ = &context().Service<engine::DestroyCount>().n;
  if (!role) role = engine::Ref<match::Role>(node().GetComponentInParent<match::Role>());
  selfMaked_ = match::RoleManager::Of(context()).SelfMaked.Subscribe([this](match::Role* r, bool isSelf) {
    // Runs for whichever role was made, not just this one; only the marker and the name below are
    // limited to this display's role.
    UpdateColors();
    if (r && r == Role()) {
      if (engine::Node* m = movePoint.get()) m->SetActive(isSelf);
      if (auto* t = playerNameText.get()) t->text = r->node().name();
    }
  });
  if (match::Role* r = Role()) {
    teamChanged_ = r->TeamIdChanged.Subscribe([this] { UpdateColors(); });
    if (auto* wm = r->weaponManager())
      weaponChanged_ = wm->Changed.Subscribe([this](combat::Weapon* w) { SetEnergyGrids(w ? w->EnergyGridCount() : 1); });
    if (match::RoleHealth* h = r->health()) {
      // One handler serves health, armour and shield: a negative change plays the hurt animation,
      // while zero or more plays the healing one.
      auto hurtOrHealed = [this](float delta) { PlayHealthAnimation(delta < 0 ? takeDamageAni : healAni); };
      hp_ = h->HPModified.Subscribe(hurtOrHealed);
      bp_ = h->BPModified.Subscribe(hurtOrHealed);
      shield_ = h->ShieldModified.Subscribe(hurtOrHealed);
    }
    if (combat::SkillCaster* c = r->caster())
      tryCast_ = c->TryCastStarted.Subscribe([this](combat::Skill* skill, bool ok) { OnTryCast(skill, ok); });
  }
}

bool RoleUI::IsMinimapTagVisible() const {
  match::Role* r = Role();
  if (!r) return false;
  match::TeamManager* tm = match::TeamManager::Instance(&context());
  match::Team* self = tm ? tm->Self() : nullptr;
  // With no local team the local role's own sight decides. With one, a dead team sees every tag,
  // and a living team sees what its CanSee allows.
  if (!self) return match::RoleExtersion::CanSee(match::RoleManager::Of(context()).Self(), r->entity());
  return self->IsDead() || self->CanSee(r->entity());
}

void RoleUI::PlayHealthAnimation(const std::string& name) {
  engine::SkeletonGraphic* a = healthAnimation.get();
  if (!a || !a->state()) return;
  a->SetAnimation(0, name, false);
  // Idle is queued on the same track with the clip's length as its delay, so it takes over and
  // loops once the clip has played.
  a->AddAnimation(0, idleAni, true, a->AnimationDuration(name));
}

void RoleUI::OnTryCast(combat::Skill* skill, bool ok) {
  // A refusal with the cool-down over is a refusal for want of energy.
  if (ok || !dynamic_cast<combat::WeaponSkill*>(skill) || skill->CDPercent() > 0) return;
  double now = context().time().time;
  // Refusals inside the interval are dropped without moving the stored time, so repeated attempts
  // replay the animation at a steady pace instead of holding it off. After one at 10.0 s, a
  // refusal at 10.2 is ignored and one at 10.4 plays.
  if (now <= lastEneryNotEnoughAnimationTime + EnergyNotEnoughAnimationInterval) return;
  PlayHealthAnimation(energyNotEnoughAni);
  lastEneryNotEnoughAnimationTime = now;
}

bool RoleUI::isMessageShown() const {
  engine::SkeletonGraphic* b = playerMessageAnimation.get();
  return b && b->node().activeSelf();
}

void RoleUI::SetMessageShown(bool on) {
  engine::SkeletonGraphic* b = playerMessageAnimation.get();
  if (b && b->node().activeSelf() != on) b->node().SetActive(on);
  // Keeps the real state of the node rather than the request: with no bubble it stays false, and
  // LateUpdate then skips the pointer work on this flag alone.
  messageShown_ = b && b->node().activeSelf();
}

void RoleUI::OnMessage(match::Player* from, const match::PlayerMessage& msg) {
  match::Role* r = Role();
  // The event brings messages from all senders, so each display picks out its own: the sender must
  // be on the local team and be playing this very role.
  if (!r || !from || !from->team || !from->team->IsSelf() || from->CurrentRole() != r) return;
  const std::string* ani = &flowMeAni;
  switch (msg.type) {
    case match::PlayerMessage::Type::FollowMe: break;
    case match::PlayerMessage::Type::ThereAreItems: ani = &thereAreItemsAni; break;
    case match::PlayerMessage::Type::Retreat: ani = &retreatAni; break;
    // An unknown type is logged but still shows a bubble, with the follow animation that ani
    // started from.
    default: engine::log::Error(std::to_string(static_cast<int>(msg.type))); break;
  }
  SetMessageShown(true);
  engine::SkeletonGraphic* b = playerMessageAnimation.get();
  if (!b || !b->state()) return;
  b->SetAnimation(0, *ani, false);
  // Without this the hide of an earlier message would cut the new one short. With clips of 2 s,
  // messages at 0 and 1.5 would both vanish at 2; cancelled, the second stays until 3.5.
  CancelInvoke("HideMessage");
  Invoke("HideMessage", b->AnimationDuration(*ani), [this] { SetMessageShown(false); });
}

void RoleUI::Start() {
  if (auto* c = headCanvas.get())
    if (CameraManager* cm = CameraManager::Instance()) c->SetWorldCamera(cm->bindCamera());
  if (match::Role* r = Role())
    if (auto* t = playerNameText.get()) t->text = r->node().name();
  // The handler from Awake only hears of roles made after it subscribed, so the marker is also set
  // here from the local role as it stands.
  if (engine::Node* m = movePoint.get()) m->SetActive(Role() && Role() == match::RoleManager::Of(context()).Self());
  UpdateColors();
  SetEnergyGrids(1);
  SetMessageShown(false);
  if (auto* pm = match::PlayerMessageManager::Instance(&context()))
    message_ = pm->MessageReceived.Subscribe([this](match::Player* from, match::PlayerMessage m) { OnMessage(from, m); });
}

void RoleUI::UpdateColors() {
  match::Role* r = Role();
  if (!r) return;
  if (auto* b = backGroud.get()) b->color = match::RoleExtersion::GetTeamColor(r);
  // A role without a config gets a white health bar and circle.
  engine::Color camp = r->config() ? r->config()->GetCampColor(r) : engine::Color::white();
  if (auto* h = playerHealthImage.get()) h->color = camp;
  // Only the circle's red, green and blue follow the camp; its own alpha is kept, so its
  // transparency survives every recolouring.
  if (engine::Node* c = campCircle.get())
    if (auto* s = c->GetComponent<engine::ShapeRenderer>()) s->color = {camp.r, camp.g, camp.b, s->color.a};
}

void RoleUI::SetEnergyGrids(int g) {
  auto* b = backGroud.get();
  // The empty list must be ruled out before the clamp, whose upper bound would otherwise be -1,
  // below its lower one.
  if (!b || backGroudSprites.empty()) return;
  // Sprite 0 stands for one grid. With three sprites, g = 2 takes index 1, g = 5 is held to index
  // 2 and g = 0 to index 0, the last two with a warning.
  int i = std::clamp(g - 1, 0, static_cast<int>(backGroudSprites.size()) - 1);
  if (i != g - 1) engine::log::Warning(engine::Format("RoleUI: no background for {0} energy grids", g));
  b->sprite = backGroudSprites[static_cast<size_t>(i)];
}

// Walks from the parent to the root comparing turns bit for bit. The length must match too, so
// moving the display to a shorter or longer chain counts as a change. A kept length of -1 fails at
// once, and the length test comes before the array read, which keeps the index in bounds.
bool RoleUI::FacedChainKept(const engine::Node* parent) const {
  int i = 0;
  for (const engine::Node* n = parent; n; n = n->parent(), ++i)
    if (i >= facedChainLength_ || !engine::SameBits(n->localRotation(), facedChain_[i])) return false;
  return i == facedChainLength_;
}

void RoleUI::KeepFacedChain(const engine::Node* parent) {
  int i = 0;
  for (const engine::Node* n = parent; n; n = n->parent(), ++i) {
    // Four ancestors fit. On reaching a fifth the whole chain is given up, since a partial match
    // would miss a turn higher up; a dirty parent then sends the display through FaceCameraAfresh.
    if (i >= kFacedChain) {
      facedChainLength_ = -1;
      return;
    }
    facedChain_[i] = n->localRotation();
  }
  facedChainLength_ = i;
}

namespace {
// Made once, before any frame: the turn is asked of every head every frame.
const engine::Quaternion kFacing = engine::Quaternion::Euler(60, 0, 0);
}  // namespace

// Inline in the frame's pass: the display faces the camera already on nearly every frame.
inline bool RoleUI::StillFaced(const engine::Node& head) const {
  // The local turn that faces the tilted camera follows from the parent's turn alone: while that
  // and the head's own turn are as they were when it was last set, setting it again would change
  // nothing.
  if (!faced_ || !engine::SameBits(head.localRotation(), facedLocal_)) return false;
  const engine::Node* p = head.parent();
  // A clean parent has its turn at hand; a dirty one (its role moved) is not refreshed for it.
  if (!p || p->PoseUnchangedSince(p->poseStamp()))
    return engine::SameBits(p ? p->rotation() : engine::Quaternion::identity(), facedParent_);
  // A role that walks without turning ends here: its pose is dirty, but the local turns up the
  // chain are the same, so the display still faces the camera.
  return FacedChainKept(p);
}

// The display faces the tilted camera whatever way the role turns.
void RoleUI::FaceCameraAfresh(engine::Node& head) {
  const engine::Node* p = head.parent();
  // Reading the world turn brings a dirty parent up to date, the cost StillFaced tries to avoid.
  const engine::Quaternion parent = p ? p->rotation() : engine::Quaternion::identity();
  // The chain test can fail although the resulting world turn is the same, as with a chain too
  // long to keep; the head is then left unwritten.
  if (!faced_ || !engine::SameBits(parent, facedParent_) || !engine::SameBits(head.localRotation(), facedLocal_)) head.SetRotation(kFacing);
  faced_ = true;
  facedParent_ = parent;
  // Read back after SetRotation, which changes the local turn. The value from before would make
  // StillFaced fail on the next frame.
  facedLocal_ = head.localRotation();
  KeepFacedChain(p);
}

const RoleUI::Parts& RoleUI::KeepParts() {
  match::Role* r = Role();
  parts_.role = r;
  parts_.head = headUI.get();
  parts_.health = r ? r->health() : nullptr;
  parts_.weapons = r ? r->weaponManager() : nullptr;
  parts_.entity = r ? r->entity() : nullptr;
  parts_.visibility = parts_.entity ? parts_.entity->Visibility() : nullptr;
  // ReadParts compares these handles, so pointing either reference at another object drops the
  // kept parts even if nothing was destroyed.
  parts_.roleHandle = role.handle();
  parts_.headHandle = headUI.handle();
  // A role that has not woken has no parts yet (its entity is taken with the others), nor an
  // entity its visibility: not kept.
  const bool keep = destroyed_ != &kNotCounted && parts_.entity && parts_.visibility;
  // Adding one leaves 0 free to mean not kept. A count of 7 is stored as 8; after the next
  // destruction ReadParts looks for 9 and fetches the parts anew.
  parts_.stamp = keep ? *destroyed_ + 1 : 0;
  return parts_;
}

void RoleUI::LateUpdate() {
  const Parts& parts = ReadParts();
  match::Role* r = parts.role;
  if (!r) return;
  if (engine::Node* h = parts.head; h && !StillFaced(*h)) FaceCameraAfresh(*h);
  // Each part of the head is compared with what it was last set to as it is read, and written
  // only when it changed; the first frame writes all.
  const bool first = !shownOnce_;
  if (match::RoleHealth* h = parts.health) {
    const float hp = h->HPPercent(), bp = h->BPPercent();
    // The health flag is tested beside the values so that health coming back after an absence is
    // written even when its numbers equal the zeros stored meanwhile.
    if (first || !shown_.health || !Shown::Same(hp, shown_.hp) || !Shown::Same(bp, shown_.bp)) {
      if (auto* i = playerHealthImage.get()) i->SetFillAmount(hp);
      if (auto* i = playerShieldImage.get()) i->SetFillAmount(bp);
      shown_.health = true;
      shown_.hp = hp;
      shown_.bp = bp;
    }
  } else {
    shown_.health = false;
    shown_.hp = shown_.bp = 0;
  }
  const match::RoleConfig* config = nullptr;
  combat::WeaponManager* wm = parts.weapons;
  if (wm && (config = r->config())) {
    const float energy = wm->Energy();
    const bool enough = wm->BulletCount() > 0;
    // The config is compared by address because both bar colours come from it: a role given
    // another config is repainted even at the same energy.
    if (first || !shown_.weapon || !Shown::Same(energy, shown_.energy) || enough != shown_.enough || config != shown_.config) {
      if (auto* e = energyBarImage.get()) {
        e->SetFillAmount(energy);
        e->color = enough ? config->weaponEnergyColor : config->weaponEnergyNotEnoughColor;
      }
      shown_.weapon = true;
      shown_.energy = energy;
      shown_.enough = enough;
      shown_.config = config;
    }
  } else {
    shown_.weapon = shown_.enough = false;
    shown_.energy = 0;
    shown_.config = nullptr;
  }
  const bool visible = foundation::EntityExtersion::IsRenderVisible(parts.entity, parts.visibility);
  // Canvas and circle are touched only when visibility flips, and each is switched only if it is
  // not already in the wanted state.
  if (first || visible != shown_.visible) {
    if (auto* c = headCanvas.get(); c && c->enabled() != visible) c->SetEnabled(visible);
    if (engine::Node* c = campCircle.get(); c && c->activeSelf() != visible) c->SetActive(visible);
    shown_.visible = visible;
  }
  shownOnce_ = true;
  if (!messageShown_) return;
  // The flag only records the last SetMessageShown; the node itself is asked again in case it has
  // been switched off since.
  if (engine::SkeletonBoneNode* bone = playerMessageBone.get(); bone && isMessageShown()) {
    // The bubble points at the teammate.
    match::Role* ally = match::RoleExtersion::GetAlly(r);
    // Without a living ally the pointer rests at angle 0. Otherwise it takes the angle between the
    // direction to the ally and the left axis.
    float angle = 0;
    if (ally && match::RoleExtersion::IsAlive(ally))
      angle = foundation::Geometry::Angle(ally->node().position() - node().position(), engine::Vector3::left());
    bone->node().SetLocalRotation(engine::Quaternion::Euler(0, 0, angle));
  }
}

void RoleUI::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "role", role);
  scope.ReadNodeRef(f, "headUI", headUI);
  scope.ReadComponentRef(f, "headCanvas", headCanvas);
  scope.ReadComponentRef(f, "playerNameText", playerNameText);
  scope.ReadNodeRef(f, "movePoint", movePoint);
  scope.ReadComponentRef(f, "backGroud", backGroud);
  scope.Read(f, "backGroudSprites", backGroudSprites);
  scope.ReadComponentRef(f, "playerHealthImage", playerHealthImage);
  scope.ReadComponentRef(f, "playerShieldImage", playerShieldImage);
  scope.ReadComponentRef(f, "energyBarImage", energyBarImage);
  scope.ReadNodeRef(f, "campCircle", campCircle);
  scope.ReadComponentRef(f, "healthAnimation", healthAnimation);
  scope.Read(f, "idleAni", idleAni);
  scope.Read(f, "takeDamageAni", takeDamageAni);
  scope.Read(f, "healAni", healAni);
  scope.Read(f, "energyNotEnoughAni", energyNotEnoughAni);
  scope.ReadComponentRef(f, "playerMessageAnimation", playerMessageAnimation);
  scope.Read(f, "flowMeAni", flowMeAni);
  scope.Read(f, "thereAreItemsAni", thereAreItemsAni);
  scope.Read(f, "retreatAni", retreatAni);
  scope.ReadComponentRef(f, "playerMessageBone", playerMessageBone);
}

}  // namespace hud
