/*
 * Turns pointer, selection and keyboard events into widget state, shows that state through
 * graphics and rectangles, and raises change events. Selectable keeps the inside and pressed flags
 * behind the tint, and its IsInteractable gates what the user can do to the derived widgets.
 * Changes to a toggle, slider or text refresh the visuals before their event is raised, so
 * handlers see a widget that is up to date. Load fills fields and node references, Awake resolves
 * those references to components, and OnEnable joins a toggle to its group, so they must run in
 * that order.
 */
#include "engine/ui/selectable.h"

#include <algorithm>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/input/input.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"

namespace engine {

// ---- Selectable ----

void Selectable::SetInteractable(bool on) {
  interactable_ = on;
  // Forgets a press in progress, so the widget does not come back looking pressed when switched on
  // again.
  if (!on) down_ = false;
  UpdateTint();
}

// Walks from the widget's own node to the root; one enabled group with interactable off is enough
// to refuse. A disabled group is passed over entirely, its ignoreParentGroups included.
bool Selectable::IsInteractable() const {
  if (!interactable_ || !isActiveAndEnabled()) return false;
  for (Node* n = &node(); n; n = n->parent()) {
    auto* g = n->GetComponent<CanvasGroup>();
    if (!g || !g->enabled()) continue;
    if (!g->interactable) return false;
    // Tested after the group's own flag: the group cuts off those above it but still has its own
    // say.
    if (g->ignoreParentGroups) break;
  }
  return true;
}

// The order sets the priority: disabled beats pressed, and pressed needs the pointer inside.
// Dragging off a held widget shows the normal colour, and coming back shows pressed again, since
// down_ lasts until the button is released.
void Selectable::UpdateTint() {
  Graphic* g = target_.get();
  if (!g) return;
  if (!IsInteractable())
    g->SetTint(colors.disabledColor);
  else if (down_ && inside_)
    g->SetTint(colors.pressedColor);
  else if (inside_)
    g->SetTint(colors.highlightedColor);
  else
    g->SetTint(colors.normalColor);
}

void Selectable::OnPointerDown(PointerEventData& e) {
  if (e.button != PointerEventData::InputButton::Left || !IsInteractable()) return;
  down_ = true;
  UpdateTint();
}

// Unlike the press, the release does not ask IsInteractable, so down_ is cleared even if the
// widget was switched off meanwhile.
void Selectable::OnPointerUp(PointerEventData& e) {
  if (e.button != PointerEventData::InputButton::Left) return;
  down_ = false;
  UpdateTint();
}

void Selectable::OnPointerEnter(PointerEventData&) {
  inside_ = true;
  UpdateTint();
}

void Selectable::OnPointerExit(PointerEventData&) {
  inside_ = false;
  UpdateTint();
}

// Falls back to the graphic on the same node; a target set earlier is kept.
void Selectable::Awake() {
  if (!target_) target_ = Ref<Graphic>(GetComponent<Graphic>());
}

void Selectable::OnEnable() { UpdateTint(); }

void Selectable::OnDisable() {
  down_ = inside_ = false;
  // Set directly, since UpdateTint would choose by IsInteractable and could leave the disabled
  // colour on the graphic.
  if (Graphic* g = target_.get()) g->SetTint(colors.normalColor);
}

void Selectable::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "interactable", interactable_);
  scope.Read(f, "normalColor", colors.normalColor);
  scope.Read(f, "highlightedColor", colors.highlightedColor);
  scope.Read(f, "pressedColor", colors.pressedColor);
  scope.Read(f, "disabledColor", colors.disabledColor);
}

// ---- Button ----

void Button::OnPointerClick(PointerEventData& e) {
  if (e.button != PointerEventData::InputButton::Left) return;
  Press();
}

// The interactable check sits here, so a call from code obeys the same rule as a click.
void Button::Press() {
  if (!IsInteractable()) return;
  onClick.Raise();
}

