/*
 * Draws a DrawList with an SDL renderer, turning its upward y axis into SDL's downward one. Paint
 * walks the commands in order, sets each one's clip, and draws it as plain triangles, as triangles
 * textured by PictureFor, or as text laid out by PaintText. Pictures, fonts and rendered text are
 * made on first use and cached. Text images carry the frame_ of their last use so that Trim can
 * drop old ones; file pictures and fonts stay until the destructor.
 */
#include "engine/window/painter.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "engine/core/context.h"
#include "engine/render/sprite.h"

namespace engine {

namespace {
SDL_Color ToSdl(Color c) {
  // Clamped first so that values outside 0 to 1 do not wrap around in a byte; 0.5 gives 127.5,
  // rounded to 128.
  auto b = [](float v) { return static_cast<Uint8>(std::lround(mathf::Clamp01(v) * 255.0f)); };
  return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

// Reads one UTF-8 character at i, which must be inside s, and moves i past it. The lead byte gives
// the length: E4 B8 AD has E4 >> 4 == 14, so three bytes, and yields 0x4E2D.
uint32_t DecodeOne(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  // A sequence cut off by the end of the string is taken as a single byte, so nothing is read
  // beyond the end and i still advances.
  if (i + len > s.size()) len = 1;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += static_cast<size_t>(len);
  return cp;
}
}  // namespace

SdlPainter::SdlPainter(SDL_Renderer* r, Context& ctx, std::string fontPath, int fontFace)
    : r_(r), ctx_(ctx), fontPath_(std::move(fontPath)), fontFace_(fontFace) {}

// Must run while the renderer and SDL_ttf are still up, since the textures and fonts belong to
// them.
SdlPainter::~SdlPainter() {
  for (auto& [k, p] : pictures_)
    if (p.tex) SDL_DestroyTexture(p.tex);
  for (auto& [k, p] : madePictures_)
    if (p.tex) SDL_DestroyTexture(p.tex);
  for (auto& [k, t] : texts_)
    if (t.tex) SDL_DestroyTexture(t.tex);
  for (auto& [k, f] : fonts_)
    if (f) TTF_CloseFont(f);
}

// Finds or loads the sprite's picture and gives its part of the texture as u0..v1. On null those
// four are not to be read, and Paint draws the command untextured.
const SdlPainter::Picture* SdlPainter::PictureFor(const std::string& id, float& u0, float& v0, float& u1, float& v1) {
  const SpriteInfo* info = ctx_.Service<SpriteLibrary>().Find(id);
  if (!info || !info->hasPicture()) return nullptr;
  if (info->file.empty()) return MadePicture(*info, u0, v0, u1, v1);
  auto it = pictures_.find(info->file);
  if (it == pictures_.end()) {
    Picture p;
    if (SDL_Surface* s = IMG_Load(info->file.c_str())) {
      p.tex = SDL_CreateTextureFromSurface(r_, s);
      p.w = s->w;
      p.h = s->h;
      SDL_FreeSurface(s);
      if (p.tex) SDL_SetTextureBlendMode(p.tex, SDL_BLENDMODE_BLEND);
    } else {
      log::ErrorF("Cannot load picture {0}: {1}", info->file, IMG_GetError());
    }
    // A failed load is stored too, with a null texture, so the file is tried and the error logged
    // only once.
    it = pictures_.emplace(info->file, p).first;
  }
  const Picture& p = it->second;
  if (!p.tex || p.w <= 0 || p.h <= 0) return nullptr;
  // A rectangle without width means the whole picture. In a picture 256 wide, x 64 and width 32
  // give u0 = 0.25 and u1 = 0.375.
  Rect r = info->rect.width > 0 ? info->rect : Rect(0, 0, static_cast<float>(p.w), static_cast<float>(p.h));
  u0 = r.x / p.w;
  u1 = (r.x + r.width) / p.w;
  v0 = r.y / p.h;  // the sprite's top row
  v1 = (r.y + r.height) / p.h;
  return &p;
}

const SdlPainter::Picture* SdlPainter::MadePicture(const SpriteInfo& info, float& u0, float& v0, float& u1,
                                                   float& v1) {
  const int w = static_cast<int>(info.rect.width), h = static_cast<int>(info.rect.height);
  // Four bytes per pixel: a 4x4 sprite needs 64. The cast makes the product a size_t before it can
  // overflow an int.
  if (w <= 0 || h <= 0 || info.pixels->size() < static_cast<size_t>(w) * h * 4) {
    log::ErrorF("Sprite {0} has fewer pixels than its size {1}X{2}", info.id, w, h);
    return nullptr;
  }
  auto it = madePictures_.find(info.id);
  // A sprite made anew under the same id is drawn anew.
  if (it != madePictures_.end() && it->second.made != info.pixels.get()) {
    if (it->second.tex) SDL_DestroyTexture(it->second.tex);
    madePictures_.erase(it);
    it = madePictures_.end();
  }
  if (it == madePictures_.end()) {
    Picture p;
    p.made = info.pixels.get();
    // The surface borrows the pixels without copying them, and freeing it leaves them alone. The
    // const_cast only satisfies SDL's signature; the surface is just read to make the texture.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(info.pixels->data()), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (s) {
      p.tex = SDL_CreateTextureFromSurface(r_, s);
      p.w = w;
      p.h = h;
      SDL_FreeSurface(s);
      if (p.tex) SDL_SetTextureBlendMode(p.tex, SDL_BLENDMODE_BLEND);
    }
    if (!p.tex) log::ErrorF("Cannot make the picture of sprite {0}: {1}", info.id, SDL_GetError());
    it = madePictures_.emplace(info.id, p).first;
  }
  if (!it->second.tex) return nullptr;
  u0 = v0 = 0;
  u1 = v1 = 1;
  return &it->second;
}

// The height is that of the target in pixels, used to flip y: at height 600, y = 100 is drawn at
// 500. The v coordinate is flipped the same way.
void SdlPainter::Paint(const DrawList& list, int height) {
  // Counted before drawing, because TextFor stamps the images it uses with this number.
  ++frame_;
  float H = static_cast<float>(height);
  std::vector<SDL_Vertex> verts(list.vertices.size());
  for (size_t i = 0; i < list.vertices.size(); ++i) {
    const DrawVertex& v = list.vertices[i];
    verts[i].position = {v.pos.x, H - v.pos.y};
    verts[i].color = ToSdl(v.color);
    verts[i].tex_coord = {v.uv.x, 1 - v.uv.y};
  }
  indices_.assign(list.indices.begin(), list.indices.end());
  std::vector<SDL_Vertex> local;
  std::vector<int> localIdx;
  SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
  for (const DrawCommand& c : list.commands) {
    if (c.clipped) {
      // SDL wants the top edge, which is yMax here: a clip from y 100 to 150 at height 600 starts
      // at 450 and is 50 high.
      SDL_Rect clip{static_cast<int>(std::floor(c.clip.xMin())), static_cast<int>(std::floor(H - c.clip.yMax())),
                    static_cast<int>(std::ceil(c.clip.width)), static_cast<int>(std::ceil(c.clip.height))};
      if (clip.w <= 0 || clip.h <= 0) continue;
      SDL_RenderSetClipRect(r_, &clip);
    } else {
      SDL_RenderSetClipRect(r_, nullptr);
    }
    if (c.kind == DrawCommand::Kind::Text) {
      PaintText(c, height);
      continue;
    }
    if (c.indexCount == 0) continue;
    float u0, v0, u1, v1;
    const Picture* pic = c.texture.empty() ? nullptr : PictureFor(c.texture, u0, v0, u1, v1);
    // Also taken when a named sprite has no usable picture: its triangles still show in their
    // vertex colours.
    if (!pic) {
      SDL_RenderGeometry(r_, nullptr, verts.data(), static_cast<int>(verts.size()), indices_.data() + c.firstIndex,
                         static_cast<int>(c.indexCount));
      continue;
    }
    // The sprite's place in its texture differs by command, so the shared vertices cannot be used.
    // Each index gets its own vertex, numbered 0, 1, 2 and so on.
    local.clear();
    localIdx.clear();
    for (uint32_t k = 0; k < c.indexCount; ++k) {
      const DrawVertex& v = list.vertices[list.indices[c.firstIndex + k]];
      SDL_Vertex sv;
      sv.position = {v.pos.x, H - v.pos.y};
      sv.color = ToSdl(v.color);
      // Maps 0..1 into the sprite's part: with u0 = 0.25 and u1 = 0.375, x = 0.5 gives 0.3125. A y
      // of 1 lands on v0, the top row.
      sv.tex_coord = {u0 + (u1 - u0) * v.uv.x, v0 + (v1 - v0) * (1 - v.uv.y)};
      local.push_back(sv);
      localIdx.push_back(static_cast<int>(k));
    }
    SDL_RenderGeometry(r_, pic->tex, local.data(), static_cast<int>(local.size()), localIdx.data(),
                       static_cast<int>(localIdx.size()));
  }
  SDL_RenderSetClipRect(r_, nullptr);
  if (frame_ % 120 == 0) Trim();
}

TTF_Font* SdlPainter::Font(int size, bool bold, bool italic) {
  // All sizes and styles come from one font file, so after one failure no other open is tried and
  // the error is not repeated every frame.
  if (fontFailed_) return nullptr;
  size = std::clamp(size, 1, 400);
  // The two low bits hold the style, so keys never collide: size 16 is 64 plain, 65 bold, 66
  // italic and 67 both.
  int key = size * 4 + (bold ? 1 : 0) + (italic ? 2 : 0);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  TTF_Font* f = TTF_OpenFontIndex(fontPath_.c_str(), size, fontFace_);
  if (!f) {
    log::ErrorF("Cannot open font {0}: {1}", fontPath_, TTF_GetError());
    fontFailed_ = true;
    return nullptr;
  }
  TTF_SetFontStyle(f, (bold ? TTF_STYLE_BOLD : 0) | (italic ? TTF_STYLE_ITALIC : 0));
  fonts_[key] = f;
  return f;
}

// The key joins size, style and text, as in "16b-Hello". Returns null without a font; if only the
// rendering failed, the cached image has a null tex, which callers must check.
const SdlPainter::TextImage* SdlPainter::TextFor(const std::string& text, int size, bool bold, bool italic) {
  std::string key = std::to_string(size) + (bold ? "b" : "-") + (italic ? "i" : "-") + text;
  auto it = texts_.find(key);
  if (it != texts_.end()) {
    it->second.used = frame_;
    return &it->second;
  }
  TTF_Font* f = Font(size, bold, italic);
  if (!f) return nullptr;
  TextImage img;
  // White text, tinted per draw: one image serves every colour.
  if (SDL_Surface* s = TTF_RenderUTF8_Blended(f, text.c_str(), SDL_Color{255, 255, 255, 255})) {
    img.tex = SDL_CreateTextureFromSurface(r_, s);
    img.w = s->w;
    img.h = s->h;
    SDL_FreeSurface(s);
    if (img.tex) SDL_SetTextureBlendMode(img.tex, SDL_BLENDMODE_BLEND);
  }
  img.used = frame_;
  return &texts_.emplace(std::move(key), img).first->second;
}

// Drops images unused for more than 240 frames, and others whatever their age while over 2048
// remain: of 2100, at least the first 52 visited go. Runs at the end of Paint, when no TextImage
// pointer is in use.
void SdlPainter::Trim() {
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (frame_ - it->second.used > 240 || texts_.size() > 2048) {
      if (it->second.tex) SDL_DestroyTexture(it->second.tex);
      it = texts_.erase(it);
    } else {
      ++it;
    }
  }
}

