#pragma once
#include "engine/input/key_code.h"

namespace engine {
// The key code of an SDL key (SDL_Keycode), KeyCode::None for keys the engine does not name.
KeyCode KeyFromSdl(int sdlKeycode);
}  // namespace engine
