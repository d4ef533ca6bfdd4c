#pragma once
// A role's grass tracking and sight: the grass volumes it stands in (from its trigger contacts),
// its visibility in grass with the keep-visible timer, its view scale and the sight flags that
// the entity sight rules read.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/physics/collider.h"
#include "foundation/entity/entity_interfaces.h"
#include "foundation/stats/attr.h"

namespace match {

class RoleVisibility final : public engine::Component, public foundation::IVisibility {
 public:
  // Farther than this from the role, a tracked grass volume is dropped without an exit.
  static constexpr float kMaxGrassDistance = 4.5f;

  int grassLayer = 0;  // layer mask of grass trigger volumes
  mutable foundation::Attr grassSightRange{2};
  // A trigger sphere on a child node (on a layer that does not meet grass), used by the local role.
  engine::Ref<engine::SphereCollider> grassDetector;
  engine::Event<bool> InGrassChanged;

  bool IsVisible() const override;
  // As IsVisible at the context's time `now` (the role's frame has it in hand).
  bool IsVisibleAt(double now) const { return !isInGrass_ || now < visibleEndTime_; }
  void KeepVisibleForAWhile(float t);
  bool IsInGrass() const override { return isInGrass_; }
  [[gnu::noinline]] void SetIsInGrass(bool on);
  bool IsIgnoreInVisible() const override { return isIgnoreInVisible_; }
  void SetIsIgnoreInVisible(bool on) { isIgnoreInVisible_ = on; }
  bool IsMapSight() const override { return isMapSight_; }
  void SetIsMapSight(bool on) { isMapSight_ = on; }
  float ViewScale() const override { return viewScale_; }
  void SetViewScale(float s) { viewScale_ = s; }
  float GrassSightRange() const override { return grassSightRange.Value(); }
  size_t grassCount() const { return grasses_.size(); }

  void Awake() override;
  void Update() override;
  // Ends the idle of the visibilities on a role that becomes the local one (it sizes its detector).
  static void WakeForSelf(engine::Node& roleNode);
  // Runs every frame, as before it learnt to idle (for comparisons).
  void NeverIdle() {
    idleAllowed_ = false;
    SetUpdateIdle(false);
  }
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data-file fields: "grassLayer" (a mask or layer names), "grassSightRange" (base), "grassDetector" (node path).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool IsGrass(const engine::Collider& c) const;
  // Update's rarer parts, out of line: a role in the open, not the local one, saves few registers.
  [[gnu::noinline]] void DropGrassesLeft(engine::Vector3 pos);
  [[gnu::noinline]] void SizeDetector();
  bool isInGrass_ = false;
  bool isIgnoreInVisible_ = false;
  bool isMapSight_ = false;
  bool idleAllowed_ = true;
  float viewScale_ = 1;
  std::vector<engine::Ref<engine::Collider>> grasses_;
  double visibleEndTime_ = 0;
  engine::Ref<engine::Node> detectorNode_;
};

}  // namespace match