// ---- ToggleGroup ----

void ToggleGroup::RegisterToggle(Toggle* t) {
  for (auto& r : toggles_)
    if (r.get() == t) return;
  toggles_.emplace_back(t);
}

// Also drops references whose toggle is gone.
void ToggleGroup::UnregisterToggle(Toggle* t) {
  toggles_.erase(std::remove_if(toggles_.begin(), toggles_.end(), [t](const Ref<Toggle>& r) { return !r || r.get() == t; }),
                 toggles_.end());
}

void ToggleGroup::NotifyToggleOn(Toggle* t, bool send) {
  // Works on a copy because the event handlers raised below may register or unregister toggles,
  // which would invalidate iterators into toggles_.
  auto copy = toggles_;
  for (auto& r : copy) {
    Toggle* o = r.get();
    if (!o || o == t) continue;
    if (send)
      o->SetIsOn(false);
    else
      o->SetIsOnWithoutNotify(false);
  }
}

bool ToggleGroup::AnyTogglesOn() const {
  for (auto& r : toggles_)
    if (r && r->isOn()) return true;
  return false;
}

std::vector<Toggle*> ToggleGroup::ActiveToggles() const {
  std::vector<Toggle*> out;
  for (auto& r : toggles_)
    if (r && r->isOn()) out.push_back(r.get());
  return out;
}

void ToggleGroup::SetAllTogglesOff(bool send) {
  bool old = allowSwitchOff;
  // Without this, Toggle::Set would refuse to turn the last toggle off. The caller's setting is
  // put back at the end.
  allowSwitchOff = true;
  auto copy = toggles_;
  for (auto& r : copy)
    if (Toggle* t = r.get()) {
      if (send)
        t->SetIsOn(false);
      else
        t->SetIsOnWithoutNotify(false);
    }
  allowSwitchOff = old;
}

void ToggleGroup::EnsureValidState() {
  if (allowSwitchOff || AnyTogglesOn() || toggles_.empty()) return;
  if (Toggle* t = toggles_.front().get()) t->SetIsOn(true);
}

void ToggleGroup::Load(const nlohmann::json& f, LoadScope& scope) { scope.Read(f, "allowSwitchOff", allowSwitchOff); }

// ---- Toggle ----

void Toggle::Set(bool on, bool send) {
  bool before = isOn_;
  isOn_ = on;
  ToggleGroup* g = group_.get();
  if (g && g->isActiveAndEnabled() && isActiveAndEnabled()) {
    // Turning off the last toggle on finds no other on and is reversed here. When B replaces A,
    // B's isOn_ is already true as A is told to go off, so AnyTogglesOn holds and A does go off.
    // Setting isOn_ before NotifyToggleOn is what makes this work.
    if (isOn_ || (!g->AnyTogglesOn() && !g->allowSwitchOff)) {
      isOn_ = true;
      if (!before) g->NotifyToggleOn(this, send);
    }
  }
  UpdateMark();
  // Only a real change is announced (turning the group's last toggle off is refused quietly).
  if (send && isOn_ != before) onValueChanged.Raise(isOn_);
}

void Toggle::UpdateMark() {
  if (Graphic* m = graphic_.get()) m->SetFadeAlpha(isOn_ ? 1.0f : 0.0f);
}

void Toggle::SetGroup(ToggleGroup* g) {
  // Leaves the old group first, so that it no longer counts or switches this toggle. While
  // inactive the toggle does not join the new group; OnEnable does that.
  if (ToggleGroup* old = group_.get()) old->UnregisterToggle(this);
  group_ = Ref<ToggleGroup>(g);
  if (g && isActiveAndEnabled()) {
    g->RegisterToggle(this);
    if (isOn_) g->NotifyToggleOn(this);
  }
}

void Toggle::SetGraphic(Graphic* g) {
  graphic_ = Ref<Graphic>(g);
  UpdateMark();
}

