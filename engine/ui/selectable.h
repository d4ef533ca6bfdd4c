#pragma once
// Interactive widgets: buttons, toggles with groups, sliders and text input fields. Each tints its
// target graphic by state (normal, highlighted, pressed, disabled) without touching the colour a
// caller set, and ignores the pointer while not interactable (itself or through a canvas group).
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"

namespace engine {

class Text;
class RectTransform;

struct ColorBlock {
  Color normalColor = Color::white();
  Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
  Color pressedColor{0.78f, 0.78f, 0.78f, 1};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
};

class Selectable : public Component,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public IPointerEnterHandler,
                   public IPointerExitHandler,
                   public ISelectHandler,
                   public IDeselectHandler {
 public:
  ColorBlock colors;
  Graphic* targetGraphic() const { return target_.get(); }
  void SetTargetGraphic(Graphic* g) { target_ = Ref<Graphic>(g); }
  bool interactable() const { return interactable_; }
  void SetInteractable(bool on);
  // Interactable, enabled, active, and not switched off by a canvas group above.
  bool IsInteractable() const;
  bool isPointerInside() const { return inside_; }
  bool isPointerDown() const { return down_; }

  void OnPointerDown(PointerEventData& e) override;
  void OnPointerUp(PointerEventData& e) override;
  void OnPointerEnter(PointerEventData& e) override;
  void OnPointerExit(PointerEventData& e) override;
  void OnSelect(BaseEventData& e) override {}
  void OnDeselect(BaseEventData& e) override {}

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 protected:
  void UpdateTint();
  Ref<Graphic> target_;
  bool interactable_ = true;
  bool inside_ = false;
  bool down_ = false;
};

class Button : public Selectable, public IPointerClickHandler {
 public:
  Event<> onClick;
  void OnPointerClick(PointerEventData& e) override;
  // As a click would (for code and tests).
  void Press();
};

class Toggle;

// At most one toggle of the group is on; with allowSwitchOff false the last one on stays on.
class ToggleGroup : public Component {
 public:
  bool allowSwitchOff = false;
  void RegisterToggle(Toggle* t);
  void UnregisterToggle(Toggle* t);
  // Turns every other toggle off (with their events).
  void NotifyToggleOn(Toggle* t, bool sendCallback = true);
  bool AnyTogglesOn() const;
  std::vector<Toggle*> ActiveToggles() const;
  void SetAllTogglesOff(bool sendCallback = true);
  // With allowSwitchOff false and none on, turns the first on.
  void EnsureValidState();
  const std::vector<Ref<Toggle>>& toggles() const { return toggles_; }
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  std::vector<Ref<Toggle>> toggles_;
};

class Toggle : public Selectable, public IPointerClickHandler {
 public:
  Event<bool> onValueChanged;
  bool isOn() const { return isOn_; }
  void SetIsOn(bool on) { Set(on, true); }
  void SetIsOnWithoutNotify(bool on) { Set(on, false); }
  ToggleGroup* group() const { return group_.get(); }
  void SetGroup(ToggleGroup* g);
  // The check mark, shown while on.
  Graphic* graphic() const { return graphic_.get(); }
  void SetGraphic(Graphic* g);

  void OnPointerClick(PointerEventData& e) override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;
  void Awake() override;

 private:
  friend class ToggleGroup;
  void Set(bool on, bool send);
  void UpdateMark();
  bool isOn_ = false;
  Ref<ToggleGroup> group_;
  Ref<Graphic> graphic_;
  Ref<Node> groupNode_, graphicNode_;  // from data, bound at start
};

class Slider : public Selectable, public IDragHandler, public IInitializePotentialDragHandler {
 public:
  enum class Direction { LeftToRight, RightToLeft, BottomToTop, TopToBottom };
  Direction direction = Direction::LeftToRight;
  Event<float> onValueChanged;

  float minValue() const { return min_; }
  float maxValue() const { return max_; }
  void SetMinValue(float v);
  void SetMaxValue(float v);
  bool wholeNumbers() const { return whole_; }
  void SetWholeNumbers(bool on);
  float value() const { return value_; }
  void SetValue(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }
  float normalizedValue() const;
  void SetNormalizedValue(float t) { SetValue(min_ + (max_ - min_) * mathf::Clamp01(t)); }
  // Rectangles that show the value: the fill grows from the start, the handle moves along.
  RectTransform* fillRect() const { return fill_.get(); }
  RectTransform* handleRect() const { return handle_.get(); }
  void SetFillRect(RectTransform* r);
  void SetHandleRect(RectTransform* r);

  void OnPointerDown(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }
  void Awake() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  void Set(float v, bool send);
  void UpdateVisuals();
  void FromPointer(PointerEventData& e);
  float min_ = 0, max_ = 1, value_ = 0;
  bool whole_ = false;
  Ref<RectTransform> fill_, handle_;
  Ref<Node> fillNode_, handleNode_;
};

class InputField : public Selectable, public IPointerClickHandler, public IUpdateSelectedHandler {
 public:
  enum class ContentType { Standard, Password, IntegerNumber, DecimalNumber, Alphanumeric, Pin };
  Event<const std::string&> onValueChanged;
  Event<const std::string&> onEndEdit;
  int characterLimit = 0;  // UTF-16 units; 0: none
  bool readOnly = false;
  char asteriskChar = '*';

  const std::string& text() const { return text_; }
  // Sets the text (cut to the limit); raises onValueChanged when it changed.
  void SetText(const std::string& t);
  void SetTextWithoutNotify(const std::string& t);
  ContentType contentType() const { return contentType_; }
  void SetContentType(ContentType t);
  bool isFocused() const { return focused_; }
  void ActivateInputField();
  // Ends editing: onEndEdit with the text, and the field is no longer selected.
  void DeactivateInputField() { Deactivate(true); }
  // The text the label shows (masked for password and pin fields).
  std::string displayedText() const;
  void ForceLabelUpdate();
  Text* textComponent() const { return label_.get(); }
  void SetTextComponent(Text* t);
  Graphic* placeholder() const { return placeholder_.get(); }
  void SetPlaceholder(Graphic* g);

  void OnPointerDown(PointerEventData& e) override;
  void OnPointerClick(PointerEventData& e) override {}
  void OnSelect(BaseEventData& e) override;
  void OnDeselect(BaseEventData& e) override;
  void OnUpdateSelected(BaseEventData& e) override;
  void OnDisable() override;
  void Awake() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  bool Accepts(uint32_t codepoint) const;
  void Deactivate(bool releaseSelection);
  void Changed();
  std::string text_;
  std::string original_;
  ContentType contentType_ = ContentType::Standard;
  bool focused_ = false;
  bool canceled_ = false;
  Ref<Text> label_;
  Ref<Graphic> placeholder_;
  Ref<Node> labelNode_, placeholderNode_;
};

}  // namespace engine
