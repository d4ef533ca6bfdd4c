/*
 * Measures and places the children of rows, columns and grids, and fits nodes to their content.
 * Groups and fitters register with the UI system as drivers while enabled; InputsChanged tells
 * whether a new layout is due and SetLayout does it. Sizes flow upwards: GetSizes asks a node's
 * LayoutElement, then its group, whose CalcSizes asks its own children in turn. Positions flow
 * down through SetChildAlongAxis. Horizontal work comes before vertical, because the height of a
 * flexible grid depends on its width.
 */
#include "engine/ui/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/context.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_system.h"

namespace engine {

namespace {
// A disabled element counts as none, so its limits stop applying.
LayoutElement* ElementOf(RectTransform& rt) {
  auto* e = rt.GetComponent<LayoutElement>();
  return e && e->isActiveAndEnabled() ? e : nullptr;
}
// As the passes tell a rect transform: by its kind mark, no cast to ask (every child, every pass).
RectTransform* RectOf(const Node& n) {
  if (!(n.kindMarks() & RectTransform::kNodeMark)) return nullptr;
  for (auto& c : n.components())
    if (!c->destroyRequested() && c->cachedKindMark() == RectTransform::kNodeMark) return static_cast<RectTransform*>(c.get());
  return nullptr;
}
// With its group disabled, a node is measured by its graphics instead.
LayoutGroup* GroupOf(RectTransform& rt) {
  auto* g = rt.GetComponent<LayoutGroup>();
  return g && g->isActiveAndEnabled() ? g : nullptr;
}
// Takes the largest wish among the node's graphics. Starting from 0 drops the -1 of a graphic
// without an opinion.
float GraphicPreferred(RectTransform& rt, int axis) {
  float best = 0;
  if (!(rt.node().kindMarks() & Graphic::kNodeMark)) return best;
  // As the UI passes tell a graphic: by its kind mark (measured for every child every pass).
  for (auto& c : rt.node().components()) {
    if (c->destroyRequested() || !(c->cachedKindMark() & Graphic::kNodeMark)) continue;
    auto* g = static_cast<Graphic*>(c.get());
    if (!g->isActiveAndEnabled()) continue;
    float v = axis == 0 ? g->preferredWidth() : g->preferredHeight();
    best = std::fmax(best, v);
  }
  return best;
}
bool ReadOffset(LoadScope& scope, const Json& f, const char* key, RectOffset& out) {
  auto it = f.find(key);
  if (it == f.end()) return false;
  if (!it->is_array() || it->size() != 4) {
    scope.Error(key, "expected [left, right, top, bottom]");
    return false;
  }
  for (auto& v : *it)
    if (!v.is_number()) {
      scope.Error(key, "expected numbers");
      return false;
    }
  // Written only after all four entries have passed, so bad data leaves the old offsets whole.
  out = {(*it)[0].get<int>(), (*it)[1].get<int>(), (*it)[2].get<int>(), (*it)[3].get<int>()};
  return true;
}
}  // namespace

namespace LayoutUtility {
// A negative element value means unset and passes the question on to the group. Graphics have no
// say in the minimum.
float GetMinSize(RectTransform& rt, int axis) {
  if (auto* e = ElementOf(rt)) {
    float v = axis == 0 ? e->minWidth : e->minHeight;
    if (v >= 0) return v;
  }
  if (auto* g = GroupOf(rt)) {
    float mn, pr, fl;
    g->CalcSizes(axis, mn, pr, fl);
    return mn;
  }
  return 0;
}
// Goes through GetSizes so that the result is never below the minimum.
float GetPreferredSize(RectTransform& rt, int axis) {
  float mn, pref, flex;
  GetSizes(rt, axis, mn, pref, flex);
  return pref;
}
float GetFlexibleSize(RectTransform& rt, int axis) {
  if (auto* e = ElementOf(rt)) {
    float v = axis == 0 ? e->flexibleWidth : e->flexibleHeight;
    if (v >= 0) return v;
  }
  if (auto* g = GroupOf(rt)) {
    float mn, pr, fl;
    g->CalcSizes(axis, mn, pr, fl);
    return fl;
  }
  return 0;
}
void GetSizes(RectTransform& rt, int axis, float& mn, float& pref, float& flex) {
  // The group's sizes come from its children, nested groups from theirs: ask each once.
  LayoutElement* e = ElementOf(rt);
  float emn = -1, epr = -1, efl = -1;
  if (e) {
    emn = axis == 0 ? e->minWidth : e->minHeight;
    epr = axis == 0 ? e->preferredWidth : e->preferredHeight;
    efl = axis == 0 ? e->flexibleWidth : e->flexibleHeight;
  }
  // Measuring a group walks all its children, so it is skipped when the element already answers
  // all three.
  LayoutGroup* g = emn >= 0 && epr >= 0 && efl >= 0 ? nullptr : GroupOf(rt);
  float gmn = 0, gpr = 0, gfl = 0;
  if (g) g->CalcSizes(axis, gmn, gpr, gfl);
  mn = emn >= 0 ? emn : g ? gmn : 0;
  // Graphics are asked only when neither element nor group answers. The minimum wins over a
  // smaller preference: minimum 50 with preferred 30 gives 50.
  pref = std::fmax(mn, epr >= 0 ? epr : g ? gpr : GraphicPreferred(rt, axis));
  flex = efl >= 0 ? efl : g ? gfl : 0;
}
}  // namespace LayoutUtility

// The limits feed the measures of the groups above, so switching them on or off must mark the
// layout.
void LayoutElement::OnEnable() { node().MarkLayoutDirty(); }
void LayoutElement::OnDisable() { node().MarkLayoutDirty(); }

void LayoutElement::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "ignoreLayout", ignoreLayout);
  scope.Read(f, "minWidth", minWidth);
  scope.Read(f, "minHeight", minHeight);
  scope.Read(f, "preferredWidth", preferredWidth);
  scope.Read(f, "preferredHeight", preferredHeight);
  scope.Read(f, "flexibleWidth", flexibleWidth);
  scope.Read(f, "flexibleHeight", flexibleHeight);
}

