/*
 * Wires a role to the components beside it and carries it from waking to death. Awake resolves the
 * sibling handles, subscribes to their events, applies the room's data through Setup and announces
 * the role; Start then gives it its capsule item and, on a respawn, casts the born skill. After
 * that Update polls visibility, shield, highlight and speed and pushes them into the renderer,
 * health and agent, while the subscribed handlers answer damage, state bits, casts and death.
 * Siblings are tested for null before use, so a node may lack some of them.
 */
#include "match/role/role.h"

#include <typeinfo>
#include <vector>

#include "ai/role_ai_config.h"
#include "engine/core/context.h"
#include "engine/core/destroy_count.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/net/room_client.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/settings/game_states.h"
#include "match/net/net_object.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"

namespace match {

namespace {
// Where the siblings a role keeps sit among its node's components, for the last list of
// component types (in order) a role woke on: the roles of one template have the same, so each
// later one takes its siblings by their places instead of searching its components for each. A
// lookup's answer depends only on the types in order, and a node with a component being
// destroyed is searched.
struct SiblingPlaces {
  // Compared by the address of each type_info; a mismatch costs a fresh search and never gives a
  // wrong place.
  std::vector<const std::type_info*> types;
  std::vector<int> at;  // one per lookup, in the order a role asks; -1 for none
};

// Answers lookups either by replaying recorded places or by searching the node, recording as it
// goes. A place is picked by the number of the call, not by T, so every role must ask for the same
// types in the same order.
class Siblings {
 public:
  Siblings(const engine::Node& n, SiblingPlaces& places) : n_(n), places_(places) {
    const auto& cs = n.components();
    bool live = true;
    // An empty record never fits, which keeps a first role from replaying places nobody has
    // learned.
    fits_ = !places.types.empty() && places.types.size() == cs.size();
    for (size_t i = 0; i < cs.size(); ++i) {
      const engine::Component& c = *cs[i];
      // One component being destroyed turns this off for the rest of the loop, so such a node
      // neither replays the record nor replaces it.
      live = live && !c.destroyRequested();
      fits_ = fits_ && live && &typeid(c) == places.types[i];
    }
    // Three outcomes: a fit replays the places, a mismatch on a live node relearns them, and a
    // node with a doomed component searches and leaves the record alone for the next role.
    if (fits_ || !live) return;
    learn_ = true;
    // Both lists are cleared together, since the places mean something only for the types they
    // were learned on.
    places.types.clear();
    places.at.clear();
    for (const auto& c : cs) {
      const engine::Component& one = *c;
      places.types.push_back(&typeid(one));
    }
  }
  template <class T>
  engine::Ref<T> Get() {
    // Counted on every call, found or not, so that lookup numbers line up between the role that
    // learns and the roles that replay. With recorded types A, B, C, a third lookup that found C
    // stored 2 at index 2, and a later role's third lookup reads cs[2].
    const size_t lookup = next_++;
    const auto& cs = n_.components();
    if (fits_) {
      const int at = places_.at[lookup];
      return engine::Ref<T>(at < 0 ? nullptr : engine::CachedCast<T>(cs[static_cast<size_t>(at)].get()));
    }
    T* t = n_.GetComponent<T>();
    // A missing component is recorded as -1, so later roles are spared the search for it too.
    if (learn_) {
      int at = -1;
      for (size_t i = 0; t && i < cs.size(); ++i)
        if (cs[i].get() == static_cast<const engine::Component*>(t)) at = static_cast<int>(i);
      places_.at.push_back(at);
    }
    return engine::Ref<T>(t);
  }

 private:
  const engine::Node& n_;
  // Shared by the roles of one context through its service, hence held by reference and updated in
  // place.
  SiblingPlaces& places_;
  size_t next_ = 0;
  bool fits_ = false;
  bool learn_ = false;
};
}  // namespace

// The handle is stored as a plain Component because the header only declares NetObject. The static
// cast holds because Awake fills the handle from a lookup of NetObject and nothing else here
// writes it.
NetObject* Role::netObj() const { return static_cast<NetObject*>(netObj_.get()); }

bool Role::IsAlive() const { return !RoleExtersion::IsDead(this); }

void Role::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.Read(f, "config", configPath); }

