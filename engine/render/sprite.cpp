#include "engine/render/sprite.h"

#include <filesystem>
#include <fstream>

namespace engine {

bool SpriteLibrary::ReadPngSize(const std::string& path, int& w, int& h) {
  std::ifstream in(path, std::ios::binary);
  unsigned char b[24];
  if (!in.read(reinterpret_cast<char*>(b), sizeof b)) return false;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (int i = 0; i < 8; ++i)
    if (b[i] != sig[i]) return false;
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return false;
  auto be = [&](int o) { return (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]; };
  w = be(16);
  h = be(20);
  return w > 0 && h > 0;
}

const SpriteInfo& SpriteLibrary::Add(SpriteInfo info) {
  if (info.rect.width <= 0 || info.rect.height <= 0) {
    int w = 0, h = 0;
    if (!info.file.empty() && ReadPngSize(info.file, w, h))
      info.rect = Rect(0, 0, static_cast<float>(w), static_cast<float>(h));
  }
  if (info.pixelsPerUnit <= 0) info.pixelsPerUnit = 100;
  std::string id = info.id;
  auto& slot = items_[id];
  slot = std::move(info);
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
    if (!s.file.empty() && !std::filesystem::exists(s.file)) scope.Warning(it.key(), "no file " + s.file);
    Add(std::move(s));
    ++n;
  }
  return n;
}

}  // namespace engine
