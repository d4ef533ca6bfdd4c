// Type names of the presentation components (cameras, renderers, UI, animation) for data files.
#include "engine/anim/animator.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/loader.h"
#include "engine/render/camera.h"
#include "engine/render/particle_effect.h"
#include "engine/render/renderers.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/layout.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"

namespace engine {

// The strings are what data files write, separate from the C++ names: a class can be renamed
// freely, but changing its string stops existing data from finding it. A new component needs its
// own line here to be created by name through this registry.
void RegisterPresentationComponents(ComponentRegistry& r) {
  // RegisterRenderComponents registers this line and the next six under the same strings, leaving
  // out UI and animation. Keep both lists in step when adding or renaming a world renderer, or
  // data will load with one set and not the other.
  r.Register<Camera>("Camera");
  r.Register<SpriteRenderer>("SpriteRenderer");
  r.Register<ShapeRenderer>("ShapeRenderer");
  r.Register<GridRenderer>("GridRenderer");
  r.Register<LineRenderer>("LineRenderer");
  r.Register<TrailRenderer>("TrailRenderer");
  r.Register<ParticleEffect>("ParticleEffect");
  r.Register<Canvas>("Canvas");
  r.Register<CanvasScaler>("CanvasScaler");
  r.Register<CanvasGroup>("CanvasGroup");
  r.Register<RectTransform>("RectTransform");
  r.Register<Image>("Image");
  r.Register<Text>("Text");
  r.Register<RectMask2D>("RectMask2D");
  r.Register<Button>("Button");
  r.Register<Toggle>("Toggle");
  r.Register<ToggleGroup>("ToggleGroup");
  r.Register<Slider>("Slider");
  r.Register<InputField>("InputField");
  r.Register<HorizontalLayoutGroup>("HorizontalLayoutGroup");
  r.Register<VerticalLayoutGroup>("VerticalLayoutGroup");
  r.Register<GridLayoutGroup>("GridLayoutGroup");
  r.Register<LayoutElement>("LayoutElement");
  r.Register<ContentSizeFitter>("ContentSizeFitter");
  r.Register<PointerEvents>("PointerEvents");
  r.Register<Animator>("Animator");
  r.Register<SkeletonAnimation>("SkeletonAnimation");
  r.Register<SkeletonGraphic>("SkeletonGraphic");
  r.Register<SkeletonBoneNode>("SkeletonBoneNode");
}

}  // namespace engine
