/*
 * Keeps sprite descriptions by id, with a circle generated in memory as the built-in entry. Load
 * turns each JSON entry into a description and resolves its file path, then passes it to Add,
 * which fills in a missing size and scale, stores it and raises the version. Find returns null for
 * an unknown id.
 */
#include "engine/render/sprite.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace engine {

SpriteInfo MakeCircleSprite(std::string id, int diameter, float rimWidth, float fillAlpha) {
  SpriteInfo s;
  s.id = std::move(id);
  const int d = std::clamp(diameter, 2, 4096);
  s.rect = Rect(0, 0, static_cast<float>(d), static_cast<float>(d));
  // As many pixels per unit as the diameter makes the circle one unit across at any resolution.
  s.pixelsPerUnit = static_cast<float>(d);
  auto px = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(d) * d * 4);
  const float r = d * 0.5f, fill = std::clamp(fillAlpha, 0.0f, 1.0f), rim = std::max(rimWidth, 0.0f);
  for (int y = 0; y < d; ++y)
    for (int x = 0; x < d; ++x) {
      // Distance of the pixel's centre from the circle's centre.
      const float dist = std::hypot(x + 0.5f - r, y + 0.5f - r);
      const float edge = std::clamp(r - dist, 0.0f, 1.0f);  // coverage of the outer edge
      // The rim fades in over one pixel around its inner edge. With diameter 128, rim 6 and fill
      // 0.3, alpha is 0.3 at distance 30, 0.65 at 58 and 1 at 60; the outer edge brings it to 0.5
      // at 63.5.
      const float inRim = std::clamp(dist - (r - rim) + 0.5f, 0.0f, 1.0f);
      const float a = edge * (fill + (1 - fill) * inRim);
      uint8_t* p = &(*px)[(static_cast<size_t>(y) * d + x) * 4];
      // Colour is plain white and only alpha carries the shape.
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(std::lround(a * 255));
    }
  s.pixels = std::move(px);
  return s;
}

SpriteLibrary::SpriteLibrary() { Add(MakeCircleSprite(sprites::kCircle, 128, 6, 0.3f)); }

bool SpriteLibrary::ReadPngSize(const std::string& path, int& w, int& h) {
  std::ifstream in(path, std::ios::binary);
  unsigned char b[24];
  if (!in.read(reinterpret_cast<char*>(b), sizeof b)) return false;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (int i = 0; i < 8; ++i)
    if (b[i] != sig[i]) return false;
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return false;
  // PNG stores width and height as big-endian numbers at bytes 16 and 20, inside the IHDR chunk
  // that must come first. A value with the top bit set turns negative and is refused below.
  auto be = [&](int o) { return (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]; };
  w = be(16);
  h = be(20);
  return w > 0 && h > 0;
}

const SpriteInfo& SpriteLibrary::Add(SpriteInfo info) {
  // A given rect wins over the file's size. If the header cannot be read, the sprite is stored
  // with its rect unchanged.
  if (info.rect.width <= 0 || info.rect.height <= 0) {
    int w = 0, h = 0;
    if (!info.file.empty() && ReadPngSize(info.file, w, h))
      info.rect = Rect(0, 0, static_cast<float>(w), static_cast<float>(h));
  }
  if (info.pixelsPerUnit <= 0) info.pixelsPerUnit = 100;
  std::string id = info.id;
  // Adding an id again replaces its entry.
  auto& slot = items_[id];
  slot = std::move(info);
  ++version_;
  return slot;
}

const SpriteInfo* SpriteLibrary::Find(std::string_view id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

int SpriteLibrary::Load(const Json& table, LoadScope& scope, const std::string& baseDir) {
  if (!table.is_object()) {
    scope.Error("sprites", "expected an object of sprites by id");
    return 0;
  }
  int n = 0;
  auto resolve = [&](const std::string& f) {
    // Absolute paths, and all paths when there is no base directory, stay as written.
    if (f.empty() || baseDir.empty() || std::filesystem::path(f).is_absolute()) return f;
    return (std::filesystem::path(baseDir) / f).string();
  };
  for (auto it = table.begin(); it != table.end(); ++it) {
    SpriteInfo s;
    s.id = it.key();
    if (it->is_string()) {
      s.file = resolve(it->get<std::string>());
    } else if (it->is_object()) {
      std::string f;
      scope.Read(*it, "file", f);
      s.file = resolve(f);
      scope.Read(*it, "rect", s.rect);
      scope.Read(*it, "pixelsPerUnit", s.pixelsPerUnit);
      scope.Read(*it, "pivot", s.pivot);
    } else {
      scope.Error(it.key(), "expected a file path or an object");
      continue;
    }
    // A missing file only warns: the sprite is still added and counted, unlike an entry of the
    // wrong type.
    if (!s.file.empty() && !std::filesystem::exists(s.file)) scope.Warning(it.key(), "no file " + s.file);
    Add(std::move(s));
    ++n;
  }
  return n;
}

}  // namespace engine
