/*
 * Counts the users of SDL, its fonts and its picture loading, so that the first Acquire starts
 * them and the last Release shuts them down. Video has a count of its own on top, and one mutex
 * guards both. A successful Acquire needs one Release with the same argument.
 */
#include "engine/window/sdl_runtime.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <mutex>

#include "engine/core/log.h"

namespace engine::sdl {

namespace {
std::mutex gMu;
int gVideo = 0;
int gBase = 0;
}  // namespace

bool Acquire(bool video) {
  std::lock_guard<std::mutex> lock(gMu);
  if (gBase == 0) {
    if (SDL_Init(0) != 0) {
      log::ErrorF("SDL could not start: {0}", SDL_GetError());
      return false;
    }
    if (TTF_Init() != 0) {
      log::ErrorF("SDL_ttf could not start: {0}", TTF_GetError());
      SDL_Quit();
      return false;
    }
    IMG_Init(IMG_INIT_PNG);
  }
  if (video && gVideo == 0) {
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      log::ErrorF("SDL video could not start: {0}", SDL_GetError());
      // Neither count has risen yet, so the base libraries are undone here when nobody else holds
      // them.
      if (gBase == 0) {
        IMG_Quit();
        TTF_Quit();
        SDL_Quit();
      }
      return false;
    }
  }
  ++gBase;
  if (video) ++gVideo;
  return true;
}

void Release(bool video) {
  std::lock_guard<std::mutex> lock(gMu);
  if (video && gVideo > 0 && --gVideo == 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (gBase > 0 && --gBase == 0) {
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
  }
}

}  // namespace engine::sdl
