/*
 * Parses flags, integers and floats strictly, without exceptions or allocation of its own. Each
 * parser trims a view of the caller's text, requires the whole remainder to match, and writes its
 * output only on success, so a caller can preset a default.
 */
#include "foundation/settings/text_values.h"

#include <charconv>
#include <cmath>

#include "engine/core/format.h"

namespace foundation {
namespace {
std::string_view Trim(std::string_view t) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}
}  // namespace

bool ParseFlag(std::string_view text, bool& out) {
  // As the store writes them and as defaults read, before any blank or other letter case.
  if (text == "False" || text == "false") return out = false, true;
  // The comma sets the output first and then returns true, which means "parsed", not the flag's
  // value.
  if (text == "True" || text == "true") return out = true, true;
  text = Trim(text);
  if (engine::EqualsIgnoreCase(text, "true")) return out = true, true;
  if (engine::EqualsIgnoreCase(text, "false")) return out = false, true;
  return false;
}

bool ParseInt32(std::string_view text, int& out) {
  text = Trim(text);
  // from_chars takes a minus but no plus, so one leading plus is dropped here: "+7" is read as
  // "7".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  int v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // "12a" stops before the end and "2147483648" is out of range; both are refused.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  out = v;
  return true;
}

bool ParseFloat(std::string_view text, float& out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  float v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", which the finite check turns away.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace foundation
