#pragma once
// Parsing of the stored and given texts of settings and launch options. Each gives false for a
// text that is not wholly of its kind (surrounding blanks are ignored).
#include <string_view>

namespace foundation {

// "true" or "false" in any letter case.
bool ParseFlag(std::string_view text, bool& out);
// A decimal 32-bit integer with an optional sign.
bool ParseInt32(std::string_view text, int& out);
// A finite decimal float ("1", "0.75", "1e-3").
bool ParseFloat(std::string_view text, float& out);

}  // namespace foundation
