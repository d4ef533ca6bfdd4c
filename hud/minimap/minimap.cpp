#include "hud/minimap/minimap.h"

#include "engine/core/context.h"

namespace hud {

Minimap* Minimap::Instance() { return engine::InstanceOf<Minimap>(); }

void Minimap::HideAll() {
  centerShown_ = false;
  rightupShown_ = false;
}

void Minimap::ShowCenter() {
  centerShown_ = true;
  rightupShown_ = false;
  centerShowed_.Raise();
}

void Minimap::ShowRightup() {
  rightupShown_ = true;
  centerShown_ = false;
  rightupShowed_.Raise();
}

void Minimap::Awake() {
  if (engine::ClaimInstance(this)) engine::Provide<foundation::IMinimap>(context(), this, this);
}

void Minimap::OnDestroy() {
  engine::Unprovide<foundation::IMinimap>(context(), this);
  engine::ReleaseInstance(this);
}

}  // namespace hud
