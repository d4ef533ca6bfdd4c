#pragma once
// dynamic_cast<T*>(p) with its answer remembered per pair of classes and the pointer's static
// type. What a cast from one static type gives depends on nothing but the class of the object
// (its vtable): the offset of T from that base in it, or none. gcc's type_info equality compares
// names with strcmp when the objects differ, so every failing step of a cast costs a string
// compare; component lookups fail many casts on their way to the one component they want, many
// thousand times while a client loads.
//
// The memo is the thread's own (a table of facts about classes, never of a client's objects), so
// clients on several threads never share it; it grows with the pairs met, a few hundred in a match.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace engine {

class CastMemo {
 public:
  static constexpr ptrdiff_t kNone = PTRDIFF_MIN;
  // The offset stored for the cast, or false when it was never made. `base` is the pointer's
  // static type: one object's bases sit at different offsets.
  bool Find(const std::type_info* to, const std::type_info* from, const std::type_info* base, ptrdiff_t& offset) const {
    if (slots_.empty()) return false;
    for (size_t i = Hash(to, from) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.to == to && s.from == from && s.base == base) {
        offset = s.offset;
        return true;
      }
      if (!s.to) return false;
    }
  }
  void Add(const std::type_info* to, const std::type_info* from, const std::type_info* base, ptrdiff_t offset);

  static CastMemo& OfThread();

 private:
  struct Slot {
    const std::type_info* to = nullptr;
    const std::type_info* from = nullptr;
    const std::type_info* base = nullptr;
    ptrdiff_t offset = 0;
  };
  static size_t Hash(const std::type_info* to, const std::type_info* from) {
    const uint64_t h = (reinterpret_cast<uintptr_t>(to) * 0x9E3779B97F4A7C15ull) ^
                       (reinterpret_cast<uintptr_t>(from) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<size_t>(h >> 32);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

template <class T, class B>
T* CachedCast(B* p) {
  static_assert(std::is_polymorphic_v<B>);
  if constexpr (std::is_base_of_v<T, B>) {
    return p;
  } else {
    if (!p) return nullptr;
    // The class the object has now (a base's while it is being destroyed), as dynamic_cast reads it.
    const std::type_info* from = &typeid(*p);
    CastMemo& memo = CastMemo::OfThread();
    ptrdiff_t offset;
    if (!memo.Find(&typeid(T), from, &typeid(B), offset)) {
      T* t = dynamic_cast<T*>(p);
      memo.Add(&typeid(T), from, &typeid(B),
               t ? reinterpret_cast<const char*>(t) - reinterpret_cast<const char*>(p) : CastMemo::kNone);
      return t;
    }
    if (offset == CastMemo::kNone) return nullptr;
    return reinterpret_cast<T*>(reinterpret_cast<char*>(p) + offset);
  }
}

}  // namespace engine