// Cuts the runs into tokens, measures them, fills lines, works out line heights, then aligns and
// draws. Wrapping and alignment need all widths and heights first, so nothing is drawn before the
// last step.
void SdlPainter::PaintText(const DrawCommand& c, int height) {
  int base = std::max(1, static_cast<int>(std::lround(c.fontSize)));
  struct Token {
    size_t run;
    std::string text;
    int w = 0;
    bool space = false, brk = false;
  };
  // Words of Latin script stay whole; CJK characters may break anywhere.
  std::vector<Token> toks;
  for (size_t ri = 0; ri < c.runs.size(); ++ri) {
    const std::string& s = c.runs[ri].text;
    size_t i = 0;
    std::string word;
    // Must run before any other token is added, to keep the order. It also runs at the end of each
    // run, so a word that spans two runs is two tokens and may break between them.
    auto flush = [&] {
      if (!word.empty()) toks.push_back({ri, word});
      word.clear();
    };
    while (i < s.size()) {
      size_t start = i;
      uint32_t cp = DecodeOne(s, i);
      std::string ch = s.substr(start, i - start);
      if (cp == '\n') {
        flush();
        toks.push_back({ri, "", 0, false, true});
      } else if (cp == ' ' || cp == '\t') {
        flush();
        toks.push_back({ri, " ", 0, true});
      } else if (cp >= 0x2E80) {
        flush();
        toks.push_back({ri, ch});
      } else {
        word += ch;
      }
    }
    flush();
  }
  // A run without a size of its own takes the command's.
  auto runSize = [&](size_t ri) {
    float s = c.runs[ri].size > 0 ? c.runs[ri].size : static_cast<float>(base);
    return std::max(1, static_cast<int>(std::lround(s)));
  };
  for (Token& t : toks) {
    if (t.brk) continue;
    const TextRun& run = c.runs[t.run];
    if (TTF_Font* f = Font(runSize(t.run), run.bold, run.italic)) {
      int w = 0, h = 0;
      TTF_SizeUTF8(f, t.text.c_str(), &w, &h);
      t.w = w;
    }
  }
  struct Seg {
    size_t run;
    std::string text;
    int w;
  };
  struct Line {
    std::vector<Seg> segs;
    int w = 0, h = 0;
  };
  std::vector<Line> lines(1);
  float maxW = c.rect.width;
  for (const Token& t : toks) {
    Line* line = &lines.back();
    if (t.brk) {
      lines.emplace_back();
      continue;
    }
    // A word wider than the rectangle stays alone on its line, because an empty line never wraps.
    // With maxW 100 and 85 used, a 30 wide word starts a new line; a blank may hang over the end.
    if (c.wrap && line->w > 0 && line->w + t.w > maxW && !t.space) {
      lines.emplace_back();
      line = &lines.back();
    }
    // This holds after a '\n' too; only blanks that open the first line are kept.
    if (t.space && line->w == 0 && lines.size() > 1) continue;  // no leading blank after a wrap
    // Neighbours from one run merge, so "Hello", " " and "world" are drawn and cached as a single
    // image.
    if (!line->segs.empty() && line->segs.back().run == t.run) {
      line->segs.back().text += t.text;
      line->segs.back().w += t.w;
    } else {
      line->segs.push_back({t.run, t.text, t.w});
    }
    line->w += t.w;
  }
  int totalH = 0;
  for (Line& l : lines) {
    int h = 0;
    for (auto& s : l.segs)
      if (TTF_Font* f = Font(runSize(s.run), c.runs[s.run].bold, c.runs[s.run].italic)) h = std::max(h, TTF_FontLineSkip(f));
    // A line without text, as between two '\n', takes the height of the command's plain font.
    if (h == 0)
      if (TTF_Font* f = Font(base, false, false)) h = TTF_FontLineSkip(f);
    l.h = static_cast<int>(std::lround(h * c.lineSpacing));
    totalH += l.h;
  }
  int a = static_cast<int>(c.alignment);
  // The nine alignments count row by row: 5 gives hAlign 2 and vAlign 1, so right and middle.
  int hAlign = a % 3, vAlign = a / 3;  // 0 left/upper, 1 centre/middle, 2 right/lower
  float top = static_cast<float>(height) - c.rect.yMax();  // screen y of the rectangle's top
  float y = top;
  // Text taller than the rectangle spills evenly over both edges: 140 in a height of 100 starts 20
  // above the top.
  if (vAlign == 1) y = top + (c.rect.height - totalH) * 0.5f;
  if (vAlign == 2) y = top + c.rect.height - totalH;
  for (Line& l : lines) {
    float x = c.rect.xMin();
    if (hAlign == 1) x += (c.rect.width - l.w) * 0.5f;
    if (hAlign == 2) x += c.rect.width - l.w;
    for (auto& s : l.segs) {
      const TextRun& run = c.runs[s.run];
      if (s.text.empty() || s.text == " ") {
        x += s.w;
        continue;
      }
      const TextImage* img = TextFor(s.text, runSize(s.run), run.bold, run.italic);
      if (img && img->tex) {
        SDL_Color col = ToSdl(run.color);
        // The tint stays on the shared texture, so it is set before each draw; the same image may
        // have had another colour last time.
        SDL_SetTextureColorMod(img->tex, col.r, col.g, col.b);
        SDL_SetTextureAlphaMod(img->tex, col.a);
        SDL_FRect dst{x, y + (l.h - img->h) * 0.5f, static_cast<float>(img->w), static_cast<float>(img->h)};
        SDL_RenderCopyF(r_, img->tex, nullptr, &dst);
      }
      // Moves on by the measured width used for wrapping and alignment, even if no image could be
      // drawn.
      x += s.w;
    }
    y += l.h;
  }
}

}  // namespace engine