// The order matters: handles first, then the config, then the subscriptions, then the init data.
// Setup works through the handles, and whatever events it sets off find the handlers already in
// place.
void Role::Awake() {
  engine::Context& ctx = context();
  const engine::Node& n = node();
  // Until this is set, the pointer refers to a constant 0 and the stamp stays 0, so Parts resolves
  // the siblings again on each call.
  parts_.destroyed = &ctx.Service<engine::DestroyCount>().n;
  // None of the lookups made through this object may become conditional: skipping one would shift
  // the number of all that follow, and they would replay another type's place.
  Siblings find(n, ctx.Service<SiblingPlaces>());
  entity_ = find.Get<foundation::Entity>();
  health_ = find.Get<RoleHealth>();
  visibility_ = find.Get<RoleVisibility>();
  renderer_ = find.Get<RoleRenderer>();
  movement_ = find.Get<RoleMovement>();
  attr_ = find.Get<RoleAttr>();
  state_ = find.Get<RoleState>();
  caster_ = find.Get<combat::SkillCaster>();
  skillArea_ = find.Get<combat::SkillArea>();
  inventoryManager_ = find.Get<world::InventoryManager>();
  itemDropper_ = find.Get<world::ItemDropper>();
  buildResManager_ = find.Get<world::BuildResManager>();
  buffManager_ = find.Get<combat::BuffManager>();
  weaponManager_ = find.Get<combat::WeaponManager>();
  capsuleManager_ = find.Get<world::CapsuleManager>();
  buildRange_ = find.Get<world::RoleBuildRange>();
  ai_ = find.Get<ai::RoleAI>();
  aiEnv_ = find.Get<ai::RoleAIEnv>();
  view_ = find.Get<engine::room::RoomView>();
  netObj_ = engine::Ref<engine::Component>(find.Get<NetObject>().get());
  animationController_ = find.Get<RoleAnimationController>();
  // Searched outside the sibling record, because the animator may sit on a child node and the
  // record covers this node's own components only.
  animator_ = engine::Ref<RoleAnimator>(FindRoleAnimator(n));
  collider_ = find.Get<engine::Collider>();
  // A config given through SetConfig before waking wins; the path is used only when there is none.
  if (!config_) config_ = &ctx.Service<foundation::ConfigAssets>().Get<RoleConfig>(configPath);
  // The registry exists before the first role loads, so it sees every RoleLoaded.
  RoleManager& registry = RoleManager::Of(ctx);

  if (auto* e = entity()) {
    e->AttrMask = config_->attrMask;
    e->MapMask = config_->mapMask;
    e->SurfaceType = config_->surfaceType;
  }
  // Shield, HP and BP share one handler, so a loss in any of them lights the highlight and may
  // break off a reading.
  if (auto* h = health()) {
    h->ShieldModified.Subscribe(this, [this](float d) { Health_Changed(d); });
    h->HPModified.Subscribe(this, [this](float d) { Health_Changed(d); });
    h->BPModified.Subscribe(this, [this](float d) { Health_Changed(d); });
  }
  if (auto* s = state()) s->Changed.Subscribe(this, [this](RoleState::Type t, bool v) { OnStateChanged(t, v); });
  if (auto* h = health())
    h->Died().Subscribe(this, [this](foundation::Entity* who, foundation::Entity* killer) { OnDied(who, killer); });
  if (auto* m = movement()) {
    m->FlashFailed.Subscribe(this, [this] {
      if (!RoleExtersion::IsSelf(this)) return;
      if (auto* feed = engine::Provided<foundation::IMessageList>(&context()))
        feed->Info("<color=yellow>闪现失败</color>：被东西<color=yellow>挡住</color>了", 5);
    });
    // The caster is off from the start of a jump until JumpStopped turns it on again.
    m->JumpStarted.Subscribe(this, [this] {
      if (auto* c = caster()) c->SetIsEnabled(false);
    });
    m->JumpStopped.Subscribe(this, [this] {
      if (auto* c = caster()) c->SetIsEnabled(true);
    });
  }
  if (auto* c = caster()) {
    // Reading a skill halts the role. Update holds the other half of the rule: moving again during
    // the cast breaks the reading off.
    c->ReadingStarted.Subscribe(this, [this](combat::Skill*) {
      if (auto* m = movement()) m->Stop();
    });
    c->TryCastStarted.Subscribe(this, [this](combat::Skill* skill, bool ok) { OnTryCastStarted(skill, ok); });
  }
  if (auto* cm = capsuleManager()) {
    cm->Built.Subscribe(this, [this](world::Capsule*) {
      if (!RoleExtersion::IsSelf(this)) return;
      if (auto* gs = foundation::GameStates::Instance(&context())) gs->BuildCapsuleCount++;
    });
    cm->Picked.Subscribe(this, [this] {
      if (auto* gs = foundation::GameStates::Instance(&context())) gs->PickCapsuleCount++;
    });
  }

  auto* v = view();
  // A role spawned with room data takes its identity from that data; one without a view, or with
  // empty data, gets a team of its own.
  if (v && !v->instantiationData().empty()) {
    RoleInitData data;
    if (data.Deserialize(v->instantiationData()))
      Setup(data);
    else
      ctx.logger().Error(engine::Format("Role {0}: instantiation data is not a role's init data, ignored", n.name()));
  } else {
    SetTeamId(TeamIdGenerator::GenUnique(ctx));
  }
  (void)registry;
  // Raised last, so that listeners see the handles, team and id already set.
  ctx.Service<RoleEvents>().RoleLoaded.Raise(this);
}

