// Type names of the animator and the skeletal figures for data files.
#include "engine/anim/animator.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/loader.h"

namespace engine {

void RegisterAnimationComponents(ComponentRegistry& r) {
  r.Register<Animator>("Animator");
  r.Register<SkeletonAnimation>("SkeletonAnimation");
  r.Register<SkeletonGraphic>("SkeletonGraphic");
  r.Register<SkeletonBoneNode>("SkeletonBoneNode");
}

}  // namespace engine