// ---- LayoutGroup ----

RectTransform& LayoutGroup::Rt() {
  auto* rt = GetComponent<RectTransform>();
  return rt ? *rt : node().AddComponent<RectTransform>();
}

// Fills the list in sibling order and returns whether an active child with a rect transform
// carries a LayoutElement. Callers need to know, because that element's public fields can change
// without a mark.
bool LayoutGroup::Children(std::vector<RectTransform*>& out) {
  out.clear();
  bool elements = false;
  const Node& n = node();
  for (size_t i = 0; i < n.childCount(); ++i) {
    Node* c = n.child(i);
    if (!c->activeSelf()) continue;
    auto* rt = RectOf(*c);
    if (!rt) continue;
    if (c->kindMarks() & LayoutElement::kNodeMark) {
      // Set before ignoreLayout is looked at: a child left out now may be let in later by a plain
      // field write.
      elements = true;
      auto* e = c->GetComponent<LayoutElement>();
      if (e && e->enabled() && e->ignoreLayout) continue;
    }
    out.push_back(rt);
  }
  return elements;
}

// Needs TextAnchor numbered row by row from the upper left: MiddleRight is 5, giving 1 across and
// 0.5 down.
float LayoutGroup::AlignmentOnAxis(int axis) const {
  int a = static_cast<int>(childAlignment);
  return axis == 0 ? (a % 3) * 0.5f : (a / 3) * 0.5f;
}

// Gives the distance from the left or top edge. In a width of 300, content of 100 with padding 10
// left and 20 right leaves 170 spare; centred, it starts at 10 + 85 = 95. When the content is too
// large the spare is negative, and centred or far-side content starts before the padding.
float LayoutGroup::StartOffset(int axis, float requiredWithoutPadding) {
  float required = requiredWithoutPadding + (axis == 0 ? padding.horizontal() : padding.vertical());
  Rect r = Rt().rect();
  float available = axis == 0 ? r.width : r.height;
  return (axis == 0 ? padding.left : padding.top) + (available - required) * AlignmentOnAxis(axis);
}

