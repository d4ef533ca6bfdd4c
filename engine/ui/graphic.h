#pragma once
// What a UI tree draws: images (sprite or flat colour, with fill), texts (with mark-up) and
// clipping rectangles. A graphic is drawn when its node is active, it is enabled and its canvas
// is enabled; later siblings draw over earlier ones. Raycast targets catch pointer hits.
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/ui_component.h"
#include "engine/math/matrix.h"
#include "engine/render/camera.h"
#include "engine/render/draw_list.h"
#include "engine/render/material.h"
#include "engine/render/sprite.h"

namespace engine {

class Canvas;
class RectTransform;

// How UI local points reach the screen for one canvas.
struct UIProjector {
  bool overlay = true;  // world units are screen pixels
  CameraView view;
  Vector2 ToScreen(Vector3 world) const { return overlay ? Vector2(world.x, world.y) : view.ToScreen(world); }
};

struct UIDrawContext {
  DrawList* list = nullptr;
  UIProjector projector;
  Matrix4x4 world;   // the graphic's local-to-world
  float alpha = 1;   // from canvas groups
  // The graphic's rectangle when the drawing walk worked it out on its way down (its rect
  // transform's rect(), which otherwise asks up the whole chain of parents).
  const Rect* rect = nullptr;
  Vector2 ToScreen(Vector3 local) const { return projector.ToScreen(world.MultiplyPoint3x4(local)); }
  // Screen pixels per local unit along the node's y axis (for font sizes).
  float PixelScale() const;
};

class Graphic : public UiComponent {
 public:
  Kind uiKind() const override { return Kind::Graphic; }
  static constexpr uint32_t kNodeMark = Mark(Kind::Graphic);
  Color color = Color::white();
  bool raycastTarget = true;
  std::shared_ptr<Material> material;

  RectTransform& rectTransform();
  // Whether rectTransform() is this one (without making one when it has none).
  bool UsesRectTransform(const RectTransform* rt) const;
  Canvas* canvas() const;
  // Fades of the toolkit itself (toggle marks, button tints), multiplied into the colour when
  // drawn; the colour a caller sets stays as set.
  void SetFadeAlpha(float a) { fadeAlpha_ = a; }
  float fadeAlpha() const { return fadeAlpha_; }
  void SetTint(Color c) { tint_ = c; }
  Color tint() const { return tint_; }
  // The colour drawn: colour × tint × material colour, alpha also × fade × groups.
  Color DrawColor(float groupAlpha) const;

  virtual void Populate(UIDrawContext& dc) = 0;
  // Whether a hit at this local point counts (the whole rectangle by default).
  virtual bool IsRaycastLocationValid(Vector2 localPoint) const { return true; }

  // Layout sizes (preferred width and height; -1 when the graphic has no opinion).
  virtual float preferredWidth() const { return -1; }
  virtual float preferredHeight() const { return -1; }

  void Awake() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  float fadeAlpha_ = 1;
  Color tint_ = Color::white();
  Ref<RectTransform> rt_;
};

class Image : public Graphic {
 public:
  enum class Type { Simple, Sliced, Tiled, Filled };
  enum class FillMethod { Horizontal, Vertical, Radial360 };
  std::string sprite;
  Type type = Type::Simple;
  FillMethod fillMethod = FillMethod::Radial360;
  // Horizontal: 0 left, 1 right; Vertical: 0 bottom, 1 top; Radial360: 0 bottom, 1 right, 2 top, 3 left.
  int fillOrigin = 0;
  bool fillClockwise = true;
  bool preserveAspect = false;

  float fillAmount() const { return fillAmount_; }
  void SetFillAmount(float f) { fillAmount_ = mathf::Clamp01(f); }
  // Sizes the rectangle to the sprite's pixels (nothing for an unknown sprite).
  void SetNativeSize();

  void Populate(UIDrawContext& dc) override;
  float preferredWidth() const override;
  float preferredHeight() const override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  float fillAmount_ = 1;
  SpriteLookup lookup_;
};

class Text : public Graphic {
 public:
  enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };
  std::string text;
  std::string font;  // a font name for the painter; empty: the default (CJK) font
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool supportRichText = true;
  bool wrap = true;  // horizontal overflow: wrap, else overflow
  float lineSpacing = 1;

  // The text as runs of one look each (the mark-up parsed when rich text is on).
  std::vector<TextRun> runs() const;
  // The text as shown, without mark-up.
  std::string shownText() const;

  void Populate(UIDrawContext& dc) override;
  // Estimates from the font size: CJK characters a font size wide, others half of it.
  float preferredWidth() const override;
  float preferredHeight() const override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  // The text as drawn and as shown, parsed again only when what they depend on changed, so an
  // unchanged text costs no parsing and no allocation per frame.
  const std::vector<TextRun>& DrawnRuns(Color base, float scale);
  const std::string& ShownTextCached() const;
  std::vector<TextRun> drawnRuns_;
  std::string drawnText_;
  Color drawnBase_;
  float drawnScale_ = 0;
  FontStyle drawnStyle_ = FontStyle::Normal;
  bool drawnRich_ = false, drawnValid_ = false;
  mutable std::string shown_, shownSource_;
  mutable bool shownRich_ = false, shownValid_ = false;
};

// Clips the graphics below its node to its rectangle (drawing and hits).
class RectMask2D : public UiComponent {
 public:
  Kind uiKind() const override { return Kind::RectMask2D; }
  static constexpr uint32_t kNodeMark = Mark(Kind::RectMask2D);
  RectTransform& rectTransform();
};

// "UpperLeft", "MiddleCenter", ... for LoadScope::ReadEnum.
inline constexpr EnumName<TextAnchor> kTextAnchorNames[] = {
    {"UpperLeft", TextAnchor::UpperLeft},   {"UpperCenter", TextAnchor::UpperCenter}, {"UpperRight", TextAnchor::UpperRight},
    {"MiddleLeft", TextAnchor::MiddleLeft}, {"MiddleCenter", TextAnchor::MiddleCenter}, {"MiddleRight", TextAnchor::MiddleRight},
    {"LowerLeft", TextAnchor::LowerLeft},   {"LowerCenter", TextAnchor::LowerCenter}, {"LowerRight", TextAnchor::LowerRight}};

}  // namespace engine
