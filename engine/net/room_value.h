#pragma once
// The typed values that travel in remote calls, instantiation data, observed streams and raw
// events of the room service. The variant's alternative index is the value's wire tag.
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/math/vector.h"

namespace engine::room {

enum class ValueType : uint8_t {
  Null = 0,
  Bool,
  Byte,
  Short,
  Int,
  Float,
  Double,
  String,
  Vector2,
  Vector3,
  BoolArray,
  ByteArray,
  IntArray,
  FloatArray,
  DoubleArray,
  StringArray,
  Vector2Array,
  Vector3Array,
  Count
};

using Value = std::variant<std::monostate, bool, uint8_t, int16_t, int32_t, float, double, std::string, Vector2, Vector3,
                           std::vector<bool>, std::vector<uint8_t>, std::vector<int32_t>, std::vector<float>,
                           std::vector<double>, std::vector<std::string>, std::vector<Vector2>, std::vector<Vector3>>;
static_assert(std::variant_size_v<Value> == static_cast<size_t>(ValueType::Count));

inline ValueType TypeOf(const Value& v) { return static_cast<ValueType>(v.index()); }
// "int", "Vector3[]", ... for logs.
const char* TypeName(ValueType t);
// "(Vector3, float)" for logs.
std::string SignatureText(const std::vector<ValueType>& types);
std::string SignatureText(const std::vector<Value>& values);

// The wire type of a C++ parameter or value type (after removing const and references).
template <class T>
struct ValueTypeOf {
  static constexpr bool known = false;
};
#define MC_ROOM_VALUE_TYPE(cpp, tag)                   \
  template <>                                          \
  struct ValueTypeOf<cpp> {                            \
    static constexpr bool known = true;                \
    static constexpr ValueType type = ValueType::tag;  \
  };
MC_ROOM_VALUE_TYPE(bool, Bool)
MC_ROOM_VALUE_TYPE(uint8_t, Byte)
MC_ROOM_VALUE_TYPE(int16_t, Short)
MC_ROOM_VALUE_TYPE(int32_t, Int)
MC_ROOM_VALUE_TYPE(float, Float)
MC_ROOM_VALUE_TYPE(double, Double)
MC_ROOM_VALUE_TYPE(std::string, String)
MC_ROOM_VALUE_TYPE(Vector2, Vector2)
MC_ROOM_VALUE_TYPE(Vector3, Vector3)
MC_ROOM_VALUE_TYPE(std::vector<bool>, BoolArray)
MC_ROOM_VALUE_TYPE(std::vector<uint8_t>, ByteArray)
MC_ROOM_VALUE_TYPE(std::vector<int32_t>, IntArray)
MC_ROOM_VALUE_TYPE(std::vector<float>, FloatArray)
MC_ROOM_VALUE_TYPE(std::vector<double>, DoubleArray)
MC_ROOM_VALUE_TYPE(std::vector<std::string>, StringArray)
MC_ROOM_VALUE_TYPE(std::vector<Vector2>, Vector2Array)
MC_ROOM_VALUE_TYPE(std::vector<Vector3>, Vector3Array)
#undef MC_ROOM_VALUE_TYPE

// Builds a value from an argument of a send call: exact types only, plus string literals.
template <class T>
Value MakeValue(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> || std::is_array_v<std::remove_reference_t<T>>) {
    return Value(std::string(v));
  } else if constexpr (std::is_same_v<D, std::string_view>) {
    return Value(std::string(v));
  } else if constexpr (std::is_same_v<D, Value>) {
    return Value(std::forward<T>(v));
  } else {
    static_assert(ValueTypeOf<D>::known, "not a room value type: use bool, uint8_t, int16_t, int, float, double, "
                                         "std::string, Vector2, Vector3 or a std::vector of these");
    return Value(std::in_place_type<D>, std::forward<T>(v));
  }
}

// Sets a value from an argument of a send call as MakeValue does; a value already holding the
// type keeps its storage.
template <class T>
void AssignValue(Value& out, T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> || std::is_array_v<std::remove_reference_t<T>> ||
                std::is_same_v<D, std::string_view>) {
    if (auto* s = std::get_if<std::string>(&out)) s->assign(v);
    else out.template emplace<std::string>(v);
  } else if constexpr (std::is_same_v<D, Value>) {
    out = std::forward<T>(v);
  } else {
    static_assert(ValueTypeOf<D>::known, "not a room value type: use bool, uint8_t, int16_t, int, float, double, "
                                         "std::string, Vector2, Vector3 or a std::vector of these");
    if (auto* p = std::get_if<D>(&out)) *p = std::forward<T>(v);
    else out.template emplace<D>(std::forward<T>(v));
  }
}

// Makes `out` the list of the arguments, reusing its elements' storage.
template <class... A>
void AssignValues(std::vector<Value>& out, A&&... a) {
  out.resize(sizeof...(A));
  [[maybe_unused]] size_t i = 0;
  (AssignValue(out[i++], std::forward<A>(a)), ...);
}

template <class... A>
std::vector<Value> MakeValues(A&&... a) {
  std::vector<Value> out;
  out.reserve(sizeof...(A));
  (out.push_back(MakeValue(std::forward<A>(a))), ...);
  return out;
}

}  // namespace engine::room
