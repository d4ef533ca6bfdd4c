#pragma once
// Objects of a context (nodes and components) and the weak handles that refer to them.
// A handle is an index into the context's object table plus a generation: once the object is
// destroyed the slot's generation moves on and every old handle reads as none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace engine {

class Context;

struct Handle {
  uint32_t index = 0;
  uint32_t generation = 0;  // 0 is never a live generation
  bool operator==(const Handle&) const = default;
};

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  Context& context() const { return *ctx_; }
  Handle handle() const { return handle_; }
  // True from the Destroy call until the object is gone at the end of the frame.
  bool destroyRequested() const { return destroyRequested_; }

 private:
  friend class Context;
  Context* ctx_ = nullptr;
  Handle handle_;
  bool destroyRequested_ = false;
};

// Live object for a handle, or null.
Object* LookupObject(const Context* ctx, Handle h);

// Weak reference to a node or component: reads as none once its target is destroyed.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) {
    if (p) {
      ctx_ = &p->context();
      h_ = p->handle();
    }
  }
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>, int> = 0>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}

  T* get() const {
    if (!ctx_) return nullptr;
    Object* o = LookupObject(ctx_, h_);
    return o ? static_cast<T*>(o) : nullptr;
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }
  bool operator!=(std::nullptr_t) const { return get() != nullptr; }
  // Two references to destroyed objects are equal, as both are none.
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator!=(const Ref& o) const { return get() != o.get(); }
  bool operator==(const T* p) const { return get() == p; }
  void reset() {
    ctx_ = nullptr;
    h_ = {};
  }
  Handle handle() const { return h_; }

 private:
  Context* ctx_ = nullptr;
  Handle h_;
};

}  // namespace engine
