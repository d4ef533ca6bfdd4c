/*
 * Records what panels draw as a flat list of items, answers their controls from queued test input,
 * and runs the pass that calls the panels. RunPass opens a pass, lets the enabled panels draw in
 * depth order and closes it. During the pass items gather in current_; EndPass swaps them into
 * last_, which the query methods read, so a query made while drawing sees the previous pass.
 */
#include "engine/gui/gui.h"

#include <algorithm>

namespace engine {

// ---- RecordingGui ----

void RecordingGui::BeginPass() {
  ResetPassState();
  current_.clear();
  window_ = -1;
  depth_ = 0;
}

void RecordingGui::EndPass() {
  if (depth_ != 0) log::ErrorF("GUI pass ended with {0} group(s) still open", depth_);
  last_.swap(current_);
  current_.clear();
  // Answers last for one pass: a press or drag whose button or window was not drawn is dropped
  // here and does not hit a later pass.
  presses_.clear();
  toggles_.clear();
  drags_.clear();
  hasScroll_ = false;
  ++passes_;
}

void RecordingGui::Add(Item it) {
  it.window = window_;
  it.scale = scale_;
  current_.push_back(std::move(it));
}

Rect RecordingGui::Window(int id, const Rect& rect, std::string_view title, const std::function<void()>& body) {
  if (window_ >= 0) {
    log::ErrorF("GUI window {0} opened inside window {1}", id, window_);
    return rect;
  }
  Item w{Item::Kind::Window};
  w.text = std::string(title);
  w.rect = rect;
  w.amount = static_cast<float>(id);
  int prev = window_;
  window_ = id;
  windowDraggable_ = false;
  // An index, not a pointer, because the body appends items and may move the storage of current_.
  size_t at = current_.size();
  Add(w);
  current_[at].window = id;
  if (body) body();
  Item e{Item::Kind::EndWindow};
  Add(e);
  window_ = prev;
  Rect out = rect;
  // Known only now, as the body is what calls DragWindow. One queued drag is used per call: a
  // window at (10, 20) dragged by (5, 0) gives (15, 20), both to the caller and in the recorded
  // item.
  if (windowDraggable_)
    for (auto it = drags_.begin(); it != drags_.end(); ++it)
      if (it->id == id) {
        out.x += it->delta.x;
        out.y += it->delta.y;
        drags_.erase(it);
        break;
      }
  current_[at].rect = out;
  return out;
}

void RecordingGui::DragWindow(const Rect&) {
  if (window_ < 0) {
    log::Error("GUI DragWindow outside a window");
    return;
  }
  windowDraggable_ = true;
}

Vector2 RecordingGui::BeginScrollView(Vector2 scroll) {
  ++depth_;
  // The first scroll view opened in the pass takes the queued position; later ones keep their own.
  if (hasScroll_) {
    scroll = scrollTo_;
    hasScroll_ = false;
  }
  Item it{Item::Kind::BeginScroll};
  it.rect = Rect(scroll.x, scroll.y, 0, 0);
  Add(it);
  return scroll;
}

void RecordingGui::EndScrollView() {
  --depth_;
  Add(Item{Item::Kind::EndScroll});
}

void RecordingGui::Label(std::string_view text) {
  Item it{Item::Kind::Label};
  it.text = std::string(text);
  it.color = contentColor_;
  Add(it);
}

bool RecordingGui::Button(std::string_view text, std::string_view tooltip) {
  Item it{Item::Kind::Button};
  it.text = std::string(text);
  it.tooltip = std::string(tooltip);
  it.color = contentColor_;
  // One queued press answers one button, so of two buttons with the same text the first drawn gets
  // it. Pressing twice beforehand answers both.
  auto p = std::find(presses_.begin(), presses_.end(), it.text);
  bool pressed = p != presses_.end();
  if (pressed) presses_.erase(p);
  it.value = pressed;
  Add(it);
  return pressed;
}

bool RecordingGui::Toggle(bool value, std::string_view text, std::string_view tooltip) {
  auto t = std::find(toggles_.begin(), toggles_.end(), std::string(text));
  if (t != toggles_.end()) {
    toggles_.erase(t);
    value = !value;
  }
  Item it{Item::Kind::Toggle};
  it.text = std::string(text);
  it.tooltip = std::string(tooltip);
  it.value = value;
  it.color = contentColor_;
  Add(it);
  return value;
}

// Groups and scroll views share one depth counter, so EndPass checks their total and not which
// kind closed which.
void RecordingGui::BeginHorizontal() {
  ++depth_;
  Add(Item{Item::Kind::BeginHorizontal});
}
void RecordingGui::EndHorizontal() {
  --depth_;
  Add(Item{Item::Kind::EndHorizontal});
}
void RecordingGui::BeginVertical() {
  ++depth_;
  Add(Item{Item::Kind::BeginVertical});
}
void RecordingGui::EndVertical() {
  --depth_;
  Add(Item{Item::Kind::EndVertical});
}
void RecordingGui::Space(float px) {
  Item it{Item::Kind::Space};
  it.amount = px;
  Add(it);
}
void RecordingGui::FlexibleSpace() { Add(Item{Item::Kind::FlexibleSpace}); }

std::vector<std::string> RecordingGui::Labels() const {
  std::vector<std::string> out;
  for (auto& i : last_)
    if (i.kind == Item::Kind::Label) out.push_back(i.text);
  return out;
}

bool RecordingGui::HasLabel(std::string_view t) const { return CountLabels(t) > 0; }

int RecordingGui::CountLabels(std::string_view t) const {
  int n = 0;
  for (auto& i : last_)
    if (i.kind == Item::Kind::Label && i.text == t) ++n;
  return n;
}

// The pointer holds until the next EndPass, which clears the items it points into.
const RecordingGui::Item* RecordingGui::FindButton(std::string_view t) const {
  for (auto& i : last_)
    if (i.kind == Item::Kind::Button && i.text == t) return &i;
  return nullptr;
}

const RecordingGui::Item* RecordingGui::FindWindow(int id) const {
  for (auto& i : last_)
    if (i.kind == Item::Kind::Window && i.window == id) return &i;
  return nullptr;
}

// ---- panels and the pass ----

void GuiPanel::OnEnable() { context().Service<GuiSystem>().Add(this); }

void GuiPanel::OnDisable() {
  if (auto* g = context().FindService<GuiSystem>()) g->Remove(this);
}

void GuiSystem::Add(GuiPanel* p) {
  for (auto& r : panels_)
    if (r.get() == p) return;
  panels_.emplace_back(p);
}

void GuiSystem::Remove(GuiPanel* p) {
  // References that have gone null are cleared out along with the panel.
  panels_.erase(std::remove_if(panels_.begin(), panels_.end(), [p](auto& r) { return !r || r.get() == p; }),
                panels_.end());
}

void GuiSystem::RunPass() {
  Context::Scope scope(ctx_);
  Gui& g = backend();
  // A copy, because OnGUI may enable or disable panels and so change panels_. A panel added
  // meanwhile draws from the next pass on; one disabled meanwhile is caught by the check in the
  // loop.
  std::vector<Ref<GuiPanel>> order = panels_;
  // Stable, so panels of equal depth keep the order in which they were added. Null references
  // count as depth 0 to keep the comparison consistent.
  std::stable_sort(order.begin(), order.end(), [](const Ref<GuiPanel>& a, const Ref<GuiPanel>& b) {
    return (a ? a->guiDepth : 0) < (b ? b->guiDepth : 0);
  });
  g.BeginPass();
  for (auto& r : order) {
    GuiPanel* p = r.get();
    if (!p || !p->isActiveAndEnabled()) continue;
    // Set again for each panel, so the scale and colour left by one do not carry over to the next.
    g.SetScale({1, 1});
    g.SetContentColor(Color::white());
    p->OnGUI(g);
  }
  g.EndPass();
}

}  // namespace engine