// Vertical positions count down from the top edge, so larger values are lower on the screen.
void LayoutGroup::SetChildAlongAxis(RectTransform& child, int axis, float pos, float size) {
  child.SetInsetAndSizeFromParentEdge(axis == 0 ? RectTransform::Edge::Left : RectTransform::Edge::Top, pos, size);
}

// Folds all that the layout reads into one value and compares it with the last one. Each call
// stores the new value, so a change is reported once and the caller has to act on it.
bool LayoutGroup::InputsChanged() {
  LayoutInputs in;
  in.Add(padding.left);
  in.Add(padding.right);
  in.Add(padding.top);
  in.Add(padding.bottom);
  in.Add(static_cast<int>(childAlignment));
  AddOwnInputs(in);
  // Unmarked since the last look, the children are the same nodes with the same sizes: a mark
  // below goes up through the node (while it is unmarked so are its children), and a pass takes
  // it off only laying the node out after this was asked. A child moved out marks only its new
  // parent, so the count tells.
  const Node& n = node();
  // Taken before the children are added, so that the quick test can compare the group's own fields
  // alone.
  const uint64_t own = in.value();
  if (haveInputs_ && childInputsMarked_ && !n.layoutDirty() && n.childCount() == childCount_ && own == ownInputs_)
    return false;
  // Remembers whether the children's inputs all announce their changes by a mark; if not, the next
  // call must measure again.
  childInputsMarked_ = AddChildInputs(in);
  ownInputs_ = own;
  childCount_ = n.childCount();
  const bool changed = !haveInputs_ || in.value() != inputs_;
  inputs_ = in.value();
  haveInputs_ = true;
  return changed;
}

void LayoutGroup::OnEnable() { context().Service<UISystem>().AddDriver(this); }
void LayoutGroup::OnDisable() {
  // FindService does not make the UI system, which matters when a node is disabled while the
  // context is being taken down.
  if (auto* ui = context().FindService<UISystem>()) ui->RemoveDriver(this);
}

void LayoutGroup::Load(const nlohmann::json& f, LoadScope& scope) {
  ReadOffset(scope, f, "padding", padding);
  scope.ReadEnum(f, "childAlignment", childAlignment, kTextAnchorNames);
}

// ---- Horizontal / vertical ----

void HorizontalOrVerticalLayoutGroup::ChildSizes(RectTransform& c, int axis, float& mn, float& pref, float& flex) {
  bool control = axis == 0 ? childControlWidth : childControlHeight;
  bool expand = axis == 0 ? childForceExpandWidth : childForceExpandHeight;
  if (!control) {
    // A child whose size the group does not control is measured as it stands and neither shrinks
    // nor grows.
    mn = c.sizeDelta()[axis];
    pref = mn;
    flex = 0;
  } else {
    LayoutUtility::GetSizes(c, axis, mn, pref, flex);
  }
  // Forced expansion gives at least one share of the surplus. For an uncontrolled child only its
  // cell grows, and the child is aligned inside it.
  if (expand) flex = std::fmax(flex, 1.0f);
}

// For callers without a child list; SetAlongAxis hands its own list to the overload below.
void HorizontalOrVerticalLayoutGroup::CalcSizes(int axis, float& totalMin, float& totalPref, float& totalFlex) {
  // A child group's sizes ask that group, never this one: one list does.
  Children(measured_);
  CalcSizes(measured_, axis, totalMin, totalPref, totalFlex);
}

