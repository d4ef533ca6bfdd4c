#pragma once
// The base of the UI's structural components, so the layout and drawing passes tell them apart
// with one look per component instead of one per kind.
#include "engine/core/component.h"

namespace engine {

class UiComponent : public Component {
 public:
  enum class Kind { RectTransform, Canvas, CanvasGroup, RectMask2D, LayoutGroup, ContentSizeFitter, Graphic };
  virtual Kind uiKind() const = 0;
};

}  // namespace engine