void Toggle::OnPointerClick(PointerEventData& e) {
  if (e.button != PointerEventData::InputButton::Left || !IsInteractable()) return;
  SetIsOn(!isOn_);
}

// Resolves the group but does not join it; registering waits for OnEnable. Without a node
// reference from data, a group or graphic set by code is kept.
void Toggle::Awake() {
  Selectable::Awake();
  if (Node* n = groupNode_.get()) {
    group_ = Ref<ToggleGroup>(n->GetComponent<ToggleGroup>());
    if (!group_) log::ErrorF("Toggle {0}: node {1} has no ToggleGroup", node().name(), n->name());
  }
  if (Node* n = graphicNode_.get()) graphic_ = Ref<Graphic>(n->GetComponent<Graphic>());
  UpdateMark();
}

void Toggle::OnEnable() {
  Selectable::OnEnable();
  if (ToggleGroup* g = group_.get()) {
    g->RegisterToggle(this);
    // Settles several toggles loaded as on: each one enabled turns the others off, so the last
    // enabled stays on. No events are sent.
    if (isOn_) g->NotifyToggleOn(this, false);
  }
  UpdateMark();
}

void Toggle::OnDisable() {
  Selectable::OnDisable();
  if (ToggleGroup* g = group_.get()) g->UnregisterToggle(this);
}

void Toggle::OnDestroy() {
  if (ToggleGroup* g = group_.get()) g->UnregisterToggle(this);
}

void Toggle::Load(const nlohmann::json& f, LoadScope& scope) {
  Selectable::Load(f, scope);
  // Written straight to the field, so loading raises no event and leaves the group alone.
  scope.Read(f, "isOn", isOn_);
  scope.ReadNodeRef(f, "group", groupNode_);
  scope.ReadNodeRef(f, "graphic", graphicNode_);
}

// ---- Slider ----

void Slider::SetMinValue(float v) {
  min_ = v;
  // Fits the value to the new range and raises the event if that moves it: with value 5, lowering
  // the maximum to 3 gives 3.
  Set(value_, true);
}

void Slider::SetMaxValue(float v) {
  max_ = v;
  Set(value_, true);
}

void Slider::SetWholeNumbers(bool on) {
  whole_ = on;
  Set(value_, true);
}

float Slider::normalizedValue() const {
  // An empty range has no fraction to compute, so it counts as the start.
  if (mathf::Approximately(min_, max_)) return 0;
  return mathf::InverseLerp(min_, max_, value_);
}

void Slider::Set(float v, bool send) {
  // The bounds may be given in either order; clamping needs them sorted.
  float lo = std::fmin(min_, max_), hi = std::fmax(min_, max_);
  v = mathf::Clamp(v, lo, hi);
  if (whole_) v = mathf::Round(v);
  // The visuals are refreshed even for an unchanged value, because the range may have moved: 5 is
  // halfway in 0 to 10 but a quarter of the way in 0 to 20.
  if (v == value_) {
    UpdateVisuals();
    return;
  }
  value_ = v;
  UpdateVisuals();
  if (send) onValueChanged.Raise(v);
}

void Slider::SetFillRect(RectTransform* r) {
  fill_ = Ref<RectTransform>(r);
  UpdateVisuals();
}

void Slider::SetHandleRect(RectTransform* r) {
  handle_ = Ref<RectTransform>(r);
  UpdateVisuals();
}

void Slider::UpdateVisuals() {
  float t = normalizedValue();
  int axis = direction == Direction::LeftToRight || direction == Direction::RightToLeft ? 0 : 1;
  bool reverse = direction == Direction::RightToLeft || direction == Direction::TopToBottom;
  if (RectTransform* f = fill_.get()) {
    Vector2 mn = f->anchorMin(), mx = f->anchorMax();
    if (reverse) {
      mn[axis] = 1 - t;
      mx[axis] = 1;
    } else {
      mn[axis] = 0;
      mx[axis] = t;
    }
    f->SetAnchors(mn, mx);
  }
  if (RectTransform* h = handle_.get()) {
    Vector2 mn = h->anchorMin(), mx = h->anchorMax();
    mn[axis] = mx[axis] = reverse ? 1 - t : t;
    h->SetAnchors(mn, mx);
  }
}

