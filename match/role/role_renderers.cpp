// The skeletal and the engine role renderers, and the two small effects beside them.
#include <vector>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/render/renderers.h"
#include "foundation/entity/entity.h"
#include "match/role/engine_role_renderer.h"
#include "match/role/role_effects.h"
#include "match/role/skeletal_role_renderer.h"

namespace match {

namespace {
// Gives null both when the key is not read and when the library does not know the name; only the
// second is logged here. The callers test for null, so a failed read leaves the material they
// already had.
std::shared_ptr<engine::Material> ReadMaterial(const nlohmann::json& f, const char* key, engine::LoadScope& scope) {
  std::string name;
  if (!scope.Read(f, key, name)) return nullptr;
  auto m = scope.context().Service<engine::MaterialLibrary>().Find(name);
  if (!m) scope.Error(key, "unknown material " + name);
  return m;
}
}  // namespace

// ---- SkeletalRoleRenderer ----

void SkeletalRoleRenderer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  if (auto m = ReadMaterial(f, "highLightMaterial", scope)) highLightMaterial = std::move(m);
  if (auto it = f.find("objectsToHideWhileRenderInvisible"); it != f.end()) {
    if (!it->is_array()) {
      scope.Error("objectsToHideWhileRenderInvisible", "expected an array of node paths");
    } else {
      // The fixups keep pointers into the list, so it is sized once before they are taken.
      objectsToHideWhileRenderInvisible.assign(it->size(), {});
      // ReadNodeRef looks a path up by key in an object, so each array element is wrapped in a
      // one-key object first.
      for (size_t i = 0; i < it->size(); ++i) {
        nlohmann::json one = {{"node", (*it)[i]}};
        scope.ReadNodeRef(one, "node", objectsToHideWhileRenderInvisible[i]);
      }
    }
  }
}

// The order matters: an unset renderer falls back to the skeleton animation, which must be
// resolved by then, and originMaterial is read from whichever renderer results.
void SkeletalRoleRenderer::Awake() {
  if (!skeletonAnimation) skeletonAnimation = engine::Ref<engine::SkeletonAnimation>(node().GetComponent<engine::SkeletonAnimation>());
  if (!renderer) renderer = engine::Ref<engine::Renderer>(skeletonAnimation.get());
  if (auto* r = renderer.get()) originMaterial = r->sharedMaterial();
}

// The role core calls this every frame, so an unchanged value returns early and the alpha is
// written only on a change.
void SkeletalRoleRenderer::SetIsVisible(bool v) {
  if (v == visible_) return;
  if (auto* fig = skeletonAnimation.get(); fig && fig->skeleton()) fig->SetAlpha(v ? 1.0f : 0.5f);
  visible_ = v;
}

// The listed nodes are switched with the renderer because disabling a renderer leaves other nodes
// as they were. Entries whose node is gone are skipped.
void SkeletalRoleRenderer::SetIsRenderVisible(bool v) {
  if (v == renderVisible_) return;
  if (auto* r = renderer.get()) r->SetEnabled(v);
  for (auto& n : objectsToHideWhileRenderInvisible)
    if (auto* node = n.get()) node->SetActive(v);
  renderVisible_ = v;
}

void SkeletalRoleRenderer::SetIsHighlight(bool v) {
  if (v == isHighlight_) return;
  if (auto* r = renderer.get()) {
    if (v) {
      // Read again at each highlight, so a material assigned after Awake is the one that comes
      // back. The early return above protects this: a second true in a row would save the
      // highlight material as the original.
      originMaterial = r->sharedMaterial();
      r->SetSharedMaterial(highLightMaterial);
    } else {
      r->SetSharedMaterial(originMaterial);
    }
  }
  isHighlight_ = v;
}

void SkeletalRoleRenderer::SetIsShieldActive(bool v) { isShieldActive_ = v; }

// ---- EngineRoleRenderer ----

void EngineRoleRenderer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  if (auto m = ReadMaterial(f, "transparentMaterial", scope)) transparentMaterial = std::move(m);
  if (auto m = ReadMaterial(f, "highLightMaterial", scope)) highLightMaterial = std::move(m);
}

