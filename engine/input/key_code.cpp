/*
 * Turns key codes into names and back through one static table in which a key's position is its
 * numeric code. Naming a key is a direct index, while parsing a name searches the same table in
 * order.
 */
#include "engine/input/key_code.h"

#include <array>
#include <string>

namespace engine {

namespace {
// Entries must stand in the order of the KeyCode enum: "Alpha0" is at 27 because None and the 26
// letters come before it. A list one short still compiles and leaves an empty name at the end.
const std::array<std::string_view, kKeyCodeCount>& Names() {
  static const std::array<std::string_view, kKeyCodeCount> names = {
      "None",      "A",         "B",          "C",          "D",         "E",          "F",         "G",
      "H",         "I",         "J",          "K",          "L",         "M",          "N",         "O",
      "P",         "Q",         "R",          "S",          "T",         "U",          "V",         "W",
      "X",         "Y",         "Z",          "Alpha0",     "Alpha1",    "Alpha2",     "Alpha3",    "Alpha4",
      "Alpha5",    "Alpha6",    "Alpha7",     "Alpha8",     "Alpha9",    "F1",         "F2",        "F3",
      "F4",        "F5",        "F6",         "F7",         "F8",        "F9",         "F10",       "F11",
      "F12",       "Space",     "BackQuote",  "UpArrow",    "DownArrow", "LeftArrow",  "RightArrow", "Return",
      "Escape",    "Backspace", "Tab",        "Delete",     "Home",      "End",        "LeftShift", "RightShift",
      "LeftControl", "RightControl", "LeftAlt", "RightAlt", "Minus",     "Equals",     "Comma",     "Period",
      "Slash",     "Semicolon", "Quote",      "LeftBracket", "RightBracket", "Backslash"};
  return names;
}
}  // namespace

std::string_view KeyCodeName(KeyCode k) {
  int i = static_cast<int>(k);
  if (i <= 0 || i >= kKeyCodeCount) return "None";
  return Names()[i];
}

KeyCode ParseKeyCode(std::string_view name) {
  const auto& n = Names();
  // Index 0 is skipped because "None" ends in the same result as an unknown name.
  for (int i = 1; i < kKeyCodeCount; ++i)
    if (n[i] == name) return static_cast<KeyCode>(i);
  return KeyCode::None;
}

}  // namespace engine
