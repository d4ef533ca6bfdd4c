#pragma once
// The match camera (the HUD's CameraManager) as earlier modules use it. The HUD's CameraManager
// implements it and installs itself while it lives; outside the match scene nothing is installed
// and the callers give their neutral result.
#include "engine/core/event.h"
#include "engine/math/vector.h"

namespace engine {
class Node;
class Camera;
}  // namespace engine

namespace foundation {

class ICameraManager {
 public:
  virtual ~ICameraManager() = default;
  // The node the camera follows, or none.
  virtual engine::Node* Binder() const = 0;
  // Jumps to the position plus the bind offset, following nothing.
  virtual void Bind(engine::Vector3 position) = 0;
  // The orthographic camera that follows the bound role.
  virtual engine::Camera* bindCamera() const = 0;
  // Ground extent of the view in depth: 2 * orthographic size * height scale.
  virtual float Height() const = 0;
  virtual void Shake(float duration, float amount, float speed) = 0;
};

// CameraManager's static event, raised after Binder changed to a different node (from, to).
struct CameraManagerEvents {
  engine::Event<engine::Node*, engine::Node*> BinderChangged;
};

}  // namespace foundation
