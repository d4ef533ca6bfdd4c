/*
 * Turns touches and mouse buttons into pointer events on UI nodes and keeps the selected node.
 * Process brings the layout up to date, then takes each pointer through raycast, press or release,
 * hover and drag, in that order, and finally updates the selection. A pointer's state lives in
 * pointers_ between frames, under the finger id for a touch and -1 to -3 for the mouse buttons.
 * Nodes remembered there are held as Ref, because they may be destroyed between frames.
 */
#include "engine/ui/event_system.h"

#include <algorithm>

#include "engine/input/input.h"
#include "engine/render/camera.h"

namespace engine {

EventSystem::EventSystem(Context& ctx) : ctx_(ctx) {
  ctx.Service<Input>();
  ctx.Service<UISystem>();
}

// While a press is held its own camera is used, so conversions stay consistent when the pointer
// wanders over a canvas with another camera.
Camera* PointerEventData::camera() const {
  if (pointerPress) return pressEventCamera.get();
  return enterEventCamera.get();
}

const PointerEventData* EventSystem::GetPointer(int id) const {
  auto it = pointers_.find(id);
  return it == pointers_.end() ? nullptr : &it->second;
}

// False for an id with no current pointer, such as a touch already let go.
bool EventSystem::IsPointerOverGameObject(int id) const {
  const PointerEventData* p = GetPointer(id);
  return p && p->pointerEnter;
}

std::vector<RaycastResult> EventSystem::RaycastAll(Vector2 p) const {
  auto* ui = ctx_.FindService<UISystem>();
  return ui ? ui->RaycastAll(p) : std::vector<RaycastResult>{};
}

PointerEventData& EventSystem::Pointer(int id) {
  auto it = pointers_.find(id);
  if (it != pointers_.end()) return it->second;
  if (spare_.empty()) {
    it = pointers_.try_emplace(id).first;
  } else {
    // A touch pointer let go earlier: its map node and hovered list are reused.
    auto node = std::move(spare_.back());
    spare_.pop_back();
    // Moved out and back around the reset so that the list keeps its allocated capacity.
    std::vector<Ref<Node>> hovered = std::move(node.mapped().hovered);
    node.mapped() = PointerEventData();
    hovered.clear();
    node.mapped().hovered = std::move(hovered);
    // The key of an extracted map node can be changed, so the insertion below needs no allocation.
    node.key() = id;
    it = pointers_.insert(std::move(node)).position;
  }
  PointerEventData& d = it->second;
  d.pointerId = id;
  d.eventSystem = this;
  return d;
}

// Extracting leaves iterators to other pointers valid, which the clean-up loop in Process depends
// on.
void EventSystem::LetGo(std::map<int, PointerEventData>::iterator it) {
  spare_.push_back(pointers_.extract(it));
}

void EventSystem::SetSelectedGameObject(Node* n) {
  BaseEventData d;
  d.eventSystem = this;
  SetSelectedGameObject(n, d);
}

void EventSystem::SetSelectedGameObject(Node* n, BaseEventData& data) {
  // A handler of OnDeselect or OnSelect that tries to select again is refused; the outer change
  // finishes first.
  if (selecting_) {
    log::ErrorF("Attempting to select {0} while already selecting an object", n ? n->name() : std::string("none"));
    return;
  }
  if (n == selected_.get()) return;
  selecting_ = true;
  Node* old = selected_.get();
  // During OnDeselect selected_ is still the old node; during OnSelect it is already the new one.
  ExecuteEvents::Execute<IDeselectHandler, BaseEventData>(old, data, &IDeselectHandler::OnDeselect);
  selected_ = Ref<Node>(n);
  ExecuteEvents::Execute<ISelectHandler, BaseEventData>(n, data, &ISelectHandler::OnSelect);
  selecting_ = false;
}

void EventSystem::DeselectIfSelectionChanged(Node* over, BaseEventData& e) {
  Node* h = ExecuteEvents::GetEventHandler<ISelectHandler>(over);
  // The selection survives only if the handler found for the pressed node is the selected node
  // itself. Otherwise it is cleared, not moved to the new handler.
  if (h != selected_.get()) SetSelectedGameObject(nullptr, e);
}

void EventSystem::Raycast(PointerEventData& e) {
  auto* ui = ctx_.FindService<UISystem>();
  e.pointerCurrentRaycast = ui ? ui->Raycast(e.position) : RaycastResult{};
}

namespace {
// The deepest node that is an ancestor of both, each node counting as its own ancestor. For a
// button and a label in one panel it is the panel; null for separate trees.
Node* CommonRoot(Node* a, Node* b) {
  if (!a || !b) return nullptr;
  for (Node* x = a; x; x = x->parent())
    for (Node* y = b; y; y = y->parent())
      if (x == y) return x;
  return nullptr;
}
}  // namespace

void EventSystem::HandleExitAndEnter(PointerEventData& e, Node* target) {
  // Also taken when the entered node has been destroyed: the nodes still in the hovered list get
  // their exit, then the target's whole chain is entered afresh.
  if (!target || !e.pointerEnter) {
    leaving_.assign(e.hovered.begin(), e.hovered.end());
    for (size_t i = 0; i < leaving_.size(); ++i) {
      // Handlers can come back into this method and refill leaving_, hence the copied Ref and the
      // index checked against the current size.
      Ref<Node> h = leaving_[i];
      ExecuteEvents::Execute<IPointerExitHandler, PointerEventData>(h.get(), e, &IPointerExitHandler::OnPointerExit);
    }
    e.hovered.clear();
    if (!target) {
      e.pointerEnter.reset();
      return;
    }
  }
  if (e.pointerEnter.get() == target) return;
  // Nodes from the common one upward get neither event. Moving from a button to a label in the
  // same panel exits the button and enters the label; moving from the button to the panel itself
  // only exits the button.
  Node* common = CommonRoot(e.pointerEnter.get(), target);
  if (Node* old = e.pointerEnter.get()) {
    for (Node* t = old; t; t = t->parent()) {
      if (t == common) break;
      ExecuteEvents::Execute<IPointerExitHandler, PointerEventData>(t, e, &IPointerExitHandler::OnPointerExit);
      // Drops references to destroyed nodes along with the one just left.
      e.hovered.erase(std::remove_if(e.hovered.begin(), e.hovered.end(), [t](const Ref<Node>& r) { return r.get() == t || !r; }),
                      e.hovered.end());
    }
  }
  e.pointerEnter = Ref<Node>(target);
  for (Node* t = target; t && t != common; t = t->parent()) {
    ExecuteEvents::Execute<IPointerEnterHandler, PointerEventData>(t, e, &IPointerEnterHandler::OnPointerEnter);
    e.hovered.emplace_back(t);
  }
}

void EventSystem::ProcessMove(PointerEventData& e) {
  HandleExitAndEnter(e, e.pointerCurrentRaycast.node.get());
}

// Press and release may both be set in one frame; the press is handled first, so a quick tap still
// yields a full click.
void EventSystem::ProcessPress(PointerEventData& e, bool pressed, bool released) {
  Node* over = e.pointerCurrentRaycast.node.get();
  if (pressed) {
    e.eligibleForClick = true;
    e.delta = {};
    e.dragging = false;
    e.useDragThreshold = true;
    e.pressPosition = e.position;
    e.pointerPressRaycast = e.pointerCurrentRaycast;
    e.pressEventCamera = e.pointerCurrentRaycast.eventCamera;
    DeselectIfSelectionChanged(over, e);
    // Enter comes before down, which matters for a touch, whose pointer first appears with its
    // press.
    if (e.pointerEnter.get() != over) HandleExitAndEnter(e, over);
    Node* pressedNode = ExecuteEvents::ExecuteHierarchy<IPointerDownHandler, PointerEventData>(
        over, e, &IPointerDownHandler::OnPointerDown);
    // Lets a node that handles only clicks count as pressed, which the click test on release
    // needs.
    if (!pressedNode) pressedNode = ExecuteEvents::GetEventHandler<IPointerClickHandler>(over);
    double now = ctx_.time().unscaledTime;
    if (pressedNode && pressedNode == e.lastPress.get()) {
      // Measured from press to press on the same node: presses at 1.0, 1.2 and 1.6 seconds count
      // 1, 2 and 1.
      e.clickCount = now - e.clickTime < 0.3 ? e.clickCount + 1 : 1;
    } else {
      e.clickCount = 1;
    }
    e.clickTime = now;
    e.pointerPress = Ref<Node>(pressedNode);
    e.rawPointerPress = Ref<Node>(over);
    e.pointerDrag = Ref<Node>(ExecuteEvents::GetEventHandler<IDragHandler>(over));
    if (Node* d = e.pointerDrag.get())
      ExecuteEvents::Execute<IInitializePotentialDragHandler, PointerEventData>(
          d, e, &IInitializePotentialDragHandler::OnInitializePotentialDrag);
  }
  if (released) {
    ExecuteEvents::Execute<IPointerUpHandler, PointerEventData>(e.pointerPress.get(), e, &IPointerUpHandler::OnPointerUp);
    Node* clickHandler = ExecuteEvents::GetEventHandler<IPointerClickHandler>(over);
    // A click needs the release over the handler that was pressed, and a press not cancelled by a
    // drag. A drop is tried only when there is no click.
    if (e.pointerPress && e.pointerPress.get() == clickHandler && e.eligibleForClick) {
      ExecuteEvents::Execute<IPointerClickHandler, PointerEventData>(e.pointerPress.get(), e,
                                                                    &IPointerClickHandler::OnPointerClick);
    } else if (e.pointerDrag && e.dragging) {
      ExecuteEvents::ExecuteHierarchy<IDropHandler, PointerEventData>(over, e, &IDropHandler::OnDrop);
    }
    e.eligibleForClick = false;
    // Null if a drag cancelled the press, so the next press starts its click count at 1.
    e.lastPress = e.pointerPress;
    e.pointerPress.reset();
    e.rawPointerPress.reset();
    // Comes after the drop, and dragging is still set while OnEndDrag runs.
    if (e.pointerDrag && e.dragging)
      ExecuteEvents::Execute<IEndDragHandler, PointerEventData>(e.pointerDrag.get(), e, &IEndDragHandler::OnEndDrag);
    e.dragging = false;
    e.pointerDrag.reset();
    e.pressEventCamera.reset();
  }
}

void EventSystem::ProcessDrag(PointerEventData& e) {
  if (!e.IsPointerMoving() || !e.pointerDrag) return;
  if (!e.dragging) {
    // Squared lengths save a root: with a threshold of 10, a move of (6, 8) gives 100 >= 100 and
    // starts the drag.
    bool start = !e.useDragThreshold ||
                 (e.pressPosition - e.position).sqrMagnitude() >= pixelDragThreshold * pixelDragThreshold;
    if (start) {
      ExecuteEvents::Execute<IBeginDragHandler, PointerEventData>(e.pointerDrag.get(), e, &IBeginDragHandler::OnBeginDrag);
      e.dragging = true;
    }
  }
  if (e.dragging) {
    // When another node takes the drag, the pressed one gets its up event and loses the click. If
    // both are the same node the press stays, and a release over it still clicks.
    if (e.pointerPress.get() != e.pointerDrag.get()) {
      ExecuteEvents::Execute<IPointerUpHandler, PointerEventData>(e.pointerPress.get(), e, &IPointerUpHandler::OnPointerUp);
      e.eligibleForClick = false;
      e.pointerPress.reset();
      e.rawPointerPress.reset();
    }
    ExecuteEvents::Execute<IDragHandler, PointerEventData>(e.pointerDrag.get(), e, &IDragHandler::OnDrag);
  }
}

void EventSystem::Process() {
  Context::Scope scope(ctx_);
  Input& in = ctx_.Service<Input>();
  UISystem& ui = ctx_.Service<UISystem>();
  // Raycasts need this frame's rectangles, so the layout is run here unless that has been done
  // already.
  if (ui.layoutFrame() != ctx_.time().frameCount) ui.UpdateLayout();

  // Touches, each its own pointer.
  std::vector<int>& live = liveTouches_;
  live.clear();
  for (const Touch& t : in.touches()) {
    PointerEventData& e = Pointer(t.fingerId);
    bool pressed = t.phase == TouchPhase::Began;
    bool released = t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
    // At the start of a touch the stored position is not from this touch, so no movement is
    // reported.
    e.delta = pressed ? Vector2{} : t.position - e.position;
    e.position = t.position;
    e.button = PointerEventData::InputButton::Left;
    Raycast(e);
    e.enterEventCamera = e.pointerCurrentRaycast.eventCamera;
    ProcessPress(e, pressed, released);
    if (!released) {
      ProcessMove(e);
      ProcessDrag(e);
      live.push_back(t.fingerId);
    } else {
      // The exit is sent while the pointer is still in the map; only then is it let go.
      HandleExitAndEnter(e, nullptr);
      LetGo(pointers_.find(t.fingerId));
    }
  }
  // Touch pointers whose touch vanished without an end (a reset input) are let go quietly.
  for (auto it = pointers_.begin(); it != pointers_.end();) {
    // Mouse pointers have negative ids and are passed over. The iterator moves on before its old
    // element is extracted.
    if (it->first >= 0 && std::find(live.begin(), live.end(), it->first) == live.end())
      LetGo(it++);
    else
      ++it;
  }

  // The mouse: three buttons sharing one position; hovering follows the left button's pointer.
  if (in.mousePresent()) {
    Vector3 mp = in.mousePosition();
    Vector2 pos{mp.x, mp.y};
    static const PointerEventData::InputButton kButtons[3] = {
        PointerEventData::InputButton::Left, PointerEventData::InputButton::Right, PointerEventData::InputButton::Middle};
    for (int b = 0; b < Input::kMouseButtons; ++b) {
      PointerEventData& e = Pointer(-1 - b);
      e.delta = pos - e.position;
      e.position = pos;
      e.button = kButtons[b];
      // Only the left button's pointer carries the wheel, so one turn is not handled three times.
      e.scrollDelta = b == 0 ? in.mouseScrollDelta() : Vector2{};
      Raycast(e);
      e.enterEventCamera = e.pointerCurrentRaycast.eventCamera;
      ProcessPress(e, in.GetMouseButtonDown(b), in.GetMouseButtonUp(b));
      if (b == 0) ProcessMove(e);
      ProcessDrag(e);
      if (b == 0 && e.scrollDelta.sqrMagnitude() > 0)
        ExecuteEvents::ExecuteHierarchy<IScrollHandler, PointerEventData>(e.pointerCurrentRaycast.node.get(), e,
                                                                          &IScrollHandler::OnScroll);
    }
  }

  // Read after the pointers, so a node selected by a press in this pass gets its first update
  // right away.
  if (Node* sel = selected_.get()) {
    BaseEventData d;
    d.eventSystem = this;
    ExecuteEvents::Execute<IUpdateSelectedHandler, BaseEventData>(sel, d, &IUpdateSelectedHandler::OnUpdateSelected);
  }
}

}  // namespace engine