void HorizontalOrVerticalLayoutGroup::CalcSizes(const std::vector<RectTransform*>& kids, int axis, float& totalMin,
                                                float& totalPref, float& totalFlex) {
  float pad = axis == 0 ? padding.horizontal() : padding.vertical();
  totalMin = pad;
  totalPref = pad;
  totalFlex = 0;
  // True for the axis across the stacking direction: the width of a column or the height of a row.
  bool other = vertical_ ^ (axis == 1);
  for (RectTransform* c : kids) {
    float mn, pr, fl;
    ChildSizes(*c, axis, mn, pr, fl);
    // Across, the largest child decides; along, the children add up. With preferred sizes 40 and
    // 60, spacing 10 and padding 10 in all, a row prefers 120 along its axis, while across it the
    // same numbers give 70.
    if (other) {
      totalMin = std::fmax(mn + pad, totalMin);
      totalPref = std::fmax(pr + pad, totalPref);
      totalFlex = std::fmax(fl, totalFlex);
    } else {
      totalMin += mn + spacing;
      totalPref += pr + spacing;
      totalFlex += fl;
    }
  }
  // The loop added a spacing after each child, and the last one has no neighbour.
  if (!other && !kids.empty()) {
    totalMin -= spacing;
    totalPref -= spacing;
  }
  totalPref = std::fmax(totalMin, totalPref);
}

void HorizontalOrVerticalLayoutGroup::SetAlongAxis(int axis) {
  Rect r = Rt().rect();
  float size = axis == 0 ? r.width : r.height;
  bool control = axis == 0 ? childControlWidth : childControlHeight;
  float align = AlignmentOnAxis(axis);
  bool other = vertical_ ^ (axis == 1);
  std::vector<RectTransform*>& kids = kids_;
  Children(kids);
  if (other) {
    float inner = size - (axis == 0 ? padding.horizontal() : padding.vertical());
    for (RectTransform* c : kids) {
      float mn, pr, fl;
      ChildSizes(*c, axis, mn, pr, fl);
      // The child gets the inner room, at least its minimum, and at most its preferred size unless
      // it is flexible. With 180 inside, minimum 50 and preferred 120, it gets 120, or 180 when
      // flexible.
      float required = std::clamp(inner, mn, fl > 0 ? size : pr);
      float start = StartOffset(axis, required);
      if (control) {
        SetChildAlongAxis(*c, axis, start, required);
      } else {
        // An uncontrolled child keeps its size and is only shifted within its cell.
        float inCell = (required - c->sizeDelta()[axis]) * align;
        SetChildAlongAxis(*c, axis, start + inCell, c->sizeDelta()[axis]);
      }
    }
    return;
  }
  float totalMin, totalPref, totalFlex;
  CalcSizes(kids, axis, totalMin, totalPref, totalFlex);
  float pos = axis == 0 ? padding.left : padding.top;
  float flexMul = 0;
  float surplus = size - totalPref;
  if (surplus > 0) {
    // Surplus goes to the flexible children by share, or, when there are none, moves the whole
    // block by the alignment. StartOffset adds the padding itself, so it is taken out of the total
    // first.
    if (totalFlex == 0)
      pos = StartOffset(axis, totalPref - (axis == 0 ? padding.horizontal() : padding.vertical()));
    else
      flexMul = surplus / totalFlex;
  }
  float lerp = 0;
  // Between the minimum and preferred totals, all children grow by the same fraction: totals of
  // 100 and 200 in a size of 150 put each halfway. Equal totals skip the division, and each child
  // takes its minimum plus its share of the surplus.
  if (totalMin != totalPref) lerp = mathf::Clamp01((size - totalMin) / (totalPref - totalMin));
  for (RectTransform* c : kids) {
    float mn, pr, fl;
    ChildSizes(*c, axis, mn, pr, fl);
    // Flexible shares come on top of the preferred size, as any surplus means lerp is 1 or the
    // totals are equal. A surplus of 100 over shares 1 and 3 adds 25 and 75.
    float childSize = mathf::LerpUnclamped(mn, pr, lerp) + fl * flexMul;
    if (control) {
      SetChildAlongAxis(*c, axis, pos, childSize);
    } else {
      float inCell = (childSize - c->sizeDelta()[axis]) * align;
      SetChildAlongAxis(*c, axis, pos + inCell, c->sizeDelta()[axis]);
    }
    // Advances by the cell, not the child's own size, so uncontrolled children do not overlap the
    // next cell's start.
    pos += childSize + spacing;
  }
}

// A field that steers the layout must be added here, or a change to it alone goes unnoticed by
// InputsChanged.
void HorizontalOrVerticalLayoutGroup::AddOwnInputs(LayoutInputs& in) {
  in.Add(spacing);
  in.Add(childControlWidth);
  in.Add(childControlHeight);
  in.Add(childForceExpandWidth);
  in.Add(childForceExpandHeight);
}