// Measures in the rectangle the handle moves in, since the handle's anchors are fractions of it;
// next come the fill's parent and then the slider's own rectangle.
void Slider::FromPointer(PointerEventData& e) {
  RectTransform* area = nullptr;
  if (RectTransform* h = handle_.get()) area = h->parentRectTransform();
  if (!area)
    if (RectTransform* f = fill_.get()) area = f->parentRectTransform();
  if (!area) area = GetComponent<RectTransform>();
  if (!area) return;
  Vector2 local;
  if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(*area, e.position, e.pressEventCamera.get(), local))
    return;
  Rect r = area->rect();
  int axis = direction == Direction::LeftToRight || direction == Direction::RightToLeft ? 0 : 1;
  float size = axis == 0 ? r.width : r.height;
  if (size <= 0) return;
  // Local coordinates have the pivot at the origin, so the rectangle's start is subtracted. With x
  // -50 and width 200, a local x of 0 gives 50 / 200 = 0.25, or 0.75 after the flip for
  // RightToLeft.
  float t = mathf::Clamp01((local[axis] - (axis == 0 ? r.x : r.y)) / size);
  if (direction == Direction::RightToLeft || direction == Direction::TopToBottom) t = 1 - t;
  SetNormalizedValue(t);
}

void Slider::OnPointerDown(PointerEventData& e) {
  if (e.button != PointerEventData::InputButton::Left || !IsInteractable()) return;
  Selectable::OnPointerDown(e);
  FromPointer(e);
}

void Slider::OnDrag(PointerEventData& e) {
  // Asked on each drag event, so a slider switched off in mid-drag stops following the pointer.
  if (e.button != PointerEventData::InputButton::Left || !IsInteractable()) return;
  FromPointer(e);
}

void Slider::Awake() {
  Selectable::Awake();
  if (Node* n = fillNode_.get()) fill_ = Ref<RectTransform>(n->GetComponent<RectTransform>());
  if (Node* n = handleNode_.get()) handle_ = Ref<RectTransform>(n->GetComponent<RectTransform>());
  // Needed even after Load has set the value: the rectangles are bound just above, and Load reads
  // the direction after the value.
  UpdateVisuals();
}

void Slider::Load(const nlohmann::json& f, LoadScope& scope) {
  Selectable::Load(f, scope);
  scope.Read(f, "minValue", min_);
  scope.Read(f, "maxValue", max_);
  scope.Read(f, "wholeNumbers", whole_);
  float v = value_;
  // Must follow the range, because Set clamps to it: a value of 50 meant for a maximum of 100
  // would be cut to 1 by the default range.
  if (scope.Read(f, "value", v)) Set(v, false);
  static constexpr EnumName<Direction> kDirections[] = {{"LeftToRight", Direction::LeftToRight},
                                                        {"RightToLeft", Direction::RightToLeft},
                                                        {"BottomToTop", Direction::BottomToTop},
                                                        {"TopToBottom", Direction::TopToBottom}};
  scope.ReadEnum(f, "direction", direction, kDirections);
  scope.ReadNodeRef(f, "fillRect", fillNode_);
  scope.ReadNodeRef(f, "handleRect", handleNode_);
}

// ---- InputField ----

