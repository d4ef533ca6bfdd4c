/*
 * Turns images and texts into quads, fans and text blocks in a draw list, and gives the preferred
 * sizes that layout measures. Populate takes the rectangle found by the drawing walk, or works it
 * out itself, maps its corners through the draw context to the screen, and colours the result with
 * DrawColor; at zero alpha it adds nothing. Text keeps two caches, one of the runs it draws and
 * one of the plain string it measures. Its fields are public and change without notice, so each
 * cache compares them with its stored copies on every use.
 */
#include "engine/ui/graphic.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/render/sprite.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/rich_text.h"

namespace engine {

// Projects a step of one unit along local y and measures its length in pixels, so rotation does
// not matter and node scale does: an overlay node scaled by 2 gives 2.
float UIDrawContext::PixelScale() const {
  Vector2 a = ToScreen({0, 0, 0}), b = ToScreen({0, 1, 0});
  return (b - a).magnitude();
}

// ---- Graphic ----

RectTransform& Graphic::rectTransform() {
  // The cached reference answers repeated calls. When it is empty the component is looked up, and
  // added if the node has none, so callers can count on getting one.
  if (RectTransform* r = rt_.get()) return *r;
  auto* rt = GetComponent<RectTransform>();
  RectTransform& out = rt ? *rt : node().AddComponent<RectTransform>();
  rt_ = Ref<RectTransform>(&out);
  return out;
}

// Compares with the cached reference only, so it is false until rectTransform() has run once, and
// for null.
bool Graphic::UsesRectTransform(const RectTransform* rt) const { return rt && rt_.get() == rt; }

Canvas* Graphic::canvas() const { return node().GetComponentInParent<Canvas>(); }

// The fade and the group alpha touch only the alpha: a colour alpha of 0.8 with fade 0.5 and group
// 0.5 draws at 0.2 when tint and material are opaque.
Color Graphic::DrawColor(float groupAlpha) const {
  Color m = material ? material->color : Color::white();
  return {color.r * tint_.r * m.r, color.g * tint_.g * m.g, color.b * tint_.b * m.b,
          color.a * tint_.a * m.a * fadeAlpha_ * groupAlpha};
}

// Fills rt_ early, so that UsesRectTransform can answer without making a component.
void Graphic::Awake() { rectTransform(); }

void Graphic::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "color", color);
  scope.Read(f, "raycastTarget", raycastTarget);
  std::string m;
  // An unknown name is reported and leaves the material null, which DrawColor treats as white.
  if (scope.Read(f, "material", m)) {
    material = scope.context().Service<MaterialLibrary>().Find(m);
    if (!material) scope.Error("material", "unknown material " + m);
  }
}

// ---- Image ----

void Image::SetNativeSize() {
  const SpriteInfo* s = context().Service<SpriteLibrary>().Find(sprite);
  if (!s || s->size().x <= 0) return;
  RectTransform& rt = rectTransform();
  // The anchors must meet in one point first; while they are apart the rectangle also stretches
  // with its parent and the size delta is not its whole size.
  rt.SetAnchorMax(rt.anchorMin());
  rt.SetSizeDelta(s->size());
}

// Gives 0, not the base class's -1, for a missing or unknown sprite.
float Image::preferredWidth() const {
  const SpriteInfo* s = sprite.empty() ? nullptr : context().Service<SpriteLibrary>().Find(sprite);
  return s ? s->size().x : 0.0f;
}

float Image::preferredHeight() const {
  const SpriteInfo* s = sprite.empty() ? nullptr : context().Service<SpriteLibrary>().Find(sprite);
  return s ? s->size().y : 0.0f;
}

