#pragma once
// For a system that keeps the activity of the nodes it walks every frame instead of asking each
// node (a miss per node): told after every change of a node's activeInHierarchy that its
// components heard, while the change is made, so what it keeps is never stale outside those
// callbacks. One per context, installed with Provide<ActivationWatch>. A node taken inactive by
// its destruction is not told: its components are destroyed in the same call.
namespace engine {

class Node;

class ActivationWatch {
 public:
  virtual void ActivationChanged(Node& n) = 0;

 protected:
  ~ActivationWatch() = default;
};

}  // namespace engine
