/*
 * Passes the stick's direction on to the bound role's movement, and keeps a marker placed beside
 * the local role. MoveJoystick subscribes to the stick and to the role's skill caster on Bind; the
 * caster's event sets the time that holds moves back. RoleMovePoint follows its role's stick
 * direction each frame and destroys its own node once another role turns out to be the local one.
 */
#include "hud/controls/move_joystick.h"

#include <nlohmann/json.hpp>

#include "combat/skill/skill_caster.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "hud/controls/my_joystick.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "match/role/role_movement.h"

namespace hud {

namespace {
// Moves wait this long after the role's skill starts charging up.
constexpr double kHoldAfterReading = 0.8;
}  // namespace

void MoveJoystick::Bind(engine::Node* obj) {
  // Earlier subscriptions go first, so that binding again does not leave two handlers driving
  // movement.
  DropBound();
  movement_ = engine::Ref<match::RoleMovement>(obj ? obj->GetComponent<match::RoleMovement>() : nullptr);
  caster_ = engine::Ref<combat::SkillCaster>(obj ? obj->GetComponent<combat::SkillCaster>() : nullptr);
  if (auto* c = caster_.get())
    Hold(c->ReadingStarted.Subscribe([this](combat::Skill*) { readingStartTime_ = context().time().time; }));
  if (auto* j = joystick.get()) {
    Hold(j->MoveStated.Subscribe([] {}));
    Hold(j->Moved.Subscribe([this](engine::Vector2 d) { OnMoved(d); }));
    Hold(j->MoveStopped.Subscribe([this] {
      if (auto* m = movement_.get()) m->Stop();
    }));
  }
}

void MoveJoystick::UnBind() { DropBound(); }

// The stick's y becomes the ground's z, and lengths below 1 are kept: (0, 0.5) moves by (0, 0,
// 0.5). A zero direction is ignored, as stopping is left to MoveStopped.
void MoveJoystick::OnMoved(engine::Vector2 dir) {
  if (dir.sqrMagnitude() == 0) return;
  engine::Vector3 v{dir.x, 0, dir.y};
  if (v.magnitude() > 1) v = v.normalized();
  // With reading started at 10.0, moves pass only after 10.8. Earlier ones are dropped, not
  // queued; a stick still held reports again next frame, so movement then begins by itself.
  if (context().time().time - readingStartTime_ > kHoldAfterReading)
    if (auto* m = movement_.get()) m->MoveByDir(v);
}

void MoveJoystick::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "joystick", joystick);
}

void RoleMovePoint::Awake() {
  if (!movement) movement = engine::Ref<match::RoleMovement>(node().GetComponentInParent<match::RoleMovement>());
  selfMaked_ = match::RoleManager::Of(context()).SelfMaked.Subscribe(
      [this](match::Role* self, bool) { OnSelfMaked(self); });
}

// Covers a local role chosen before Awake subscribed. With no local role yet the marker stays, and
// OnSelfMaked decides later.
void RoleMovePoint::Start() {
  if (!movement) movement = engine::Ref<match::RoleMovement>(node().GetComponentInParent<match::RoleMovement>());
  match::Role* self = match::RoleManager::Of(context()).Self();
  auto* m = movement.get();
  if (self && (!m || &self->node() != &m->node())) context().Destroy(&node());
}

void RoleMovePoint::OnSelfMaked(match::Role* self) {
  auto* m = movement.get();
  match::Role* mine = m ? m->node().GetComponent<match::Role>() : nullptr;
  if (mine != self) context().Destroy(&node());
}

void RoleMovePoint::Update() {
  auto* m = movement.get();
  if (!m) return;
  engine::Vector3 d = m->MoveJoystickDir;
  node().SetPosition(m->node().position() + engine::Vector3{2 * d.x, 3 * d.z, 0});
}

void RoleMovePoint::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "movement", movement);
}

}  // namespace hud
