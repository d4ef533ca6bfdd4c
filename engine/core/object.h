#pragma once
// Objects of a context (nodes and components) and the weak handles that refer to them.
// A handle is an index into the context's object table plus a generation: once the object is
// destroyed the slot's generation moves on and every old handle reads as none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace engine {

class Context;

struct Handle {
  uint32_t index = 0;
  uint32_t generation = 0;  // 0 is never a live generation
  bool operator==(const Handle&) const = default;
};

class Object;

// The context's table of live objects, by handle index. Weak handles read it inline: a handle
// read is a bounds check and a generation compare, done many times a frame.
class ObjectTable {
 public:
  Object* Lookup(Handle h) const {
    if (h.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[h.index];
    return (s.generation == h.generation && h.generation != 0) ? s.obj : nullptr;
  }
  // For a handle this table issued: its slot exists (the table never shrinks) and its generation
  // is not 0 (never issued), so only the generation is compared.
  Object* LookupIssued(Handle h) const {
    const Slot& s = slots_[h.index];
    return s.generation == h.generation ? s.obj : nullptr;
  }

 private:
  friend class Context;
  struct Slot {
    Object* obj = nullptr;
    uint32_t generation = 0;
  };
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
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
  template <class T>
  friend class Ref;
  Context* ctx_ = nullptr;
  const ObjectTable* table_ = nullptr;
  Handle handle_;
  bool destroyRequested_ = false;
  bool ownsProvider_ = false;  // owns a provider slot, which its destruction empties (see Provide)
};

// Weak reference to a node or component: reads as none once its target is destroyed.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) {
    if (p) {
      const Object* o = p;
      table_ = o->table_;
      h_ = o->handle_;
    }
  }
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>, int> = 0>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}

  T* get() const {
    if (!table_) return nullptr;
    // table_ is set only together with a handle the table issued.
    Object* o = table_->LookupIssued(h_);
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
    table_ = nullptr;
    h_ = {};
  }
  Handle handle() const { return h_; }

 private:
  const ObjectTable* table_ = nullptr;
  Handle h_;
};

}  // namespace engine