// Fills renderers and oldMaterials in step: index i in one belongs to index i in the other. Line
// renderers and nodes tagged Minimap or Effect stay out of both lists, so fading, highlighting and
// hiding do not touch them.
void EngineRoleRenderer::Awake() {
  std::vector<engine::Renderer*> all;
  node().GetComponentsInChildren<engine::Renderer>(all, true);
  renderers.clear();
  oldMaterials.clear();
  for (engine::Renderer* r : all) {
    if (dynamic_cast<engine::LineRenderer*>(r)) continue;
    const std::string& tag = r->node().tag();
    if (tag == "Minimap" || tag == "Effect") continue;
    renderers.emplace_back(r);
    oldMaterials.push_back(r->sharedMaterial());
  }
}

void EngineRoleRenderer::SetAll(const std::shared_ptr<engine::Material>& m) {
  for (auto& r : renderers)
    if (auto* rr = r.get()) rr->SetSharedMaterial(m);
}

// A renderer that no longer exists is skipped but keeps its slot, so the later indices still match
// their saved materials.
void EngineRoleRenderer::RestoreOld() {
  for (size_t i = 0; i < renderers.size(); ++i)
    if (auto* r = renderers[i].get()) r->SetSharedMaterial(oldMaterials[i]);
}

void EngineRoleRenderer::SetIsVisible(bool v) {
  if (v == visible_) return;
  if (v)
    RestoreOld();
  else
    SetAll(transparentMaterial);
  visible_ = v;
}

void EngineRoleRenderer::SetIsRenderVisible(bool v) {
  if (v == renderVisible_) return;
  for (auto& r : renderers)
    if (auto* rr = r.get()) rr->SetEnabled(v);
  renderVisible_ = v;
}

// Ending the highlight returns to the look that the current visibility asks for: the saved
// materials for a visible role, the transparent one for a hidden role.
void EngineRoleRenderer::SetIsHighlight(bool v) {
  if (v == isHighlight_) return;
  if (v)
    SetAll(highLightMaterial);
  else if (visible_)
    RestoreOld();
  else
    SetAll(transparentMaterial);
  isHighlight_ = v;
}

void EngineRoleRenderer::SetIsShieldActive(bool v) { isShieldActive_ = v; }

// ---- AutoHightlight ----

void AutoHightlight::SetAlpha(float a) {
  // The entity's animation may be of another kind, hence the cast; the child search is the
  // fallback. Without an entity or a figure nothing happens.
  foundation::Entity* e = foundation::EntityManager::Find(&node());
  if (!e) return;
  auto* fig = dynamic_cast<engine::SkeletonAnimation*>(e->animation.get());
  if (!fig) fig = e->node().GetComponentInChildren<engine::SkeletonAnimation>(true);
  if (fig) fig->SetAlpha(a);
}

void AutoHightlight::Start() { SetAlpha(0.5f); }
void AutoHightlight::OnDestroy() { SetAlpha(1); }

// ---- ShieldEffect ----

void ShieldEffect::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "speed", speed);
  scope.Read(f, "maxStrength", maxStrength);
  scope.Read(f, "minStrength", minStrength);
}

void ShieldEffect::Awake() { strength = minStrength; }

void ShieldEffect::Start() {
  // Update tests the renderer reference before it uses the raw material pointer, since that
  // pointer was obtained from the renderer.
  auto* r = node().GetComponent<engine::Renderer>();
  renderer_ = engine::Ref<engine::Component>(r);
  shiledMaterial = r ? &r->material() : nullptr;
}

// Moves strength back and forth between the two bounds, clamping at each turn so that a long frame
// cannot overshoot. With bounds 0.2 and 1, speed 2 and frames of 0.1 s, 0.9 becomes 1.1, is cut to
// 1 and turns round; the next frame gives 0.8.
void ShieldEffect::Update() {
  if (!renderer_ || !shiledMaterial) return;
  strength += context().time().deltaTime * speed * changeDir;
  if (strength > maxStrength) {
    strength = maxStrength;
    changeDir = -1;
  } else if (strength < minStrength) {
    strength = minStrength;
    changeDir = 1;
  }
  shiledMaterial->SetFloat("_Strength", strength);
}

}  // namespace match
