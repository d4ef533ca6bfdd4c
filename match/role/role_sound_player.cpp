/*
 * Subscribes to events around one role and answers them with sounds and voice lines from its
 * RoleConfig. Awake resolves the references and hooks the events that come from shared services;
 * Start hooks the parts of the role itself, skipping those it lacks. Handlers look up the role,
 * sound player and speaker again at each event and do nothing when a needed one is gone. One-off
 * sounds mostly go through PlayFromRole, while reading and conveyor sounds use soundPlayer
 * directly because they must be stopped later.
 */
#include "match/role/role_sound_player.h"

#include "combat/weapon/weapon_info.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "foundation/contracts/match.h"
#include "foundation/contracts/match_camera.h"
#include "match/net/player_message_manager.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"

namespace match {

void RoleSoundPlayer::Awake() {
  engine::Context& ctx = context();
  if (!soundPlayer) soundPlayer = engine::Ref<foundation::SoundPlayer>(node().GetComponent<foundation::SoundPlayer>());
  if (!speaker) speaker = engine::Ref<VoiceSpeaker>(node().GetComponent<VoiceSpeaker>());
  if (!role) role = engine::Ref<Role>(node().GetComponent<Role>());
  RoleManager::Of(ctx).Died.Subscribe(this, [this](Role* dead, foundation::Entity*) {
    Role* r = role.get();
    // The manager reports the death of any role, so the others are filtered out here.
    if (!r || dead != r || !r->config()) return;
    PlayFromRole(r->config()->deadSound);
    if (auto* s = speaker.get()) s->Play(r->config()->deadVoice);
  });
  ctx.Service<foundation::GameManagerEvents>().GameEnded.Subscribe(this, [this](foundation::IGameManager*) { OnGameEnded(); });
  // Covers the camera switching to a role that is already on a belt. The ConveyorBeltMoved handler
  // in Start ignores roles the camera is not bound to, so without this the belt would stay silent
  // until its direction changed. A direction of -1 plays the slow-down sound, 0 plays nothing.
  ctx.Service<foundation::CameraManagerEvents>().BinderChangged.Subscribe(this, [this](engine::Node*, engine::Node* to) {
    Role* r = role.get();
    auto* sp = soundPlayer.get();
    auto* m = r ? r->movement() : nullptr;
    if (!sp || !m || to != &node() || m->ConveyorMoveDir() == 0 || !r->config()) return;
    sp->Play(m->ConveyorMoveDir() > 0 ? &r->config()->conveyorBeltSpeedUpSound : &r->config()->conveyorBeltSlowDownSound, &node());
  });
}

void RoleSoundPlayer::Start() {
  Role* r = role.get();
  // Without a config no handler below is attached; those that need one capture this pointer
  // instead of asking the role again.
  if (!r || !r->config()) return;
  const RoleConfig* cfg = r->config();
  if (auto* vis = r->visibility())
    vis->InGrassChanged.Subscribe(this, [this, cfg](bool inGrass) {
      if (inGrass) PlayFromRole(cfg->enterGrassSound);
    });
  if (auto* h = r->health()) {
    h->HPModified.Subscribe(this, [this, cfg](float delta) {
      // Only a negative change counts as a loss; a delta of exactly 0 plays the gain sound, as it
      // does for the two shield events below.
      if (delta < 0) {
        PlayFromRole(cfg->removeHpSound);
        if (auto* s = speaker.get()) s->Play(cfg->removeHpVoice);
      } else {
        PlayFromRole(cfg->addHpSound);
      }
    });
    h->BPModified.Subscribe(this, [this, cfg](float delta) { PlayFromRole(delta >= 0 ? cfg->addShieldShound : cfg->removeShieldShound); });
    h->ShieldModified.Subscribe(this, [this, cfg](float delta) {
      PlayFromRole(delta >= 0 ? cfg->addEnergyShieldSound : cfg->removeEnergyShieldSound);
    });
  }
  if (auto* st = r->state())
    st->Changed.Subscribe(this, [this, cfg](RoleState::Type bit, bool value) {
      Role* me = role.get();
      // Only gaining map sight matters, and only on another role that is an ally. The sound is
      // placed at the Self() role's node, not at the ally's.
      if (bit != RoleState::Type::IsMapSight || !value || !me || RoleExtersion::IsSelf(me)) return;
      Role* self = RoleManager::Of(context()).Self();
      if (RoleExtersion::GetRelationTo(me, self) != RoleRelation::Ally) return;
      foundation::PlayerSoundExtersion::Play(&cfg->allyGetMapSightSound, self ? &self->node() : nullptr, true);
    });
  if (auto* c = r->caster()) {
    c->TryCastStarted.Subscribe(this, [this, cfg](combat::Skill* skill, bool ok) {
      Role* me = role.get();
      auto* info = skill ? dynamic_cast<const combat::WeaponSkillInfo*>(skill->Info()) : nullptr;
      combat::SkillCaster* caster = me ? me->caster() : nullptr;
      // The sound is for a failed attempt with a weapon skill that allows it. A disabled caster or
      // a skill still cooling down stays silent.
      if (ok || !info || !info->canDumbFire || !caster || !caster->IsEnabled() || skill->CDPercent() > 0) return;
      PlayFromRole(cfg->dumbFireSound);
    });
    c->ReadingStarted.Subscribe(this, [this](combat::Skill* skill) {
      auto* sp = soundPlayer.get();
      if (sp && skill && skill->Info() && skill->Info()->readingTime > 0) sp->Play(&skill->Info()->readingSound, &node());
    });
    // Stops the sound however the reading ended; the flag is not looked at.
    c->ReadingEnded.Subscribe(this, [this](combat::Skill* skill, bool) {
      if (auto* sp = soundPlayer.get(); sp && skill && skill->Info()) sp->Stop(&skill->Info()->readingSound);
    });
  }
  if (auto* m = r->movement())
    m->ConveyorBeltMoved.Subscribe(this, [this, cfg](int dir) {
      // Each direction stops the opposite sound before starting its own, so going from 1 to -1
      // does not leave both playing. Direction 0 stops both.
      auto* sp = soundPlayer.get();
      auto* cm = engine::Provided<foundation::ICameraManager>(&context());
      if (!sp || !cm || cm->Binder() != &node()) return;
      if (dir > 0) {
        sp->Stop(&cfg->conveyorBeltSlowDownSound);
        sp->Play(&cfg->conveyorBeltSpeedUpSound, &node());
      } else if (dir < 0) {
        sp->Stop(&cfg->conveyorBeltSpeedUpSound);
        sp->Play(&cfg->conveyorBeltSlowDownSound, &node());
      } else {
        sp->Stop(&cfg->conveyorBeltSpeedUpSound);
        sp->Stop(&cfg->conveyorBeltSlowDownSound);
      }
    });
  if (auto* im = r->inventoryManager(); im && im->WeaponInventory())
    im->WeaponInventory()->Added.Subscribe(this, [this, cfg](world::Item* item, int) {
      auto* s = speaker.get();
      if (s && item && item->Quality() == world::ItemQuality::Level3) s->Play(cfg->pickGoodWeaponVoice);
    });
  if (auto* pm = PlayerMessageManager::Instance(&context()))
    pm->MessageReceived.Subscribe(this, [this, cfg](Player* from, PlayerMessage msg) {
      Role* me = role.get();
      auto* s = speaker.get();
      // Messages of other players arrive here too; only the one whose current role is this role
      // makes it speak. Types not listed below are silent.
      if (!me || !s || !from || from->CurrentRole() != me) return;
      switch (msg.type) {
        case PlayerMessage::Type::FollowMe: s->Play(cfg->followMeVoice); break;
        case PlayerMessage::Type::ThereAreItems: s->Play(cfg->thereAreItemsVoice); break;
        case PlayerMessage::Type::Retreat: s->Play(cfg->retreatVoice); break;
      }
    });
}

void RoleSoundPlayer::PlayFromRole(const foundation::PlayerSound& sound) {
  foundation::PlayerSoundExtersion::PlayFrom(&sound, &node(), &node());
}

void RoleSoundPlayer::OnGameEnded() {
  Role* r = role.get();
  if (!r || !r->config()) return;
  // Stays false without a team manager or an own team, so failSound is played then. The result is
  // that of the manager's Self() team, not of this role's team.
  bool win = false;
  if (auto* tm = engine::Provided<foundation::ITeamManager>(&context()))
    if (foundation::ITeam* t = tm->Self()) win = t->IsWin();
  foundation::PlayerSoundExtersion::Play(win ? &r->config()->winSound : &r->config()->failSound, &node(), true);
}

}  // namespace match