void Image::Populate(UIDrawContext& dc) {
  Rect r = dc.rect ? *dc.rect : rectTransform().rect();
  const SpriteInfo* info = sprite.empty() ? nullptr : lookup_.Find(context().Service<SpriteLibrary>(), sprite);
  // A sprite known without a picture passes no texture name, but its size still counts for
  // preserveAspect below.
  const std::string_view tex = info && info->hasPicture() ? std::string_view(sprite) : std::string_view();
  // Shrinks the longer side to the sprite's shape and splits the spare room by the pivot. A square
  // sprite in a 200 by 100 rectangle becomes 100 wide, moved right by 50 for pivot x 0.5. The size
  // checks keep the divisions away from zero.
  if (preserveAspect && info && info->size().x > 0 && info->size().y > 0 && r.width > 0 && r.height > 0) {
    float sa = info->size().x / info->size().y, ra = r.width / r.height;
    Vector2 piv = rectTransform().pivot();
    if (ra > sa) {
      float w = r.height * sa;
      r = Rect(r.x + (r.width - w) * piv.x, r.y, w, r.height);
    } else {
      float h = r.width / sa;
      r = Rect(r.x, r.y + (r.height - h) * piv.y, r.width, h);
    }
  }
  Color c = DrawColor(dc.alpha);
  if (c.a <= 0) return;
  // Corners go round from bottom left to top left. Each is projected on its own, so a rotated node
  // keeps its shape.
  auto quad = [&](Rect q, Vector2 uv0, Vector2 uv1) {
    Vector2 p[4] = {dc.ToScreen({q.xMin(), q.yMin(), 0}), dc.ToScreen({q.xMax(), q.yMin(), 0}),
                    dc.ToScreen({q.xMax(), q.yMax(), 0}), dc.ToScreen({q.xMin(), q.yMax(), 0})};
    dc.list->AddQuad(p, c, tex, uv0, uv1);
  };
  if (type != Type::Filled || fillAmount_ >= 1) {
    if (type == Type::Filled && fillAmount_ <= 0) return;
    quad(r, {0, 0}, {1, 1});
    return;
  }
  float a = fillAmount_;
  if (a <= 0) return;
  switch (fillMethod) {
    case FillMethod::Horizontal:
      // The rectangle and the texture are cut by the same share, which uncovers the picture
      // instead of squeezing it. At 0.25 from the right, a 200 wide image draws its last 50 units
      // with u from 0.75 to 1.
      if (fillOrigin == 1)
        quad(Rect(r.xMax() - r.width * a, r.y, r.width * a, r.height), {1 - a, 0}, {1, 1});
      else
        quad(Rect(r.x, r.y, r.width * a, r.height), {0, 0}, {a, 1});
      return;
    case FillMethod::Vertical:
      if (fillOrigin == 1)
        quad(Rect(r.x, r.yMax() - r.height * a, r.width, r.height * a), {0, 1 - a}, {1, 1});
      else
        quad(Rect(r.x, r.y, r.width, r.height * a), {0, 0}, {1, a});
      return;
    case FillMethod::Radial360: {
      // Start angles in degrees, counter-clockwise from the right, in the order of fillOrigin:
      // bottom, right, top, left. The clamp keeps other values inside the table.
      static const float kStart[4] = {-90, 0, 90, 180};
      float start = kStart[std::clamp(fillOrigin, 0, 3)];
      // Local y points up, so a negative sweep runs clockwise: a quarter from the top goes from 90
      // to 0 degrees.
      float sweep = 360.0f * a * (fillClockwise ? -1.0f : 1.0f);
      Vector2 center = r.center();
      float hw = r.width * 0.5f, hh = r.height * 0.5f;
      // Sends a ray from the centre to the rectangle's edge. Dividing by the larger of its two
      // shares of the half sizes stops it at the side it meets first: with half sizes 50 and 25,
      // 45 degrees lands at (25, 25) from the centre, on the top side. The tiny floors avoid
      // dividing by zero in a flat rectangle.
      auto boundary = [&](float deg) {
        float rad = deg * mathf::kDeg2Rad;
        Vector2 d(std::cos(rad), std::sin(rad));
        float k = std::fmax(std::fabs(d.x) / std::fmax(hw, 1e-6f), std::fabs(d.y) / std::fmax(hh, 1e-6f));
        return center + d / k;
      };
      // One point per 5 degrees of the sweep (at most 360) and the centre: on the stack, as a
      // cool-down ring redraws every frame.
      constexpr int kMaxSteps = 72;
      // The two extra slots hold the centre and the closing point, since n steps have n + 1 ends.
      std::array<Vector2, kMaxSteps + 2> pts, uvs;
      // A quarter fill sweeps 90 degrees, so it takes 18 steps and 20 points.
      int steps = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / 5.0f)), 2, kMaxSteps);
      size_t n = 0;
      auto add = [&](Vector2 p) {
        pts[n] = dc.ToScreen({p.x, p.y, 0});
        uvs[n] = {r.width > 0 ? (p.x - r.x) / r.width : 0, r.height > 0 ? (p.y - r.y) / r.height : 0};
        ++n;
      };
      add(center);
      for (int i = 0; i <= steps; ++i) add(boundary(start + sweep * i / steps));
      dc.list->AddFan(std::span<const Vector2>(pts.data(), n), std::span<const Vector2>(uvs.data(), n), c, tex);
      return;
    }
  }
}