// Returns true when the things read here cannot change without a mark, which lets InputsChanged
// skip this walk while the node stays unmarked.
bool HorizontalOrVerticalLayoutGroup::AddChildInputs(LayoutInputs& in) {
  const bool elements = Children(inputKids_);
  for (RectTransform* c : inputKids_) {
    // The pointer itself counts, so reordering or swapping children of equal size still triggers a
    // layout.
    in.Add(c);
    for (int axis = 0; axis < 2; ++axis) {
      // A size it does not control it reads; one it controls it writes, from the measures.
      if (!(axis == 0 ? childControlWidth : childControlHeight)) {
        in.Add(c->sizeDelta()[axis]);
        continue;
      }
      float mn, pr, fl;
      LayoutUtility::GetSizes(*c, axis, mn, pr, fl);
      in.Add(mn);
      in.Add(pr);
      in.Add(fl);
    }
  }
  // Measured sizes read texts, sprites and nested groups' fields, which no setter marks.
  return !elements && !childControlWidth && !childControlHeight;
}

void HorizontalOrVerticalLayoutGroup::SetLayout() {
  // Widths are set first, because a nested grid counts its rows from the width it was given.
  SetAlongAxis(0);
  SetAlongAxis(1);
}

void HorizontalOrVerticalLayoutGroup::Load(const nlohmann::json& f, LoadScope& scope) {
  LayoutGroup::Load(f, scope);
  scope.Read(f, "spacing", spacing);
  scope.Read(f, "childControlWidth", childControlWidth);
  scope.Read(f, "childControlHeight", childControlHeight);
  scope.Read(f, "childForceExpandWidth", childForceExpandWidth);
  scope.Read(f, "childForceExpandHeight", childForceExpandHeight);
}

// ---- Grid ----

void GridLayoutGroup::CalcSizes(int axis, float& mn, float& pref, float& flex) {
  int count = static_cast<int>(Children().size());
  flex = 0;
  if (axis == 0) {
    int minCols = 1, prefCols = 1;
    if (constraint == Constraint::FixedColumnCount) {
      minCols = prefCols = std::max(1, constraintCount);
    } else if (constraint == Constraint::FixedRowCount) {
      // Division rounded up: 7 children in 3 rows need 3 columns.
      minCols = prefCols = (count + std::max(1, constraintCount) - 1) / std::max(1, constraintCount);
    } else {
      minCols = 1;
      // Without a constraint the grid prefers to be about square: 10 children ask for 4 columns,
      // while the minimum stays at one.
      prefCols = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<float>(count)))));
    }
    // Each column brings a spacing and the last one is taken back: 3 columns of 100 with spacing
    // 10 need 320 plus padding.
    mn = padding.horizontal() + (cellSize.x + spacing.x) * minCols - spacing.x;
    pref = padding.horizontal() + (cellSize.x + spacing.x) * prefCols - spacing.x;
  } else {
    int rows = 1;
    // The height is worked out from the current width, so the width has to be set before this is
    // asked.
    float width = Rt().rect().width;
    if (constraint == Constraint::FixedColumnCount) {
      rows = (count + std::max(1, constraintCount) - 1) / std::max(1, constraintCount);
    } else if (constraint == Constraint::FixedRowCount) {
      rows = std::max(1, constraintCount);
    } else {
      // The added spacing makes up for the last column, which needs none: 320 of room fits (320 +
      // 10) / 110 = 3 columns. The 0.001 keeps rounding from losing a column that fits exactly,
      // and the floor under the divisor keeps it above zero.
      int cols = std::max(1, static_cast<int>(std::floor((width - padding.horizontal() + spacing.x + 0.001f) /
                                                         std::fmax(cellSize.x + spacing.x, 1e-3f))));
      rows = (count + cols - 1) / cols;
    }
    mn = pref = padding.vertical() + (cellSize.y + spacing.y) * rows - spacing.y;
  }
}

