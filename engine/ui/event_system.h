#pragma once
// Pointer events for UI trees. Every frame, before the components' updates, each touch (pointer
// id = finger id) and the mouse (ids -1 left, -2 right, -3 middle) are hit-tested against the
// raycast targets of all canvases, topmost first (later siblings and later canvases on top), and
// turned into events on the hit node or its nearest parent with a handler:
//   press:    enter (when it changed), down; the down receiver (or the nearest click handler)
//             takes the press, the nearest drag handler the potential drag
//   move:     exit / enter as the pointer crosses targets; once the pointer is
//             `pixelDragThreshold` pixels from its press point: begin drag, then drag every frame
//             it moves (a drag handler other than the press receiver cancels the press: up)
//   release:  up to the press receiver; click when released over it (a drag by the same object
//             does not cancel its click: handlers that drag and click tell them apart themselves),
//             else drop on the target under it; then end drag; touches also exit
// A component receives what it implements (IPointerDownHandler, IDragHandler, ...).
// Events flow once the context has its event system: make it with ctx.Service<EventSystem>()
// when setting the context up (not from inside another system's frame hook).
#include <functional>
#include <map>
#include <vector>

#include "engine/core/context.h"
#include "engine/ui/ui_system.h"

namespace engine {

class Camera;
class EventSystem;

struct BaseEventData {
  EventSystem* eventSystem = nullptr;
  bool used = false;
  void Use() { used = true; }
};

struct PointerEventData : BaseEventData {
  enum class InputButton { Left, Right, Middle };
  int pointerId = -1;
  InputButton button = InputButton::Left;
  Vector2 position;
  Vector2 delta;
  Vector2 pressPosition;
  Vector2 scrollDelta;
  Ref<Node> pointerEnter;     // the node under the pointer
  Ref<Node> pointerPress;     // the node that took the press
  Ref<Node> rawPointerPress;  // the node hit at the press
  Ref<Node> pointerDrag;      // the node that drags
  Ref<Node> lastPress;
  Ref<Camera> enterEventCamera;
  Ref<Camera> pressEventCamera;
  RaycastResult pointerCurrentRaycast;
  RaycastResult pointerPressRaycast;
  std::vector<Ref<Node>> hovered;
  bool eligibleForClick = false;
  bool dragging = false;
  bool useDragThreshold = true;
  int clickCount = 0;
  double clickTime = 0;
  // The camera of the event: the press camera while pressed, else the enter camera.
  Camera* camera() const;
  bool IsPointerMoving() const { return delta.sqrMagnitude() > 0; }
};

struct IEventSystemHandler {
  virtual ~IEventSystemHandler() = default;
};
struct IPointerEnterHandler : virtual IEventSystemHandler {
  virtual void OnPointerEnter(PointerEventData& e) = 0;
};
struct IPointerExitHandler : virtual IEventSystemHandler {
  virtual void OnPointerExit(PointerEventData& e) = 0;
};
struct IPointerDownHandler : virtual IEventSystemHandler {
  virtual void OnPointerDown(PointerEventData& e) = 0;
};
struct IPointerUpHandler : virtual IEventSystemHandler {
  virtual void OnPointerUp(PointerEventData& e) = 0;
};
struct IPointerClickHandler : virtual IEventSystemHandler {
  virtual void OnPointerClick(PointerEventData& e) = 0;
};
struct IInitializePotentialDragHandler : virtual IEventSystemHandler {
  virtual void OnInitializePotentialDrag(PointerEventData& e) = 0;
};
struct IBeginDragHandler : virtual IEventSystemHandler {
  virtual void OnBeginDrag(PointerEventData& e) = 0;
};
struct IDragHandler : virtual IEventSystemHandler {
  virtual void OnDrag(PointerEventData& e) = 0;
};
struct IEndDragHandler : virtual IEventSystemHandler {
  virtual void OnEndDrag(PointerEventData& e) = 0;
};
struct IDropHandler : virtual IEventSystemHandler {
  virtual void OnDrop(PointerEventData& e) = 0;
};
struct IScrollHandler : virtual IEventSystemHandler {
  virtual void OnScroll(PointerEventData& e) = 0;
};
struct ISelectHandler : virtual IEventSystemHandler {
  virtual void OnSelect(BaseEventData& e) = 0;
};
struct IDeselectHandler : virtual IEventSystemHandler {
  virtual void OnDeselect(BaseEventData& e) = 0;
};
struct IUpdateSelectedHandler : virtual IEventSystemHandler {
  virtual void OnUpdateSelected(BaseEventData& e) = 0;
};

namespace ExecuteEvents {
// Calls `fn` on every live, enabled component of the node implementing H; true when any did.
template <class H, class D>
bool Execute(Node* node, D& data, void (H::*fn)(D&));
// The node itself or its nearest parent that has an enabled H, or none.
template <class H>
Node* GetEventHandler(Node* node);
// Execute on GetEventHandler<H>(node); gives the node that handled it, or none.
template <class H, class D>
Node* ExecuteHierarchy(Node* node, D& data, void (H::*fn)(D&));
}  // namespace ExecuteEvents

class EventSystem : public System {
 public:
  // Makes the input and UI services it reads (so they exist before the first frame runs).
  explicit EventSystem(Context& ctx);
  int Order() const override { return -900; }
  void OnPreUpdate() override { Process(); }