constexpr EnumName<Image::Type> kImageTypes[] = {
    {"Simple", Image::Type::Simple}, {"Sliced", Image::Type::Sliced}, {"Tiled", Image::Type::Tiled}, {"Filled", Image::Type::Filled}};
constexpr EnumName<Image::FillMethod> kFillMethods[] = {
    {"Horizontal", Image::FillMethod::Horizontal}, {"Vertical", Image::FillMethod::Vertical}, {"Radial360", Image::FillMethod::Radial360}};

void Image::Load(const nlohmann::json& f, LoadScope& scope) {
  Graphic::Load(f, scope);
  scope.Read(f, "sprite", sprite);
  // "type" names the component itself in data files.
  scope.ReadEnum(f, "imageType", type, kImageTypes);
  scope.ReadEnum(f, "fillMethod", fillMethod, kFillMethods);
  scope.Read(f, "fillOrigin", fillOrigin);
  scope.Read(f, "fillClockwise", fillClockwise);
  scope.Read(f, "preserveAspect", preserveAspect);
  float fa = 1;
  // Goes through the setter so that values from data are clamped to 0..1.
  if (scope.Read(f, "fillAmount", fa)) SetFillAmount(fa);
}

// ---- Text ----

std::vector<TextRun> Text::runs() const {
  std::vector<TextRun> out;
  if (supportRichText)
    out = ParseRichText(text, color);
  else if (!text.empty())
    out.push_back({text, color});
  if (fontStyle != FontStyle::Normal)
    for (auto& r : out) {
      // The component's style adds to the mark-up's: an italic run in a Bold text becomes both.
      r.bold = r.bold || fontStyle == FontStyle::Bold || fontStyle == FontStyle::BoldAndItalic;
      r.italic = r.italic || fontStyle == FontStyle::Italic || fontStyle == FontStyle::BoldAndItalic;
    }
  return out;
}

std::string Text::shownText() const { return supportRichText ? StripRichText(text) : text; }

namespace {
// Width estimate of a line in font-size units: wide (CJK and other 3-byte-or-more) characters 1,
// the rest 0.5.
float LineUnits(std::string_view line) {
  float w = 0;
  for (size_t i = 0; i < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Reads the UTF-8 length from the lead byte: 110xxxxx is two bytes, 1110xxxx three, other
    // non-ASCII four. Only the lead byte is read, so a cut-off character at the end cannot run
    // past the line.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    w += len >= 3 ? 1.0f : 0.5f;
    i += static_cast<size_t>(len);
  }
  return w;
}
}  // namespace

// The reference points into the cache, and its content is replaced by the next call after text or
// supportRichText changed.
const std::string& Text::ShownTextCached() const {
  if (!shownValid_ || shownRich_ != supportRichText || shownSource_ != text) {
    shown_ = shownText();
    shownSource_ = text;
    shownRich_ = supportRichText;
    shownValid_ = true;
  }
  return shown_;
}

