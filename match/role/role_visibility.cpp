#include "match/role/role_visibility.h"

#include <vector>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"

namespace match {

void RoleVisibility::Awake() {
  viewScale_ = 1;
  if (!grassDetector && detectorNode_)
    grassDetector = engine::Ref<engine::SphereCollider>(detectorNode_->GetComponent<engine::SphereCollider>());
  if (auto* d = grassDetector.get()) d->SetIsTrigger(true);
}

bool RoleVisibility::IsVisible() const { return IsVisibleAt(context().time().time); }

void RoleVisibility::KeepVisibleForAWhile(float t) { visibleEndTime_ = context().time().time + t; }

void RoleVisibility::SetIsInGrass(bool on) {
  if (on == isInGrass_) return;
  isInGrass_ = on;
  // Set from outside, the flag is brought back to the grasses by the next frame.
  SetUpdateIdle(false);
  InGrassChanged.Raise(on);
}

void RoleVisibility::WakeForSelf(engine::Node& roleNode) {
  std::vector<RoleVisibility*> all;
  roleNode.GetComponents<RoleVisibility>(all);
  for (RoleVisibility* v : all) v->SetUpdateIdle(false);
}

bool RoleVisibility::IsGrass(const engine::Collider& c) const { return (grassLayer & (1 << c.node().layer())) != 0; }

void RoleVisibility::OnTriggerEnter(engine::Collider& other) {
  if (!IsGrass(other)) return;
  grasses_.push_back(engine::Ref<engine::Collider>(&other));
  SetUpdateIdle(false);
}

void RoleVisibility::OnTriggerExit(engine::Collider& other) {
  if (!IsGrass(other)) return;
  for (auto it = grasses_.begin(); it != grasses_.end(); ++it)
    if (it->get() == &other) {
      grasses_.erase(it);
      return;
    }
}

void RoleVisibility::DropGrassesLeft(engine::Vector3 pos) {
  for (size_t i = grasses_.size(); i-- > 0;) {
    engine::Collider* g = grasses_[i].get();
    if (!g || !g->node().activeInHierarchy() ||
        engine::Vector3::Distance(g->node().position(), pos) > kMaxGrassDistance)
      grasses_.erase(grasses_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void RoleVisibility::SizeDetector() {
  if (auto* d = grassDetector.get()) {
    d->node().SetActive(isInGrass_);
    d->SetRadius(GrassSightRange());
  }
}

void RoleVisibility::Update() {
  const engine::Vector3 pos = node().position();
  if (!grasses_.empty()) DropGrassesLeft(pos);
  // Whether this is the local player's role, as SceneNodeExtension::IsSelf asks it, without the
  // look-up through the interface: every role asks every frame. Only that role reads its
  // detector's handle (a line of its own and a table slot on every other role).
  const RoleManager* roles = context().FindService<RoleManager>();
  const Role* self = roles ? roles->Self() : nullptr;
  const bool isSelf = self && &self->node() == &node();
  if (isSelf) SizeDetector();
  const bool in = !grasses_.empty();
  if (in != isInGrass_) SetIsInGrass(in);
  // Another role out of grass has nothing to do until a grass enters, the flag is set from
  // outside or it becomes the local role: each of those ends the idle.
  if (!in && !isInGrass_ && !isSelf && idleAllowed_) SetUpdateIdle(true);
}

void RoleVisibility::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadLayerMask(f, "grassLayer", grassLayer);
  float range = grassSightRange.BaseValue();
  if (scope.ReadNonNegative(f, "grassSightRange", range)) grassSightRange.SetBaseValue(range);
  scope.ReadNodeRef(f, "grassDetector", detectorNode_);
}

}  // namespace match
