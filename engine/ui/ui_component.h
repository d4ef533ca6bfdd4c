#pragma once
// The base of the UI's structural components, so the layout and drawing passes tell them apart
// with one look per component instead of one per kind.
#include "engine/core/component.h"

namespace engine {

class UiComponent : public Component {
 public:
  enum class Kind { RectTransform, Canvas, CanvasGroup, RectMask2D, LayoutGroup, ContentSizeFitter, Graphic };
  virtual Kind uiKind() const = 0;
  static constexpr uint32_t Mark(Kind k) { return 1u << static_cast<int>(k); }
  // The bits of the kinds above; other UI classes take marks past them.
  static constexpr uint32_t kUiMarks = (2u << static_cast<int>(Kind::Graphic)) - 1;
  uint32_t kindMark() const final { return Mark(uiKind()); }
};

// A component whose cached mark is one of the UI kinds is a UiComponent: nothing else sets them.
inline UiComponent* AsUiComponent(Component& c) {
  return (c.cachedKindMark() & UiComponent::kUiMarks) ? static_cast<UiComponent*>(&c) : nullptr;
}

}  // namespace engine
