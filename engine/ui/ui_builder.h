#pragma once
// Builds UI trees in code: every node a rectangle placed by anchors in its parent, with the
// common widgets (labels, buttons, input fields, toggles) made of images and texts.
#include <string>

#include "engine/core/context.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"

namespace engine {

struct UiStyle {
  Color field{0.95f, 0.95f, 0.97f, 1};
  Color button{0.20f, 0.55f, 0.85f, 1};
  Color textDark{0.12f, 0.12f, 0.15f, 1};
  Color textLight{0.96f, 0.96f, 0.96f, 1};
  Color placeholder{0.55f, 0.55f, 0.6f, 1};
  int buttonFontSize = 24;
};

struct UiBuilder {
  engine::Context& ctx;
  UiStyle style{};

  engine::RectTransform& Rect(engine::Node* parent, const std::string& name, engine::Vector2 pos, engine::Vector2 size,
                      engine::Vector2 anchor = {0.5f, 0.5f});
  // Fills the parent.
  engine::RectTransform& Stretch(engine::Node* parent, const std::string& name);
  // Fills the parent less a margin left and right.
  engine::RectTransform& Inset(engine::Node* parent, const std::string& name, float margin);
  engine::Image& Image(engine::Node* parent, const std::string& name, engine::Vector2 pos, engine::Vector2 size, engine::Color color);
  engine::Text& Label(engine::Node* parent, const std::string& name, engine::Vector2 pos, engine::Vector2 size, const std::string& text, int fontSize,
              engine::Color color, engine::TextAnchor align = TextAnchor::MiddleCenter);
  engine::Text& FillLabel(engine::Node* parent, const std::string& text, int fontSize, engine::Color color,
                  engine::TextAnchor align = TextAnchor::MiddleCenter);
  engine::Button& Button(engine::Node* parent, const std::string& name, engine::Vector2 pos, engine::Vector2 size, const std::string& text);
  engine::Button& Button(engine::Node* parent, const std::string& name, engine::Vector2 pos, engine::Vector2 size, const std::string& text, engine::Color color);
  engine::InputField& Input(engine::Node* parent, const std::string& name, engine::Vector2 pos, engine::Vector2 size, const std::string& placeholder);
  engine::Toggle& Toggle(engine::Node* parent, const std::string& name, engine::Vector2 pos, const std::string& text);
  // A screen-overlay canvas scaled from a 1280x720 layout (the context's event system made);
  // built inactive, so that its components wake once their references are set.
  engine::Node* Canvas(const std::string& name, engine::Node* parent = nullptr, int sortingOrder = 0);
};

}  // namespace engine
