#pragma once
// Composite formatting of the system's own texts: "{0}", "{1:D2}", "{0:F1}", "{0,5}", "{{" escapes.
// Numbers print as the original platform prints them: 1 -> "1", 0.75f -> "0.75",
// booleans "True"/"False".
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace engine {

class FormatArg {
 public:
  enum class Kind { Int, UInt, Float, Double, Bool, String };
  FormatArg(bool v) : kind_(Kind::Bool), i_(v) {}
  FormatArg(char v) = delete;  // ambiguous between a number and a character
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int> = 0>
  FormatArg(T v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FormatArg(T v) : kind_(Kind::UInt), u_(static_cast<uint64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  FormatArg(T v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  FormatArg(float v) : kind_(Kind::Float), f_(v) {}
  FormatArg(double v) : kind_(Kind::Double), d_(v) {}
  FormatArg(const char* v) : kind_(Kind::String), s_(v ? v : "") {}
  FormatArg(std::string_view v) : kind_(Kind::String), s_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::String), s_(v) {}

  // Formats with a .NET-style format specifier ("", "D2", "F1", "N0", "X", "P0", "0.00", ...).
  std::string ToString(std::string_view spec) const;

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  float f_ = 0;
  double d_ = 0;
  std::string_view s_;
};

// Formats `format` with the given arguments; a placeholder beyond the arguments or a malformed
// brace is kept as written (and never throws).
std::string FormatV(std::string_view format, const FormatArg* args, size_t count);

template <class... A>
std::string Format(std::string_view format, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return FormatV(format, nullptr, 0);
  } else {
    const FormatArg args[] = {FormatArg(a)...};
    return FormatV(format, args, sizeof...(A));
  }
}

// Default texts of numbers and booleans, as the platform prints them.
std::string ToText(float v);
std::string ToText(double v);
std::string ToText(bool v);
std::string ToText(int64_t v);

// Text helpers. The Parts count string lengths in UTF-16 code units.
size_t Utf16Length(std::string_view utf8);
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);
std::string ToLowerAscii(std::string_view s);
// Bytes as lower-case hex digits, two per byte (digests, identifiers).
std::string ToHex(const void* data, size_t size);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);
// Text from outside (a peer, a file) made safe for one log line: control characters, backslashes
// and bytes that are not UTF-8 as escapes (\n, \x00), cut after maxBytes with the count left.
std::string ForLog(std::string_view outside, size_t maxBytes = 80);

}  // namespace engine