// Must run inside a room and after the handles are resolved, as Awake does.
void Role::Setup(const RoleInitData& data) {
  engine::Context& ctx = context();
  auto* room = ctx.FindService<engine::room::RoomClient>();
  ctx.logger().Assert(room && room->inRoom(), "Role.Setup outside a room");
  IsRobot = data.isRobot;
  if (!data.name.empty()) node().SetName(data.name);
  SetTeamId(data.teamId);
  Id = data.id;
  if (auto* env = aiEnv()) {
    // An AI config already assigned is kept. Otherwise the game state's config comes before the
    // default asset, and the level is set only once a config is there.
    if (!env->config) {
      auto* gs = foundation::GameStates::Instance(&ctx);
      env->config = gs ? &gs->aiConfig() : &ctx.Service<foundation::ConfigAssets>().Get<ai::RoleAIConfig>("config/RoleAIConfig");
    }
    env->SetLevel(data.level);
  }
  if (auto* s = state()) s->Set(RoleState::Type::IsUnDead, data.isUndead);
  if (!data.skinName.empty()) {
    SkinName = data.skinName;
    if (auto* a = animator()) a->SetSkin(data.skinName);
  }
  // Only remembered here; Start reads it, after Awake has finished.
  isRespawn_ = data.isRespawn;
}

// The team lives on the entity, so without one nothing is stored. Setting the same team again
// raises no event.
void Role::SetTeamId(int teamId) {
  auto* e = entity();
  if (!e || e->TeamId == teamId) return;
  e->TeamId = teamId;
  TeamIdChanged.Raise();
}

void Role::CastBornSkill() {
  if (!config_ || !config_->bornSkillInfo) return;
  if (auto* c = caster()) c->TryCast(config_->bornSkillInfo->CreateSkill(&node()));
}

void Role::MakeSelf() {
  if (auto* w = weaponManager()) w->MakeSelf();
  if (auto* i = inventoryManager()) i->MakeSelf();
}

// The capsule manager names the item and the inventory manager holds it. Lacking either is passed
// over silently, but an item that no inventory accepts is logged as an error.
void Role::AddDefaultCapsule() {
  world::CapsuleManager* cm = capsuleManager();
  world::InventoryManager* im = inventoryManager();
  const world::CapsuleItemInfo* info = cm ? cm->capsuleItemInfo : nullptr;
  if (!info || !im) return;
  world::Inventory* inv = im->GetInventory(info);
  if (!inv) {
    context().logger().Error(engine::Format("{0} has no inventory for its capsule {1}", node().name(), info->assetName()));
    return;
  }
  inv->Add(info, 1);
}

void Role::Start() {
  AddDefaultCapsule();
  if (isRespawn_) CastBornSkill();
}

const Role::FrameParts& Role::KeepFrameParts() {
  parts_.entity = entity();
  // Depends on the entity taken just above, as the agent below depends on the movement.
  parts_.entityVisibility = parts_.entity ? parts_.entity->Visibility() : nullptr;
  parts_.visibility = visibility();
  parts_.renderer = renderer();
  parts_.health = health();
  parts_.attr = attr();
  parts_.movement = movement();
  parts_.agent = parts_.movement ? parts_.movement->agent() : nullptr;
  parts_.state = state();
  parts_.caster = caster();
  // Storing the count plus one keeps 0 free to mean "resolve again". With 41 objects destroyed the
  // stamp is 42 and Parts returns at once; the next destruction makes it expect 43, and the
  // siblings are resolved afresh.
  parts_.stamp = parts_.destroyed != &kNotCounted ? *parts_.destroyed + 1 : 0;
  return parts_;
}

