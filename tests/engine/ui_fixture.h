/*
 * Drives a UI scene from scripted input and collects the handler calls as strings. A test builds
 * widgets under the fixture's canvas, attaches recorders, then calls Press, Move and Release, each
 * of which queues mouse input and runs one frame. Recorders made through Record write to the
 * fixture's single log, so the order of events across different objects can be compared as one
 * list.
 */
#pragma once
// A context with a 1280x720 screen and helpers to build UI trees in code.
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/input/input.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_system.h"

namespace engine::testing_ui {

inline Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

// Logs every pointer event it gets as "name:event".
struct Recorder : Component,
                  IPointerEnterHandler,
                  IPointerExitHandler,
                  IPointerDownHandler,
                  IPointerUpHandler,
                  IPointerClickHandler,
                  IBeginDragHandler,
                  IDragHandler,
                  IEndDragHandler,
                  IDropHandler {
  // Must be set before the first event arrives, as Add writes through it unchecked; Record sets
  // it.
  std::vector<std::string>* log = nullptr;
  // Copies taken at each call, so they keep the values of that moment. The index counts this
  // recorder's own events, not the lines of the shared log.
  std::vector<PointerEventData> events;
  bool withDrag = true;
  void Add(const char* what, PointerEventData& e) {
    log->push_back(node().name() + ":" + what);
    events.push_back(e);
  }
  void OnPointerEnter(PointerEventData& e) override { Add("enter", e); }
  void OnPointerExit(PointerEventData& e) override { Add("exit", e); }
  void OnPointerDown(PointerEventData& e) override { Add("down", e); }
  void OnPointerUp(PointerEventData& e) override { Add("up", e); }
  void OnPointerClick(PointerEventData& e) override { Add("click", e); }
  void OnBeginDrag(PointerEventData& e) override { Add("beginDrag", e); }
  void OnDrag(PointerEventData& e) override { Add("drag", e); }
  void OnEndDrag(PointerEventData& e) override { Add("endDrag", e); }
  void OnDrop(PointerEventData& e) override { Add("drop", e); }
};

// Only clicks (no drag handler), to see a parent's drag take the pointer over.
struct ClickOnly : Component, IPointerDownHandler, IPointerUpHandler, IPointerClickHandler {
  // Record does not cover this type: the test sets the pointer itself after adding the component.
  std::vector<std::string>* log = nullptr;
  void OnPointerDown(PointerEventData&) override { log->push_back(node().name() + ":down"); }
  void OnPointerUp(PointerEventData&) override { log->push_back(node().name() + ":up"); }
  void OnPointerClick(PointerEventData&) override { log->push_back(node().name() + ":click"); }
};

// Not a gtest fixture by itself; test classes derive from it and from ::testing::Test.
class UiFixture {
 public:
  UiFixture() : ctx(Quiet()), scope(ctx) {
    ctx.device().SetScreenSize(1280, 720);
    ctx.Service<EventSystem>();
    canvasNode = ctx.CreateNode("Canvas");
    canvas = &canvasNode->AddComponent<Canvas>();
  }
  Input& input() { return ctx.Service<Input>(); }
  UISystem& ui() { return ctx.Service<UISystem>(); }
  EventSystem& events() { return ctx.Service<EventSystem>(); }

  // A rectangle centred at `pos` (anchors at the parent's centre) of `size`.
  RectTransform& Rect(Node* parent, const std::string& name, Vector2 pos, Vector2 size) {
    // With centred anchors, a `pos` of (200, 0) directly under the overlay canvas lands at (840,
    // 360) on screen.
    Node* n = ctx.CreateNode(name, parent);
    auto& rt = n->AddComponent<RectTransform>();
    rt.SetSizeDelta(size);
    rt.SetAnchoredPosition(pos);
    return rt;
  }
  // An image that catches hits.
  Image& Widget(Node* parent, const std::string& name, Vector2 pos, Vector2 size) {
    RectTransform& rt = Rect(parent, name, pos, size);
    return rt.node().AddComponent<Image>();
  }
  Recorder& Record(Node* n) {
    auto& r = n->AddComponent<Recorder>();
    r.log = &log;
    return r;
  }
  void Step() { ctx.Step(1.0f / 60); }
  // Mouse helpers (screen pixels).
  void MouseTo(float x, float y) { input().MouseMove({x, y}); }
  // Position and button go into the same frame, so pressing on a newly reached object gives its
  // enter and then its down in one step.
  void Press(float x, float y) {
    MouseTo(x, y);
    input().MouseButtonDown(0);
    Step();
  }
  // Runs a frame per call, so moves are not merged: going from 640 to 650 and then 660 gives two
  // drags of 10 pixels each.
  void Move(float x, float y) {
    MouseTo(x, y);
    Step();
  }
  // The pointer moves before the button goes up, so the click or drop is decided at the release
  // position.
  void Release(float x, float y) {
    MouseTo(x, y);
    input().MouseButtonUp(0);
    Step();
  }

  // Declared before `scope`, which is built from it; members are destroyed in reverse, so the
  // scope ends while the context still exists.
  Context ctx;
  Context::Scope scope;
  Node* canvasNode;
  Canvas* canvas;
  std::vector<std::string> log;
};

}  // namespace engine::testing_ui