void GridLayoutGroup::AddOwnInputs(LayoutInputs& in) {
  in.Add(cellSize);
  in.Add(spacing);
  in.Add(static_cast<int>(startCorner));
  in.Add(static_cast<int>(startAxis));
  in.Add(static_cast<int>(constraint));
  in.Add(constraintCount);
}

// The grid gives each child the cell size and never reads the child's own, so which children there
// are, and their order, is enough. A LayoutElement matters here only through ignoreLayout.
bool GridLayoutGroup::AddChildInputs(LayoutInputs& in) {
  const bool elements = Children(inputKids_);
  for (RectTransform* c : inputKids_) in.Add(c);
  return !elements;
}

void GridLayoutGroup::SetLayout() {
  auto kids = Children();
  int count = static_cast<int>(kids.size());
  if (count == 0) return;
  Rect r = Rt().rect();
  int cellX = 1, cellY = 1;
  int cc = std::max(1, constraintCount);
  if (constraint == Constraint::FixedColumnCount) {
    cellX = cc;
    // Rounded up, so a part-filled last row counts: 7 children in 3 columns make 3 rows.
    if (count > cellX) cellY = count / cellX + (count % cellX > 0 ? 1 : 0);
  } else if (constraint == Constraint::FixedRowCount) {
    cellY = cc;
    if (count > cellY) cellX = count / cellY + (count % cellY > 0 ? 1 : 0);
  } else {
    cellX = cellSize.x + spacing.x <= 0
                ? std::numeric_limits<int>::max()
                : std::max(1, static_cast<int>(std::floor((r.width - padding.horizontal() + spacing.x + 0.001f) /
                                                          (cellSize.x + spacing.x))));
    cellY = cellSize.y + spacing.y <= 0
                ? std::numeric_limits<int>::max()
                : std::max(1, static_cast<int>(std::floor((r.height - padding.vertical() + spacing.y + 0.001f) /
                                                          (cellSize.y + spacing.y))));
  }
  // Reads the corner as column plus twice the row, so the enum's order matters: 3 means right and
  // lower.
  int cornerX = static_cast<int>(startCorner) % 2, cornerY = static_cast<int>(startCorner) / 2;
  // perMain is the number of cells before the next line starts. The actual counts cover only cells
  // in use, so alignment moves the filled block and not the empty room: 3 children with space for
  // 5 columns give 3 by 1.
  int perMain, actualX, actualY;
  if (startAxis == Axis::Horizontal) {
    perMain = cellX;
    actualX = std::clamp(cellX, 1, count);
    actualY = std::clamp(cellY, 1, (count + perMain - 1) / perMain);
  } else {
    perMain = cellY;
    actualY = std::clamp(cellY, 1, count);
    actualX = std::clamp(cellX, 1, (count + perMain - 1) / perMain);
  }
  // Leaves the padding out, because StartOffset adds it.
  Vector2 required{actualX * cellSize.x + (actualX - 1) * spacing.x, actualY * cellSize.y + (actualY - 1) * spacing.y};
  Vector2 start{StartOffset(0, required.x), StartOffset(1, required.y)};
  for (int i = 0; i < count; ++i) {
    int px, py;
    // With 3 cells to a line, child 4 gets column 1 of row 1 when filling by rows, and row 1 of
    // column 1 when filling by columns.
    if (startAxis == Axis::Horizontal) {
      px = i % perMain;
      py = i / perMain;
    } else {
      px = i / perMain;
      py = i % perMain;
    }
    // Starting from the right or bottom mirrors the index within the used cells: column 0 of 3
    // becomes column 2.
    if (cornerX == 1) px = actualX - 1 - px;
    if (cornerY == 1) py = actualY - 1 - py;
    SetChildAlongAxis(*kids[i], 0, start.x + (cellSize.x + spacing.x) * px, cellSize.x);
    SetChildAlongAxis(*kids[i], 1, start.y + (cellSize.y + spacing.y) * py, cellSize.y);
  }
}

