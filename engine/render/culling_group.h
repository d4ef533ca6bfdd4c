#pragma once
// Visibility of many bounding spheres against one camera, for switching far-away things off.
// The owner keeps the sphere array and the group reads it in place (the first `count` entries)
// once per frame, after the frame's late updates (when cameras have moved); every sphere whose
// visibility changed is reported through the callback, on the main thread. New spheres start
// invisible, so a visible one is reported at the next evaluation.
// A sphere is tested again only when it may have changed side: it moved, the camera turned or
// changed its projection, or the camera travelled farther than the sphere's distance to the
// nearest edge of the view at its last test. While no sphere moved and the camera stayed within
// the least of those distances (or stood), an evaluation looks at no sphere one by one.
#include <functional>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/object.h"
#include "engine/math/ray.h"
#include "engine/render/camera.h"

namespace engine {

class Camera;
class CullingSystem;

struct CullingGroupEvent {
  int index = 0;
  bool isVisible = false;
  bool wasVisible = false;
  bool hasBecomeVisible() const { return isVisible && !wasVisible; }
  bool hasBecomeInvisible() const { return !isVisible && wasVisible; }
};

class CullingGroup {
 public:
  explicit CullingGroup(Context& ctx);
  ~CullingGroup();
  CullingGroup(const CullingGroup&) = delete;
  CullingGroup& operator=(const CullingGroup&) = delete;

  // The array is the caller's and must outlive the group or be replaced.
  void SetBoundingSpheres(const BoundingSphere* spheres, int capacity);
  // For an owner that says when it writes the array (SpheresWritten after each write, before the
  // next evaluation): the array is then compared with the group's copy only after a write.
  void TellsWrites() {
    tellsWrites_ = true;
    Unvouch();
  }
  void SpheresWritten() { written_ = true; }
  void SetBoundingSphereCount(int count);
  int boundingSphereCount() const { return count_; }
  Camera* targetCamera() const { return camera_.get(); }
  void SetTargetCamera(Camera* cam) {
    camera_ = Ref<Camera>(cam);
    Forget();
  }
  std::function<void(const CullingGroupEvent&)> onStateChanged;

  bool IsVisible(int index) const;
  // Index `to` takes over what index `from` remembered (an owner that moves a sphere into a
  // freed index keeps the moved sphere's state, not the freed one's).
  void MoveState(int from, int to);
  // Writes the indices (from `firstIndex`) whose visibility is `visible` into `result`, at most
  // `capacity` of them; gives how many were written.
  int QueryIndices(bool visible, int* result, int capacity, int firstIndex = 0) const;
  // Stops evaluating (the destructor does it too).
  void Dispose();
  bool disposed() const { return disposed_; }

  // Evaluates now (the culling system calls this every frame).
  void Evaluate();

 private:
  // The view's parts that the budget does not cover: any change tests every sphere again.
  struct ViewShape {
    float m[3][3];
    float halfHeight, aspect, nearClip, farClip;
    bool orthographic;
    static ViewShape Of(const CameraView& view);
    // Each part the same (as bits) as the view's: the same bits judge every sphere alike (parts
    // equal as floats but not as bits, such as -0 and 0, only have every sphere tested again).
    bool Matches(const CameraView& view) const;
  };
  void Forget();
  void Unvouch() {
    passValid_ = false;
    passBroken_ = true;
    written_ = true;
  }
  Context& ctx_;
  const BoundingSphere* spheres_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  Ref<Camera> camera_;
  std::vector<uint8_t> visible_;
  // Per sphere: how far the camera may go from the last pass's position before its answer can
  // change (negative: test it at the next pass), and the sphere as last looked at (compared as
  // bytes).
  std::vector<float> room_;
  std::vector<BoundingSphere> seen_;
  ViewShape shape_{};
  bool shapeKnown_ = false;
  // The last pass over every sphere: the camera position then, and the least room; a pass vouches
  // for the next evaluations until a sphere or the group's state changes.
  Vector3 passPosition_;
  float passRoom_ = -1;
  bool passValid_ = false;
  bool passBroken_ = false;
  bool disposed_ = false;
  // An owner that tells its writes; whether the array may differ from the copies (anything that
  // changes the group's state counts as a write).
  bool tellsWrites_ = false;
  bool written_ = true;
};

// Whether a sphere can touch the view (as CameraView::SphereVisible answers), and into `budget`
// how far the camera may move, keeping its rotation and projection, before that answer can
// change; never more than the true distance, with room for rounding.
bool SphereVisibleWithin(const CameraView& view, Vector3 center, float radius, float& budget);

class CullingSystem : public System {
 public:
  int Order() const override { return 800; }
  void OnLateUpdate() override;
  void Add(CullingGroup* g) { groups_.push_back(g); }
  void Remove(CullingGroup* g);

 private:
  std::vector<CullingGroup*> groups_;
  bool evaluating_ = false;
};

}  // namespace engine
