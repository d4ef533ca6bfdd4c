#pragma once
// Keyboard keys by code. The names are the ones data files and launch options use ("A", "Alpha1",
// "F12", "BackQuote", "Space", "UpArrow", ...).
#include <cstdint>
#include <string_view>

namespace engine {

enum class KeyCode : uint16_t {
  None = 0,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Space,
  BackQuote,  // the key left of 1
  UpArrow, DownArrow, LeftArrow, RightArrow,
  Return, Escape, Backspace, Tab, Delete, Home, End,
  LeftShift, RightShift, LeftControl, RightControl, LeftAlt, RightAlt,
  Minus, Equals, Comma, Period, Slash, Semicolon, Quote, LeftBracket, RightBracket, Backslash,
  Count
};

constexpr int kKeyCodeCount = static_cast<int>(KeyCode::Count);

// "A", "Alpha1", "F12", ...; "None" for codes out of range.
std::string_view KeyCodeName(KeyCode k);
// The code of a name (exact spelling); KeyCode::None when unknown.
KeyCode ParseKeyCode(std::string_view name);

}  // namespace engine
