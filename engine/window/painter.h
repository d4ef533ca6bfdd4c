#pragma once
// Turns a draw list into pixels with an SDL renderer: triangles (flat or with sprite pictures
// loaded from PNG files or made in code), clipping rectangles, and text in the CJK font with line breaks,
// wrapping, alignment and per-run colour. Pictures, fonts and text images are cached.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/render/draw_list.h"

struct SDL_Renderer;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace engine {

class Context;
struct SpriteInfo;

class SdlPainter {
 public:
  SdlPainter(SDL_Renderer* renderer, Context& ctx, std::string fontPath, int fontFace);
  ~SdlPainter();
  SdlPainter(const SdlPainter&) = delete;
  SdlPainter& operator=(const SdlPainter&) = delete;

  // Draws the list onto the renderer's current target of `height` pixels (the list's y runs up).
  void Paint(const DrawList& list, int height);
  // Drops cached text images not used for a while.
  void Trim();

  size_t cachedTexts() const { return texts_.size(); }
  size_t cachedPictures() const { return pictures_.size(); }

 private:
  struct Picture {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
    const void* made = nullptr;  // the pixels made in code it was drawn from
  };
  struct TextImage {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
    uint64_t used = 0;
  };
  const Picture* PictureFor(const std::string& spriteId, float& u0, float& v0, float& u1, float& v1);
  const Picture* MadePicture(const SpriteInfo& info, float& u0, float& v0, float& u1, float& v1);
  TTF_Font* Font(int size, bool bold, bool italic);
  const TextImage* TextFor(const std::string& text, int size, bool bold, bool italic);
  void PaintText(const DrawCommand& c, int height);

  SDL_Renderer* r_;
  Context& ctx_;
  std::string fontPath_;
  int fontFace_;
  bool fontFailed_ = false;
  std::map<std::string, Picture> pictures_;  // by file
  std::map<std::string, Picture, std::less<>> madePictures_;  // by sprite id
  std::map<int, TTF_Font*> fonts_;           // by size * 4 + style
  std::unordered_map<std::string, TextImage> texts_;
  uint64_t frame_ = 0;
  std::vector<int> indices_;
};

}  // namespace engine