void Role::Update() {
  double now = context().time().time;
  // Each sibling is taken where its handle was read: after a call that could free an object the
  // parts are looked at again.
  const FrameParts& p = Parts();
  auto* vis = p.visibility;
  auto* r = p.renderer;
  auto* h = p.health;
  auto* a = p.attr;
  if (r) {
    const bool renderVisible = p.entityVisibility
                                   ? foundation::EntityExtersion::IsRenderVisible(p.entity, p.entityVisibility)
                                   : foundation::EntityExtersion::IsRenderVisible(p.entity);
    // With both visibility and health present, the four flags go over in one call; otherwise each
    // is set alone, and those whose source is missing are left as they were.
    if (vis && h) {
      r->SetFrameFlags(vis->IsVisibleAt(now), renderVisible, h->Shield() > 0, now < p.highlightEnd);
    } else {
      if (vis) r->SetIsVisible(vis->IsVisibleAt(now));
      r->SetIsRenderVisible(renderVisible);
      if (h) r->SetIsShieldActive(h->Shield() > 0);
      r->SetIsHighlight(now < p.highlightEnd);
    }
  }
  // Asked again because the renderer calls above may free an object; when none was freed this
  // costs one comparison.
  const FrameParts& q = Parts();
  auto* m = q.movement;
  if (m && a)
    if (auto* agent = q.agent) agent->SetSpeed(vis && vis->IsInGrass() ? a->speedInGrass.Value() : a->speed.Value());
  // Setting the agent's speed frees nothing: the parts taken after the renderer still hold.
  if (h) {
    if (auto* s = q.state) h->SetStateFlags(s->IsUnharmed(), s->IsUnDead());
  }
  if (vis && a) vis->SetViewScale(a->viewScale.Value());
  // Taken afresh once more, after the calls into health and visibility.
  auto* c = Parts().caster;
  if (c && m && c->IsCasting() && !m->IsMoveStopped()) c->TryStopReading();
}

// Gains are ignored. A hit at time 12.0 sets the end to 12.1, and another at 12.05 moves it to
// 12.15: hits replace the end time and do not add up.
void Role::Health_Changed(float delta) {
  if (delta >= 0) return;
  parts_.highlightEnd = static_cast<float>(context().time().time) + kHighlightTime;
  if (auto* c = caster(); c && c->IsCasting()) c->TryStopReading();
}

void Role::OnStateChanged(RoleState::Type s, bool value) {
  switch (s) {
    case RoleState::Type::IsImprisoned:
      // Only the client that owns the view holds the movement.
      if (auto* v = view(); v && v->isMine())
        if (auto* m = movement()) m->SetIsImprisoned(value);
      break;
    case RoleState::Type::IsSilent:
      if (auto* c = caster()) c->SetIsSilent(value);
      break;
    case RoleState::Type::IsIgnoreInvisible:
      if (auto* vis = visibility()) vis->SetIsIgnoreInVisible(value);
      break;
    case RoleState::Type::IsIgnoreHit:
      // Inverted: ignoring hits means bullets may no longer explode on the entity.
      if (auto* e = entity()) e->SetIsBulletExplotionable(!value);
      break;
    case RoleState::Type::IsMapSight:
      if (auto* vis = visibility()) vis->SetIsMapSight(value);
      break;
    default: break;
  }
}

void Role::OnTryCastStarted(combat::Skill* skill, bool ok) {
  // A refused cast neither turns the role nor reveals it.
  if (!ok || !skill || !skill->Info()) return;
  if (skill->Info()->faceToCastDir)
    if (auto* m = movement(); m && caster()) m->ForceFacingTo(caster()->CastDir());
  if (skill->Info()->causeVisible)
    if (auto* vis = visibility()) vis->KeepVisibleForAWhile(kCauseVisibleTime);
}

void Role::OnDied(foundation::Entity* who, foundation::Entity* killer) {
  (void)who;
  // The killer is traced to the role behind it; a death with no such role counts for nobody. This
  // role's own robot flag picks which of the killer's counters goes up.
  if (auto* killerRole = dynamic_cast<Role*>(foundation::EntityExtersion::GetRooterRole(killer))) {
    if (IsRobot)
      killerRole->KillRobotCount++;
    else
      killerRole->KillPlayerCount++;
  }
  // The parts that move, hit, see and animate go off at once, while the node stays for the 1.5
  // second delay below. The role itself is not disabled here.
  if (auto* m = movement()) m->SetEnabled(false);
  if (auto* area = skillArea()) area->SetEnabled(false);
  if (auto* vis = visibility()) vis->SetEnabled(false);
  if (auto* ac = animationController()) ac->SetEnabled(false);
  if (auto* col = collider()) col->SetEnabled(false);
  if (auto* c = caster()) c->Stop();
  if (auto* bot = ai()) bot->Stop();
  if (auto* res = buildResManager()) res->DropAllRes();
  if (auto* inv = inventoryManager()) inv->DropAll();
  if (auto* drop = itemDropper()) drop->Drop(config_ ? config_->itemToDropWhileDie : nullptr, 1, true);
  context().Destroy(&node(), kDestroyDelayAfterDeath);
}

// The counterpart of the RoleLoaded raised at the end of Awake; listeners that kept the pointer
// must let it go now.
void Role::OnDestroy() { context().Service<RoleEvents>().RoleDestroyed.Raise(this); }

}  // namespace match
