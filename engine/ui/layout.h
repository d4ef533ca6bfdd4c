#pragma once
// Automatic layout: horizontal, vertical and grid groups place the active children of their node;
// layout elements override a child's sizes; a content size fitter sizes its node to its content.
// Sizes follow the platform's rules (minimum, preferred, flexible per axis).
#include <bit>
#include <cstdint>
#include <vector>

#include "engine/ui/ui_component.h"
#include "engine/math/shapes.h"
#include "engine/render/draw_list.h"

namespace engine {

class RectTransform;

struct RectOffset {
  int left = 0, right = 0, top = 0, bottom = 0;
  int horizontal() const { return left + right; }
  int vertical() const { return top + bottom; }
};

class LayoutElement : public Component {
 public:
  // Marked, so the groups asking each child for one skip the children without in one test.
  static constexpr uint32_t kNodeMark = (UiComponent::kUiMarks + 1) << 1;
  uint32_t kindMark() const override { return kNodeMark; }
  // Coming and going marks the node: a group trusts its marks for what its children are.
  void OnEnable() override;
  void OnDisable() override;
  bool ignoreLayout = false;
  // -1: no opinion.
  float minWidth = -1, minHeight = -1;
  float preferredWidth = -1, preferredHeight = -1;
  float flexibleWidth = -1, flexibleHeight = -1;
  void Load(const nlohmann::json& f, LoadScope& scope) override;
};

// What a layout group or fitter reads that no setter marks (public fields, children's layout
// elements, texts and sprites), folded into one number per pass: the pass lays a driver out again
// only when its number changed (or something marked its node).
class LayoutInputs {
 public:
  void Add(float v) { Mix(std::bit_cast<uint32_t>(v == 0 ? 0.0f : v)); }
  void Add(int v) { Mix(static_cast<uint32_t>(v)); }
  void Add(bool v) { Mix(v ? 1u : 0u); }
  void Add(Vector2 v) {
    Add(v.x);
    Add(v.y);
  }
  void Add(const void* p) {
    const auto u = reinterpret_cast<uintptr_t>(p);
    Mix(static_cast<uint32_t>(u));
    Mix(static_cast<uint32_t>(static_cast<uint64_t>(u) >> 32));
  }
  uint64_t value() const { return h_; }

 private:
  void Mix(uint32_t v) { h_ = (h_ ^ v) * 0x100000001b3ull; }
  uint64_t h_ = 0xcbf29ce484222325ull;
};

class LayoutGroup : public UiComponent {
 public:
  Kind uiKind() const override { return Kind::LayoutGroup; }
  static constexpr uint32_t kNodeMark = Mark(Kind::LayoutGroup);
  RectOffset padding;
  TextAnchor childAlignment = TextAnchor::UpperLeft;

  // Places the children (the UI system calls it in its layout pass).
  virtual void SetLayout() = 0;
  // The group's own sizes from its children, per axis (0 x, 1 y).
  virtual void CalcSizes(int axis, float& min, float& preferred, float& flexible) = 0;
  void Load(const nlohmann::json& f, LoadScope& scope) override;
  // Its inputs (its fields, its children's sizes) change unseen: the pass asks every frame.
  void OnEnable() override;
  void OnDisable() override;
  // Whether what SetLayout reads changed since the last time asked (true the first time).
  bool InputsChanged();

 protected:
  // The group's own fields.
  virtual void AddOwnInputs(LayoutInputs& in) = 0;
  // What it reads of its children; true when all of it is what setters, activation, parenting and
  // attaching mark (no measured sizes, no layout elements).
  virtual bool AddChildInputs(LayoutInputs& in) = 0;
  RectTransform& Rt();
  // The children it places, into storage of the caller's (a group measures and places every pass);
  // whether one of them may hold a layout element.
  bool Children(std::vector<RectTransform*>& out);
  std::vector<RectTransform*> Children() {
    std::vector<RectTransform*> out;
    Children(out);
    return out;
  }
  float StartOffset(int axis, float requiredWithoutPadding);
  float AlignmentOnAxis(int axis) const;
  static void SetChildAlongAxis(RectTransform& child, int axis, float pos, float size);
  std::vector<RectTransform*> inputKids_;  // AddChildInputs's

