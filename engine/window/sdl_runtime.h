#pragma once
// Reference-counted start and stop of SDL's video part, SDL_ttf and SDL_image, shared by every
// window and picture renderer of the process (SDL itself is process-wide).
#include <string>

namespace engine::sdl {

// Starts video (when `video`), fonts and PNG loading; false with a logged error when SDL refuses.
bool Acquire(bool video);
void Release(bool video);

// The font used for every text: the CJK font of the system.
inline constexpr const char* kDefaultFontPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr int kDefaultFontFace = 2;  // Noto Sans CJK SC within the collection

}  // namespace engine::sdl