namespace {
// Splits UTF-8 into code points; bad bytes become U+FFFD.
std::vector<uint32_t> CodePoints(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3f);
    }
    out.push_back(ok ? cp : 0xFFFD);
    // After a bad sequence just one byte is skipped, so valid text behind it survives: E2 41 42
    // yields U+FFFD, 'A', 'B'.
    i += ok ? static_cast<size_t>(len) : 1;
  }
  return out;
}
// Writes the shortest form for the code point's range, for example U+20AC as E2 82 AC.
void AppendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}
// Steps back over continuation bytes (10xxxxxx) to the lead byte, so the string is never left
// ending in half a sequence. A combining accent is a code point of its own and goes separately
// from its letter.
void PopCodePoint(std::string& s) {
  if (s.empty()) return;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) >> 6) == 2) --i;
  s.erase(i);
}
// Without a limit the text is returned byte for byte; with one it is rebuilt from code points, so
// bad bytes come out as U+FFFD.
std::string CutToLimit(const std::string& t, int limit) {
  if (limit <= 0) return t;
  std::string out;
  size_t units = 0;
  for (uint32_t cp : CodePoints(t)) {
    size_t u = cp >= 0x10000 ? 2 : 1;
    // A surrogate pair is never split: with limit 3 and two code points above U+FFFF, the first
    // takes 2 units, the second would reach 4, and one is kept.
    if (units + u > static_cast<size_t>(limit)) break;
    units += u;
    AppendUtf8(out, cp);
  }
  return out;
}
}  // namespace

void InputField::SetText(const std::string& t) {
  std::string cut = CutToLimit(t, characterLimit);
  // Compared after cutting, so a longer text that cuts down to the current one raises no event.
  if (cut == text_) {
    ForceLabelUpdate();
    return;
  }
  text_ = std::move(cut);
  Changed();
}

void InputField::SetTextWithoutNotify(const std::string& t) {
  text_ = CutToLimit(t, characterLimit);
  ForceLabelUpdate();
}

void InputField::Changed() {
  ForceLabelUpdate();
  onValueChanged.Raise(text_);
}

void InputField::SetContentType(ContentType t) {
  contentType_ = t;
  ForceLabelUpdate();
}

std::string InputField::displayedText() const {
  if (contentType_ != ContentType::Password && contentType_ != ContentType::Pin) return text_;
  // One mask character per code point, not per byte, so a two-byte letter shows as one.
  return std::string(CodePoints(text_).size(), asteriskChar);
}

void InputField::ForceLabelUpdate() {
  if (Text* l = label_.get()) {
    l->text = displayedText();
    l->supportRichText = false;  // typed text shows as typed, tags included
  }
  if (Graphic* p = placeholder_.get()) p->SetEnabled(text_.empty());
}

void InputField::SetTextComponent(Text* t) {
  label_ = Ref<Text>(t);
  ForceLabelUpdate();
}

void InputField::SetPlaceholder(Graphic* g) {
  placeholder_ = Ref<Graphic>(g);
  ForceLabelUpdate();
}

// Asked for typed characters; text set by code or data is not filtered. Typing appends at the end,
// so a '-' is allowed just while the text is empty.
bool InputField::Accepts(uint32_t cp) const {
  auto digit = [&] { return cp >= '0' && cp <= '9'; };
  switch (contentType_) {
    case ContentType::Standard:
    case ContentType::Password:
      return cp >= 0x20 && cp != 0x7f;
    case ContentType::IntegerNumber:
      return digit() || (cp == '-' && text_.empty());
    case ContentType::DecimalNumber:
      return digit() || (cp == '-' && text_.empty()) || (cp == '.' && text_.find('.') == std::string::npos);
    case ContentType::Alphanumeric:
      return digit() || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    case ContentType::Pin:
      return digit();
  }
  return false;
}

void InputField::ActivateInputField() {
  // Returning early while focused keeps original_ as it was when editing began, so a second click
  // does not change what Escape restores.
  if (focused_ || !IsInteractable()) return;
  focused_ = true;
  canceled_ = false;
  original_ = text_;
}

