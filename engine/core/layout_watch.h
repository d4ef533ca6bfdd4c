#pragma once
// For the UI's layout pass, which passes over the nodes it found unchanged without looking at them
// again: a node it watches tells it the first time a layout mark reaches it, or its parent takes a
// rect transform (what the pass lays it out in then changes). The watch is taken off as it is told.
// One per context, installed with Provide<LayoutWatch>.
namespace engine {

class Node;

class LayoutWatch {
 public:
  virtual void LayoutMarked(Node& n) = 0;

 protected:
  ~LayoutWatch() = default;
};

}  // namespace engine