  float pixelDragThreshold = 10;
  bool sendNavigationEvents = true;

  // One round of pointer processing (the frame does it; tests may call it between steps).
  void Process();
  // The pointer's state (none when the pointer is unknown).
  const PointerEventData* GetPointer(int pointerId) const;
  // Whether the pointer (a finger id, or -1 for the mouse) is over a raycast target.
  bool IsPointerOverGameObject(int pointerId = -1) const;
  std::vector<RaycastResult> RaycastAll(Vector2 screenPoint) const;

  Node* currentSelectedGameObject() const { return selected_.get(); }
  void SetSelectedGameObject(Node* n);
  void SetSelectedGameObject(Node* n, BaseEventData& data);

 private:
  PointerEventData& Pointer(int id);
  void ProcessPress(PointerEventData& e, bool pressed, bool released);
  void ProcessMove(PointerEventData& e);
  void ProcessDrag(PointerEventData& e);
  void HandleExitAndEnter(PointerEventData& e, Node* newEnter);
  void LetGo(std::map<int, PointerEventData>::iterator it);
  void DeselectIfSelectionChanged(Node* currentOver, BaseEventData& e);
  void Raycast(PointerEventData& e);

  Context& ctx_;
  std::map<int, PointerEventData> pointers_;
  // Kept for their storage: touch pointers let go, the list of live touches, the nodes left.
  std::vector<std::map<int, PointerEventData>::node_type> spare_;
  std::vector<int> liveTouches_;
  std::vector<Ref<Node>> leaving_;
  Ref<Node> selected_;
  bool selecting_ = false;
};

// Pointer events as subscribable events, for code that listens to a node without subclassing.
class PointerEvents : public Component,
                      public IPointerEnterHandler,
                      public IPointerExitHandler,
                      public IPointerDownHandler,
                      public IPointerUpHandler,
                      public IPointerClickHandler,
                      public IBeginDragHandler,
                      public IDragHandler,
                      public IEndDragHandler,
                      public IDropHandler {
 public:
  Event<PointerEventData&> enter, exit, down, up, click, beginDrag, drag, endDrag, drop;
  void OnPointerEnter(PointerEventData& e) override { enter.Raise(e); }
  void OnPointerExit(PointerEventData& e) override { exit.Raise(e); }
  void OnPointerDown(PointerEventData& e) override { down.Raise(e); }
  void OnPointerUp(PointerEventData& e) override { up.Raise(e); }
  void OnPointerClick(PointerEventData& e) override { click.Raise(e); }
  void OnBeginDrag(PointerEventData& e) override { beginDrag.Raise(e); }
  void OnDrag(PointerEventData& e) override { drag.Raise(e); }
  void OnEndDrag(PointerEventData& e) override { endDrag.Raise(e); }
  void OnDrop(PointerEventData& e) override { drop.Raise(e); }
};

// ---- templates ----

namespace ExecuteEvents {
template <class H, class D>
bool Execute(Node* node, D& data, void (H::*fn)(D&)) {
  if (!node || !node->activeInHierarchy()) return false;
  // The handlers are taken first (a handler may change the components); a node has few, so
  // they fit on the stack.
  constexpr size_t kLocal = 16;
  Ref<Component> local[kLocal];
  std::vector<Ref<Component>> more;
  size_t n = 0;
  for (auto& c : node->components()) {
    if (c->destroyRequested() || !c->isActiveAndEnabled() || !dynamic_cast<H*>(c.get())) continue;
    if (n < kLocal)
      local[n++] = Ref<Component>(c.get());
    else
      more.emplace_back(c.get());
  }
  bool any = false;
  auto run = [&](const Ref<Component>& r) {
    Component* c = r.get();
    if (!c || !c->isActiveAndEnabled()) return;
    (dynamic_cast<H*>(c)->*fn)(data);
    any = true;
  };
  for (size_t i = 0; i < n; ++i) run(local[i]);
  for (auto& r : more) run(r);
  return any;
}

template <class H>
Node* GetEventHandler(Node* node) {
  for (Node* n = node; n; n = n->parent()) {
    if (!n->activeInHierarchy()) continue;
    for (auto& c : n->components())
      if (!c->destroyRequested() && c->isActiveAndEnabled() && dynamic_cast<H*>(c.get())) return n;
  }
  return nullptr;
}

template <class H, class D>
Node* ExecuteHierarchy(Node* node, D& data, void (H::*fn)(D&)) {
  Node* h = GetEventHandler<H>(node);
  if (!h) return nullptr;
  Execute<H, D>(h, data, fn);
  return h;
}
}  // namespace ExecuteEvents

}  // namespace engine
