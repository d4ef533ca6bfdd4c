/*
 * Switches between a corner map, a centre map and a radar, and paints the minimap picture once its
 * sprite is available. The show and hide methods change flags and then call Apply, which copies
 * all of them to the nodes. At most one of the two maps is switched on by a show call, while the
 * radar has its own flag. MinimapPicture checks its sprite on each Update, apart from those flags.
 */
#include "hud/minimap/minimap.h"

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/render/sprite.h"
#include "engine/ui/graphic.h"

namespace hud {

Minimap* Minimap::Instance() { return engine::InstanceOf<Minimap>(); }

void Minimap::Apply() {
  if (engine::Node* n = rightup.get()) n->SetActive(rightupShown_);
  if (engine::Node* n = center.get()) n->SetActive(centerShown_);
  if (engine::Node* n = radar.get()) n->SetActive(radarShown_);
}

// The radar is left as it is; only HideRader turns it off after Awake.
void Minimap::HideAll() {
  centerShown_ = false;
  rightupShown_ = false;
  Apply();
}

void Minimap::ShowRadar() {
  radarShown_ = true;
  Apply();
}

void Minimap::HideRader() {
  radarShown_ = false;
  Apply();
}

void Minimap::ShowCenter() {
  centerShown_ = true;
  rightupShown_ = false;
  Apply();
  // Raised after Apply, so listeners find the nodes already switched.
  centerShowed_.Raise();
}

void Minimap::ShowRightup() {
  rightupShown_ = true;
  centerShown_ = false;
  Apply();
  rightupShowed_.Raise();
}

void Minimap::Awake() {
  // The maps start as the scene has them; the radar starts hidden.
  if (engine::Node* n = rightup.get()) rightupShown_ = n->activeSelf();
  if (engine::Node* n = center.get()) centerShown_ = n->activeSelf();
  radarShown_ = false;
  Apply();
  // Only the minimap that wins the instance claim is offered as the IMinimap service.
  if (engine::ClaimInstance(this)) engine::Provide<foundation::IMinimap>(context(), this, this);
}

void Minimap::OnDestroy() {
  engine::Unprovide<foundation::IMinimap>(context(), this);
  engine::ReleaseInstance(this);
}

void Minimap::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadNodeRef(fields, "rightup", rightup);
  scope.ReadNodeRef(fields, "center", center);
  scope.ReadNodeRef(fields, "radar", radar);
}

void MinimapPicture::Update() {
  engine::Image* img = image.get();
  if (!img) return;
  // Until the snapshot is taken the picture is missing: it is looked for again only once the
  // library changed, not every frame.
  const engine::SpriteInfo* pic = sprite.empty() ? nullptr : picture_.Find(context().Service<engine::SpriteLibrary>(), sprite);
  const bool show = pic && pic->hasPicture();
  // Nothing is repainted while the state holds. With no picture the colour is compared too, so an
  // image not yet in the ground colour gets it even though shown_ has not changed.
  if (show == shown_ && (show || img->color == ground)) return;
  shown_ = show;
  img->sprite = show ? sprite : std::string();
  img->color = show ? engine::Color::white() : ground;
}

void MinimapPicture::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "sprite", sprite);
  scope.Read(f, "ground", ground);
  scope.ReadComponentRef(f, "image", image);
}

}  // namespace hud
