#pragma once
// Immediate-mode GUI for developer panels. Every frame (after the world and UI are drawn) each
// enabled GuiPanel gets OnGUI with the context's GUI backend and calls it like this:
//   rect = gui.Window(id, rect, "Console", [&] {
//     scroll = gui.BeginScrollView(scroll);
//     gui.SetContentColor(Color::red()); gui.Label("error text");
//     gui.EndScrollView();
//     gui.BeginHorizontal();
//     if (gui.Button("Clear", "Clear the contents of the console.")) logs.clear();
//     collapse = gui.Toggle(collapse, "Collapse");
//     gui.EndHorizontal();
//     gui.DragWindow({0, 0, 10000, 20});
//   });
// Headless, a recording backend keeps what each pass drew so tests can read labels and press
// buttons; in a window, Dear ImGui draws it. Units are screen pixels before the pass's scale.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/math/shapes.h"

namespace engine {

class Gui {
 public:
  virtual ~Gui() = default;
  virtual void BeginPass() {}
  virtual void EndPass() {}

  // Scales what follows in this pass (a reference-resolution panel on a bigger screen).
  virtual void SetScale(Vector2 s) { scale_ = s; }
  Vector2 scale() const { return scale_; }
  void SetContentColor(Color c) { contentColor_ = c; }
  Color contentColor() const { return contentColor_; }

  // A window with a fixed id; gives its rectangle after this pass (moved when dragged).
  virtual Rect Window(int id, const Rect& rect, std::string_view title, const std::function<void()>& body) = 0;
  // Lets the current window be dragged by this strip (window-relative).
  virtual void DragWindow(const Rect& strip) = 0;
  virtual Vector2 BeginScrollView(Vector2 scroll) = 0;
  virtual void EndScrollView() = 0;
  virtual void Label(std::string_view text) = 0;
  virtual bool Button(std::string_view text, std::string_view tooltip = {}) = 0;
  virtual bool Toggle(bool value, std::string_view text, std::string_view tooltip = {}) = 0;
  virtual void BeginHorizontal() = 0;
  virtual void EndHorizontal() = 0;
  virtual void BeginVertical() = 0;
  virtual void EndVertical() = 0;
  virtual void Space(float pixels) = 0;
  virtual void FlexibleSpace() = 0;

 protected:
  void ResetPassState() {
    scale_ = {1, 1};
    contentColor_ = Color::white();
  }
  Vector2 scale_{1, 1};
  Color contentColor_ = Color::white();
};

// What a headless pass drew, and the clicks to answer in the next pass.
class RecordingGui : public Gui {
 public:
  struct Item {
    enum class Kind { Window, EndWindow, Label, Button, Toggle, BeginHorizontal, EndHorizontal, BeginVertical, EndVertical,
                      Space, FlexibleSpace, BeginScroll, EndScroll };
    Kind kind;
    int window = -1;  // the window it is in (-1: none)
    std::string text;
    std::string tooltip;
    Color color;
    bool value = false;
    float amount = 0;
    Rect rect;
    Vector2 scale{1, 1};
  };

  void BeginPass() override;
  void EndPass() override;
  Rect Window(int id, const Rect& rect, std::string_view title, const std::function<void()>& body) override;
  void DragWindow(const Rect& strip) override;
  Vector2 BeginScrollView(Vector2 scroll) override;
  void EndScrollView() override;
  void Label(std::string_view text) override;
  bool Button(std::string_view text, std::string_view tooltip = {}) override;
  bool Toggle(bool value, std::string_view text, std::string_view tooltip = {}) override;
  void BeginHorizontal() override;
  void EndHorizontal() override;
  void BeginVertical() override;
  void EndVertical() override;
  void Space(float pixels) override;
  void FlexibleSpace() override;

  // The last finished pass.
  const std::vector<Item>& items() const { return last_; }
  std::vector<std::string> Labels() const;
  bool HasLabel(std::string_view text) const;
  int CountLabels(std::string_view text) const;
  const Item* FindButton(std::string_view text) const;
  const Item* FindWindow(int id) const;
  int passes() const { return passes_; }

  // Answers for the next pass: the first button of that text returns true once; the first
  // toggle of that text flips once; the window (when it has a drag strip) moves by delta; the
  // next scroll view scrolls to the position.
  void PressButton(std::string_view text) { presses_.emplace_back(text); }
  void ClickToggle(std::string_view text) { toggles_.emplace_back(text); }
  void DragWindowBy(int id, Vector2 delta) { drags_.push_back({id, delta}); }
  void ScrollTo(Vector2 pos) {
    scrollTo_ = pos;
    hasScroll_ = true;
  }

 private:
  void Add(Item it);
  std::vector<Item> current_, last_;
  int window_ = -1;
  bool windowDraggable_ = false;
  std::vector<std::string> presses_, toggles_;
  struct Drag {
    int id;
    Vector2 delta;
  };
  std::vector<Drag> drags_;
  Vector2 scrollTo_;
  bool hasScroll_ = false;
  int passes_ = 0;
  int depth_ = 0;  // open groups and scroll views, for balance checks
};

// A component that draws with the immediate-mode GUI.
class GuiPanel : public Component {
 public:
  virtual void OnGUI(Gui& gui) = 0;
  // Lower orders draw first (later panels are on top).
  int guiDepth = 0;
  void OnEnable() override;
  void OnDisable() override;
};

// Runs the GUI pass every frame, after the render system built the frame.
class GuiSystem : public System {
 public:
  explicit GuiSystem(Context& ctx) : ctx_(ctx) {}
  int Order() const override { return 950; }
  void OnRender() override { RunPass(); }

  void RunPass();
  // The backend (none: the recording one).
  void SetBackend(Gui* g) { backend_ = g; }
  Gui& backend() { return backend_ ? *backend_ : recording_; }
  RecordingGui& recording() { return recording_; }

  void Add(GuiPanel* p);
  void Remove(GuiPanel* p);

 private:
  Context& ctx_;
  Gui* backend_ = nullptr;
  RecordingGui recording_;
  std::vector<Ref<GuiPanel>> panels_;
};

}  // namespace engine
