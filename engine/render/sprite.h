#pragma once
// Sprites by id: a picture file (PNG) or a part of one, or pixels made in code, with its size in
// pixels, the pixels per world unit and a pivot. Renderers and UI images refer to sprites by id; a
// missing sprite draws as a flat colour. Every library holds the engine's own shapes (sprites::).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/loader.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {

struct SpriteInfo {
  std::string id;
  std::string file;     // PNG path; empty for a sprite that is only a name
  Rect rect;            // pixel rectangle in the file (from the top-left); empty: the whole file
  float pixelsPerUnit = 100;
  Vector2 pivot{0.5f, 0.5f};
  // Pixels made in code in place of a file: RGBA bytes, rows from the top, rect.width by
  // rect.height. Shared and never changed once made.
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  // Size in pixels (the rect's, else the file's when its header could be read).
  Vector2 size() const { return rect.size(); }
  // Whether there is a picture to draw (else the sprite is only a name and draws flat).
  bool hasPicture() const { return !file.empty() || pixels; }
};

namespace sprites {
// A white disc, translucent inside and opaque at its rim, on a transparent square: a range or
// zone seen from above, tinted by whoever draws it.
inline constexpr const char* kCircle = "Shapes/Circle";
}  // namespace sprites

// A circle of `diameter` pixels: inside of alpha `fillAlpha`, a rim of `rimWidth` pixels opaque,
// the outer edge smoothed over a pixel, the square's corners transparent.
SpriteInfo MakeCircleSprite(std::string id, int diameter, float rimWidth, float fillAlpha);

class SpriteLibrary {
 public:
  SpriteLibrary();  // with the engine's shapes
  // Registers a sprite; with an empty rect the file's header gives the size (PNG only).
  const SpriteInfo& Add(SpriteInfo info);
  const SpriteInfo* Find(std::string_view id) const;
  // { "id": "path.png" | { "file": "path.png", "rect": [x, y, w, h], "pixelsPerUnit": 100,
  //   "pivot": [0.5, 0.5] }, ... }; relative paths are taken from `baseDir`.
  int Load(const Json& table, LoadScope& scope, const std::string& baseDir = {});
  size_t size() const { return items_.size(); }
  // Changes whenever a sprite is added or replaced.
  uint32_t version() const { return version_; }

  // Width and height from a PNG file's header; false when it is no readable PNG.
  static bool ReadPngSize(const std::string& path, int& w, int& h);

 private:
  std::map<std::string, SpriteInfo, std::less<>> items_;
  uint32_t version_ = 0;
};

// One drawer's sprite, remembered across frames: looked up again only when its id or the
// library changed (a frame draws hundreds of sprites by id).
class SpriteLookup {
 public:
  const SpriteInfo* Find(const SpriteLibrary& lib, std::string_view id) {
    if (&lib != lib_ || lib.version() != version_ || id != id_) {
      lib_ = &lib;
      version_ = lib.version();
      id_.assign(id);
      info_ = lib.Find(id);
    }
    return info_;
  }

 private:
  const SpriteLibrary* lib_ = nullptr;
  uint32_t version_ = 0;
  std::string id_;
  const SpriteInfo* info_ = nullptr;
};

}  // namespace engine