void InputField::Deactivate(bool releaseSelection) {
  if (!focused_) return;
  // Cleared before any event or selection change, so a nested call through OnDeselect returns at
  // once and onEndEdit is raised once per edit.
  focused_ = false;
  if (canceled_ && text_ != original_) {
    text_ = original_;
    Changed();
  }
  canceled_ = false;
  // Raised after a cancel too, then with the restored text.
  onEndEdit.Raise(text_);
  // False when called from OnDeselect, where the selection is already being changed. The node is
  // compared because an onEndEdit handler may have selected something else.
  if (releaseSelection)
    if (auto* es = context().FindService<EventSystem>())
      if (es->currentSelectedGameObject() == &node()) es->SetSelectedGameObject(nullptr);
}

void InputField::OnPointerDown(PointerEventData& e) {
  Selectable::OnPointerDown(e);
  if (e.button != PointerEventData::InputButton::Left || !IsInteractable()) return;
  // A node already selected starts editing directly; otherwise editing starts from OnSelect.
  if (auto* es = context().FindService<EventSystem>()) {
    if (es->currentSelectedGameObject() == &node())
      ActivateInputField();
    else
      es->SetSelectedGameObject(&node(), e);
  }
}

void InputField::OnSelect(BaseEventData&) { ActivateInputField(); }

void InputField::OnDeselect(BaseEventData&) { Deactivate(false); }

void InputField::OnUpdateSelected(BaseEventData&) {
  if (!focused_) return;
  Input& in = context().Service<Input>();
  if (in.GetKeyDown(KeyCode::Escape)) {
    canceled_ = true;
    DeactivateInputField();
    return;
  }
  for (uint32_t cp : CodePoints(in.inputString())) {
    // Tested before readOnly so that Enter also ends a read-only field. Characters behind it in
    // the same input are dropped.
    if (cp == '\n' || cp == '\r') {
      DeactivateInputField();
      return;
    }
    if (readOnly) continue;
    // Handled ahead of Accepts, which refuses control characters.
    if (cp == '\b') {
      if (!text_.empty()) {
        PopCodePoint(text_);
        Changed();
      }
      continue;
    }
    if (!Accepts(cp)) continue;
    // Counts UTF-16 units as CutToLimit does. A character that does not fit is skipped without
    // ending the loop, so a narrower one or a backspace after it still takes effect.
    if (characterLimit > 0 && Utf16Length(text_) + (cp >= 0x10000 ? 2 : 1) > static_cast<size_t>(characterLimit))
      continue;
    AppendUtf8(text_, cp);
    Changed();
  }
}

void InputField::OnDisable() {
  // Ends the edit first, so onEndEdit goes out before the pointer state is reset.
  Deactivate(true);
  Selectable::OnDisable();
}

void InputField::Awake() {
  Selectable::Awake();
  if (Node* n = labelNode_.get()) label_ = Ref<Text>(n->GetComponent<Text>());
  if (Node* n = placeholderNode_.get()) placeholder_ = Ref<Graphic>(n->GetComponent<Graphic>());
  ForceLabelUpdate();
}

void InputField::Load(const nlohmann::json& f, LoadScope& scope) {
  Selectable::Load(f, scope);
  scope.Read(f, "characterLimit", characterLimit);
  scope.Read(f, "readOnly", readOnly);
  std::string t;
  // The limit has to be read before the text it cuts. No event is raised, and the label is filled
  // in by Awake.
  if (scope.Read(f, "text", t)) text_ = CutToLimit(t, characterLimit);
  static constexpr EnumName<ContentType> kContentTypes[] = {
      {"Standard", ContentType::Standard},           {"Password", ContentType::Password},
      {"IntegerNumber", ContentType::IntegerNumber}, {"DecimalNumber", ContentType::DecimalNumber},
      {"Alphanumeric", ContentType::Alphanumeric},   {"Pin", ContentType::Pin}};
  scope.ReadEnum(f, "contentType", contentType_, kContentTypes);
  scope.ReadNodeRef(f, "textComponent", labelNode_);
  scope.ReadNodeRef(f, "placeholder", placeholderNode_);
}

}  // namespace engine
