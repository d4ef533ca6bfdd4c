#pragma once
// Sprites by id: a picture file (PNG) or a part of one, with its size in pixels, the pixels per
// world unit and a pivot. Renderers and UI images refer to sprites by id; a missing sprite draws
// as a flat colour.
#include <map>
#include <string>
#include <string_view>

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
  // Size in pixels (the rect's, else the file's when its header could be read).
  Vector2 size() const { return rect.size(); }
};

class SpriteLibrary {
 public:
  // Registers a sprite; with an empty rect the file's header gives the size (PNG only).
  const SpriteInfo& Add(SpriteInfo info);
  const SpriteInfo* Find(std::string_view id) const;
  // { "id": "path.png" | { "file": "path.png", "rect": [x, y, w, h], "pixelsPerUnit": 100,
  //   "pivot": [0.5, 0.5] }, ... }; relative paths are taken from `baseDir`.
  int Load(const Json& table, LoadScope& scope, const std::string& baseDir = {});
  size_t size() const { return items_.size(); }

  // Width and height from a PNG file's header; false when it is no readable PNG.
  static bool ReadPngSize(const std::string& path, int& w, int& h);

 private:
  std::map<std::string, SpriteInfo, std::less<>> items_;
};

}  // namespace engine