constexpr EnumName<GridLayoutGroup::Corner> kCorners[] = {{"UpperLeft", GridLayoutGroup::Corner::UpperLeft},
                                                          {"UpperRight", GridLayoutGroup::Corner::UpperRight},
                                                          {"LowerLeft", GridLayoutGroup::Corner::LowerLeft},
                                                          {"LowerRight", GridLayoutGroup::Corner::LowerRight}};
constexpr EnumName<GridLayoutGroup::Axis> kAxes[] = {{"Horizontal", GridLayoutGroup::Axis::Horizontal},
                                                     {"Vertical", GridLayoutGroup::Axis::Vertical}};
constexpr EnumName<GridLayoutGroup::Constraint> kConstraints[] = {
    {"Flexible", GridLayoutGroup::Constraint::Flexible},
    {"FixedColumnCount", GridLayoutGroup::Constraint::FixedColumnCount},
    {"FixedRowCount", GridLayoutGroup::Constraint::FixedRowCount}};

void GridLayoutGroup::Load(const nlohmann::json& f, LoadScope& scope) {
  LayoutGroup::Load(f, scope);
  scope.Read(f, "cellSize", cellSize);
  scope.Read(f, "spacing", spacing);
  scope.Read(f, "constraintCount", constraintCount);
  scope.ReadEnum(f, "startCorner", startCorner, kCorners);
  scope.ReadEnum(f, "startAxis", startAxis, kAxes);
  scope.ReadEnum(f, "constraint", constraint, kConstraints);
}

// ---- ContentSizeFitter ----

void ContentSizeFitter::SetLayout() {
  auto* rt = GetComponent<RectTransform>();
  if (!rt) return;
  // The width is set before the height is measured, so content whose height depends on its width
  // is measured at the new one.
  for (int axis = 0; axis < 2; ++axis) {
    FitMode m = axis == 0 ? horizontalFit : verticalFit;
    // An unconstrained axis is left alone, so its size can still be set elsewhere.
    if (m == FitMode::Unconstrained) continue;
    float v = m == FitMode::MinSize ? LayoutUtility::GetMinSize(*rt, axis) : LayoutUtility::GetPreferredSize(*rt, axis);
    rt->SetSizeWithCurrentAnchors(axis == 0 ? RectTransform::Axis::Horizontal : RectTransform::Axis::Vertical, v);
  }
}

// Compares the measured sizes, not what they come from, so a text change that measures the same
// causes no new layout. It measures on every call, with no quick way out as in LayoutGroup.
bool ContentSizeFitter::InputsChanged() {
  LayoutInputs in;
  in.Add(static_cast<int>(horizontalFit));
  in.Add(static_cast<int>(verticalFit));
  if (auto* rt = GetComponent<RectTransform>()) {
    in.Add(rt);
    for (int axis = 0; axis < 2; ++axis) {
      FitMode m = axis == 0 ? horizontalFit : verticalFit;
      // Keeps in step with SetLayout: an axis it does not set needs no measuring.
      if (m == FitMode::Unconstrained) continue;
      in.Add(m == FitMode::MinSize ? LayoutUtility::GetMinSize(*rt, axis) : LayoutUtility::GetPreferredSize(*rt, axis));
    }
  }
  const bool changed = !haveInputs_ || in.value() != inputs_;
  inputs_ = in.value();
  haveInputs_ = true;
  return changed;
}

constexpr EnumName<ContentSizeFitter::FitMode> kFitModes[] = {
    {"Unconstrained", ContentSizeFitter::FitMode::Unconstrained},
    {"MinSize", ContentSizeFitter::FitMode::MinSize},
    {"PreferredSize", ContentSizeFitter::FitMode::PreferredSize}};

void ContentSizeFitter::OnEnable() { context().Service<UISystem>().AddDriver(this); }
void ContentSizeFitter::OnDisable() {
  // Looks the UI system up without making one, as in LayoutGroup::OnDisable.
  if (auto* ui = context().FindService<UISystem>()) ui->RemoveDriver(this);
}

void ContentSizeFitter::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.ReadEnum(f, "horizontalFit", horizontalFit, kFitModes);
  scope.ReadEnum(f, "verticalFit", verticalFit, kFitModes);
}

}  // namespace engine
