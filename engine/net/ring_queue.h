#pragma once
// A first-in first-out queue over a ring of slots that are kept when popped, so the buffers
// inside them (message bodies) serve the next messages: steady traffic allocates nothing once
// the ring has grown to the most messages ever waiting.
#include <cstddef>
#include <utility>
#include <vector>

namespace engine::room {

template <class T>
class RingQueue {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  T& front() { return slots_[head_]; }

  // The slot at the back, holding whatever an earlier message left in it: the caller sets
  // every field it uses.
  T& push_back_slot() {
    if (count_ == slots_.size()) Grow();
    T& slot = slots_[(head_ + count_) & (slots_.size() - 1)];
    ++count_;
    return slot;
  }
  void push_back(T&& v) { push_back_slot() = std::move(v); }
  void pop_front() {
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
  }
  void clear() { head_ = count_ = 0; }

 private:
  void Grow() {
    // Unroll the ring so that the waiting messages start at slot 0, then double it: its size stays
    // a power of two, so a position wraps with a mask.
    std::vector<T> next;
    next.reserve(slots_.empty() ? 8 : slots_.size() * 2);
    for (size_t i = 0; i < slots_.size(); ++i) next.push_back(std::move(slots_[(head_ + i) & (slots_.size() - 1)]));
    next.resize(next.capacity());
    slots_.swap(next);
    head_ = 0;
  }

  std::vector<T> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace engine::room
