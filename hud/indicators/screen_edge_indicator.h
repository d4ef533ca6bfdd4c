#pragma once
// What an item notice needs of the edge arrow that carries it to the screen's edge
// (OutScreenObjectIndicator), kept apart so the notices and the arrows need not know each other.
namespace engine {
class Node;
class RectTransform;
}  // namespace engine

namespace hud {

class IScreenEdgeIndicator {
 public:
  virtual ~IScreenEdgeIndicator() = default;
  virtual void SetScreenRange(engine::RectTransform* range) = 0;
  virtual void Bind(engine::Node* who) = 0;
  virtual bool IsBind() const = 0;
};

}  // namespace hud