// The base colour is part of the key with its alpha, so a text that is fading rebuilds its runs on
// each change.
const std::vector<TextRun>& Text::DrawnRuns(Color base, float scale) {
  if (drawnValid_ && drawnRich_ == supportRichText && drawnStyle_ == fontStyle && drawnScale_ == scale &&
      drawnBase_ == base && drawnText_ == text)
    return drawnRuns_;
  if (supportRichText && text.find('<') != std::string::npos) {
    drawnRuns_ = ParseRichText(text, base);
  } else if (supportRichText && text.empty()) {
    drawnRuns_.clear();
  } else if (drawnRuns_.size() == 1) {
    // Text without mark-up (a changing number) keeps its run's storage.
    TextRun& run = drawnRuns_[0];
    run.text.assign(text);
    run.color = base;
    // The kept run still carries the style and size of the last build, so both are reset before
    // the font style is added again.
    run.bold = run.italic = false;
    run.size = 0;
  } else {
    drawnRuns_.clear();
    drawnRuns_.push_back({text, base});
  }
  for (auto& run : drawnRuns_) {
    run.bold = run.bold || fontStyle == FontStyle::Bold || fontStyle == FontStyle::BoldAndItalic;
    run.italic = run.italic || fontStyle == FontStyle::Italic || fontStyle == FontStyle::BoldAndItalic;
    // Sizes from mark-up are in local units like fontSize and need the same scale; 0 means the run
    // has no size of its own.
    if (run.size > 0) run.size *= scale;
  }
  drawnText_ = text;
  drawnBase_ = base;
  drawnScale_ = scale;
  drawnStyle_ = fontStyle;
  drawnRich_ = supportRichText;
  drawnValid_ = true;
  return drawnRuns_;
}

float Text::preferredWidth() const {
  const std::string& s = ShownTextCached();
  float best = 0;
  size_t start = 0;
  // The test is <= so that an empty text, or an empty last line after a newline, still gets its
  // turn.
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    std::string_view line(s.data() + start, (nl == std::string::npos ? s.size() : nl) - start);
    best = std::fmax(best, LineUnits(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The widest line counts: "Hi\nthere" measures 1 and 2.5 units, so 35 at font size 14.
  return best * static_cast<float>(fontSize);
}

float Text::preferredHeight() const {
  const std::string& s = ShownTextCached();
  // Counts newlines only, not lines made by wrapping; an empty text is one line high. Two lines at
  // size 20 and spacing 1 give 48.
  int lines = 1 + static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  return lines * fontSize * 1.2f * lineSpacing;
}

void Text::Populate(UIDrawContext& dc) {
  if (text.empty()) return;
  Rect r = dc.rect ? *dc.rect : rectTransform().rect();
  Vector2 p[4] = {dc.ToScreen({r.xMin(), r.yMin(), 0}), dc.ToScreen({r.xMax(), r.yMin(), 0}),
                  dc.ToScreen({r.xMax(), r.yMax(), 0}), dc.ToScreen({r.xMin(), r.yMax(), 0})};
  // Text is laid out in an upright screen box, so a rotated rectangle is replaced by the box
  // around its four corners.
  float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (auto& q : p) {
    x0 = std::fmin(x0, q.x);
    x1 = std::fmax(x1, q.x);
    y0 = std::fmin(y0, q.y);
    y1 = std::fmax(y1, q.y);
  }
  Color base = DrawColor(dc.alpha);
  if (base.a <= 0) return;
  float scale = dc.PixelScale();
  dc.list->AddText(Rect::MinMax(x0, y0, x1, y1), DrawnRuns(base, scale), fontSize * scale, alignment, wrap,
                   lineSpacing);
}

constexpr EnumName<Text::FontStyle> kFontStyles[] = {{"Normal", Text::FontStyle::Normal},
                                                     {"Bold", Text::FontStyle::Bold},
                                                     {"Italic", Text::FontStyle::Italic},
                                                     {"BoldAndItalic", Text::FontStyle::BoldAndItalic}};

void Text::Load(const nlohmann::json& f, LoadScope& scope) {
  Graphic::Load(f, scope);
  scope.Read(f, "text", text);
  scope.Read(f, "font", font);
  scope.Read(f, "fontSize", fontSize);
  scope.Read(f, "supportRichText", supportRichText);
  scope.Read(f, "wrap", wrap);
  scope.Read(f, "lineSpacing", lineSpacing);
  scope.ReadEnum(f, "alignment", alignment, kTextAnchorNames);
  scope.ReadEnum(f, "fontStyle", fontStyle, kFontStyles);
  if (fontSize <= 0 || fontSize > 1000) {
    scope.Error("fontSize", "expected 1..1000");
    fontSize = 14;
  }
}

// Looks the component up on every call, with no cache as in Graphic, and adds one when there is
// none.
RectTransform& RectMask2D::rectTransform() {
  auto* rt = GetComponent<RectTransform>();
  return rt ? *rt : node().AddComponent<RectTransform>();
}

}  // namespace engine
