/*
 * Composes widgets from two placements: a rectangle of fixed size at one anchor point, and one
 * stretched to its parent's edges. Graphics and selectables are then added to the nodes these
 * return. Each call makes new nodes under the given parent and returns a reference, so callers can
 * adjust the result. Colours are copied from the style as a widget is built, so later style
 * changes leave it as it was. Canvas returns an inactive node: build beneath it, then activate it.
 */
#include "engine/ui/ui_builder.h"

#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"

namespace engine {

RectTransform& UiBuilder::Rect(Node* parent, const std::string& name, Vector2 pos, Vector2 size, Vector2 anchor) {
  Node* n = ctx.CreateNode(name, parent);
  auto& rt = n->AddComponent<RectTransform>();
  // Both anchors are the same point, so the size delta is the whole size and does not follow the
  // parent's.
  rt.SetAnchors(anchor, anchor);
  rt.SetSizeDelta(size);
  rt.SetAnchoredPosition(pos);
  return rt;
}

RectTransform& UiBuilder::Stretch(Node* parent, const std::string& name) {
  Node* n = ctx.CreateNode(name, parent);
  auto& rt = n->AddComponent<RectTransform>();
  rt.SetAnchors({0, 0}, {1, 1});
  // With anchors on opposite corners the size delta is a difference from the parent's size, so
  // zero fills it.
  rt.SetSizeDelta({0, 0});
  rt.SetAnchoredPosition({0, 0});
  return rt;
}

RectTransform& UiBuilder::Inset(Node* parent, const std::string& name, float margin) {
  RectTransform& rt = Stretch(parent, name);
  // Offsets run from the matching anchor corners, hence the negative one on the right: a margin of
  // 12 in a parent 200 wide leaves 176.
  rt.SetOffsetMin({margin, 0});
  rt.SetOffsetMax({-margin, 0});
  return rt;
}

Image& UiBuilder::Image(Node* parent, const std::string& name, Vector2 pos, Vector2 size, Color color) {
  // Inside the class the plain name means this method, so the component type needs its namespace.
  auto& img = Rect(parent, name, pos, size).node().AddComponent<engine::Image>();
  img.color = color;
  return img;
}

Text& UiBuilder::Label(Node* parent, const std::string& name, Vector2 pos, Vector2 size, const std::string& text,
                       int fontSize, Color color, TextAnchor align) {
  auto& t = Rect(parent, name, pos, size).node().AddComponent<Text>();
  t.text = text;
  t.fontSize = fontSize;
  t.color = color;
  t.alignment = align;
  // The hit list skips such graphics, so a label over a widget does not take the pointer from it.
  t.raycastTarget = false;
  return t;
}

Text& UiBuilder::FillLabel(Node* parent, const std::string& text, int fontSize, Color color, TextAnchor align) {
  auto& t = Stretch(parent, "Text").node().AddComponent<Text>();
  t.text = text;
  t.fontSize = fontSize;
  t.color = color;
  t.alignment = align;
  t.raycastTarget = false;
  return t;
}

Button& UiBuilder::Button(Node* parent, const std::string& name, Vector2 pos, Vector2 size, const std::string& text) {
  return Button(parent, name, pos, size, text, style.button);
}

Button& UiBuilder::Button(Node* parent, const std::string& name, Vector2 pos, Vector2 size, const std::string& text,
                          Color color) {
  engine::Image& bg = Image(parent, name, pos, size, color);
  auto& b = bg.node().AddComponent<engine::Button>();
  b.SetTargetGraphic(&bg);
  // A child's graphics are visited after its parent's, which puts the text on top of the
  // background.
  FillLabel(&bg.node(), text, style.buttonFontSize, style.textLight);
  return b;
}

InputField& UiBuilder::Input(Node* parent, const std::string& name, Vector2 pos, Vector2 size,
                             const std::string& placeholder) {
  engine::Image& bg = Image(parent, name, pos, size, style.field);
  auto& field = bg.node().AddComponent<InputField>();
  field.SetTargetGraphic(&bg);
  RectTransform& labelRt = Inset(&bg.node(), "Text", 12);
  auto& label = labelRt.node().AddComponent<Text>();
  label.fontSize = 24;
  label.color = style.textDark;
  label.alignment = TextAnchor::MiddleLeft;
  label.raycastTarget = false;
  // Shares the text's rectangle and alignment, so the hint sits where typed text will appear.
  auto& ph = Inset(&bg.node(), "Placeholder", 12).node().AddComponent<Text>();
  ph.text = placeholder;
  ph.fontSize = 24;
  ph.color = style.placeholder;
  ph.alignment = TextAnchor::MiddleLeft;
  ph.raycastTarget = false;
  field.SetTextComponent(&label);
  field.SetPlaceholder(&ph);
  // Applies to every field built here; callers wanting another limit set it on the returned field.
  field.characterLimit = 15;
  return field;
}

Toggle& UiBuilder::Toggle(Node* parent, const std::string& name, Vector2 pos, const std::string& text) {
  RectTransform& rt = Rect(parent, name, pos, {200, 36});
  auto& toggle = rt.node().AddComponent<engine::Toggle>();
  // With centred pivots the box spans -97 to -67 in the 200 wide row and the label -60 to 100,
  // leaving a gap of 7.
  engine::Image& box = Image(&rt.node(), "Background", {-82, 0}, {30, 30}, style.field);
  engine::Image& mark = Image(&box.node(), "Checkmark", {0, 0}, {18, 18}, style.button);
  mark.raycastTarget = false;
  toggle.SetTargetGraphic(&box);
  toggle.SetGraphic(&mark);
  Label(&rt.node(), "Label", {20, 0}, {160, 36}, text, 20, style.textLight, TextAnchor::MiddleLeft);
  return toggle;
}

Node* UiBuilder::Canvas(const std::string& name, Node* parent, int sortingOrder) {
  ctx.Service<EventSystem>();
  Node* n = ctx.CreateNode(name, parent);
  n->SetActive(false);
  n->AddComponent<RectTransform>();
  auto& canvas = n->AddComponent<engine::Canvas>();
  canvas.sortingOrder = sortingOrder;
  auto& scaler = n->AddComponent<CanvasScaler>();
  scaler.uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler.referenceResolution = {1280, 720};
  // Weighs width and height equally; a 1920x1080 screen gives 1.5 on both axes.
  scaler.matchWidthOrHeight = 0.5f;
  return n;
}

}  // namespace engine