 private:
  uint64_t inputs_ = 0;
  bool haveInputs_ = false;
  // A steady screen asks every pass: while nothing under the node was marked, its child count is
  // the same and its fields are, children's inputs marks would show are as they were.
  bool childInputsMarked_ = false;
  uint64_t ownInputs_ = 0;
  size_t childCount_ = 0;
};

class HorizontalOrVerticalLayoutGroup : public LayoutGroup {
 public:
  float spacing = 0;
  bool childControlWidth = false, childControlHeight = false;
  bool childForceExpandWidth = true, childForceExpandHeight = true;
  void SetLayout() override;
  void CalcSizes(int axis, float& min, float& preferred, float& flexible) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 protected:
  explicit HorizontalOrVerticalLayoutGroup(bool vertical) : vertical_(vertical) {}
  void AddOwnInputs(LayoutInputs& in) override;
  bool AddChildInputs(LayoutInputs& in) override;

 private:
  void ChildSizes(RectTransform& c, int axis, float& min, float& pref, float& flex);
  void SetAlongAxis(int axis);
  void CalcSizes(const std::vector<RectTransform*>& kids, int axis, float& min, float& preferred, float& flexible);
  bool vertical_;
  std::vector<RectTransform*> kids_;  // SetAlongAxis's
  std::vector<RectTransform*> measured_;  // CalcSizes's (asked by a parent group, or by a fitter)
};

class HorizontalLayoutGroup : public HorizontalOrVerticalLayoutGroup {
 public:
  HorizontalLayoutGroup() : HorizontalOrVerticalLayoutGroup(false) {}
};

class VerticalLayoutGroup : public HorizontalOrVerticalLayoutGroup {
 public:
  VerticalLayoutGroup() : HorizontalOrVerticalLayoutGroup(true) {}
};

class GridLayoutGroup : public LayoutGroup {
 public:
  enum class Corner { UpperLeft, UpperRight, LowerLeft, LowerRight };
  enum class Axis { Horizontal, Vertical };
  enum class Constraint { Flexible, FixedColumnCount, FixedRowCount };
  Vector2 cellSize{100, 100};
  Vector2 spacing;
  Corner startCorner = Corner::UpperLeft;
  Axis startAxis = Axis::Horizontal;
  Constraint constraint = Constraint::Flexible;
  int constraintCount = 2;
  void SetLayout() override;
  void CalcSizes(int axis, float& min, float& preferred, float& flexible) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 protected:
  void AddOwnInputs(LayoutInputs& in) override;
  bool AddChildInputs(LayoutInputs& in) override;
};

class ContentSizeFitter : public UiComponent {
 public:
  Kind uiKind() const override { return Kind::ContentSizeFitter; }
  static constexpr uint32_t kNodeMark = Mark(Kind::ContentSizeFitter);
  enum class FitMode { Unconstrained, MinSize, PreferredSize };
  FitMode horizontalFit = FitMode::Unconstrained;
  FitMode verticalFit = FitMode::Unconstrained;
  void SetLayout();
  void Load(const nlohmann::json& f, LoadScope& scope) override;
  void OnEnable() override;
  void OnDisable() override;
  // As LayoutGroup's: its modes and the sizes it measures.
  bool InputsChanged();

 private:
  uint64_t inputs_ = 0;
  bool haveInputs_ = false;
};

namespace LayoutUtility {
float GetMinSize(RectTransform& rt, int axis);
float GetPreferredSize(RectTransform& rt, int axis);
float GetFlexibleSize(RectTransform& rt, int axis);
// All three at once (a layout group's children are measured once).
void GetSizes(RectTransform& rt, int axis, float& min, float& preferred, float& flexible);
}  // namespace LayoutUtility

}  // namespace engine
