/*
 * Tries out engine features one component at a time: lobbed flight, camera size, ray casts, masks,
 * sound, list dragging, navigation and fan overlap. Settings come from scene data through Load;
 * the work is then driven by Start, the frame updates, buttons or drag events. Results show up in
 * the log, in node colours or as timed lines. DebugLines is the state shared by the collider and
 * navigation components, which add lines that Live hands out until they expire.
 */
#include "devtools/scenes/test_scenes.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "combat/skill/skill_area.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/nav_types.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "foundation/helpers/helper.h"

namespace devtools {

namespace {
// A missing key leaves the list as it was, and so does a value of the wrong type, which is also
// reported. Otherwise the list gets one entry per array element, in the same order.
void ReadNodeList(const nlohmann::json& f, const char* key, engine::LoadScope& scope, std::vector<engine::Ref<engine::Node>>& out) {
  auto it = f.find(key);
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error(key, "expected an array of node paths");
    return;
  }
  out.resize(it->size());
  for (size_t i = 0; i < it->size(); ++i) scope.ReadNodeRef(nlohmann::json{{"v", (*it)[i]}}, "v", out[i]);
}

constexpr engine::EnumName<Mask::MaskType> kMaskTypes[] = {{"Foo", Mask::MaskType::Foo}, {"Bar", Mask::MaskType::Bar},
                                                           {"Car", Mask::MaskType::Car}, {"Gee", Mask::MaskType::Gee},
                                                           {"Zue", Mask::MaskType::Zue}, {"Tue", Mask::MaskType::Tue}};
}  // namespace

// ---- DebugLines ----

void DebugLines::Draw(engine::Vector3 from, engine::Vector3 to, engine::Color color, float seconds) {
  const double now = ctx_.time().time;
  // Expired lines are dropped only when a new one is drawn, which keeps the list from growing
  // under callers that draw every frame. A line drawn at 10.0 for 0.5 seconds still counts at 10.5
  // and is gone after that.
  std::erase_if(lines_, [now](const Line& l) { return l.until < now; });
  lines_.push_back({from, to, color, now + seconds});
}

std::vector<DebugLines::Line> DebugLines::Live() const {
  const double now = ctx_.time().time;
  std::vector<Line> out;
  // Filters again, because lines may have expired since the last Draw. The stored list is left
  // alone.
  for (const Line& l : lines_)
    if (l.until >= now) out.push_back(l);
  return out;
}

// ---- TestBombBullet ----

namespace TestBombBullet {
void TestBombBullet::Start() { StartRoutine(Lobs()); }

// Each turn reads both end nodes afresh, so a moved node changes the next lob. A missing end or a
// flight time of 0 or less ends the routine for good; such a time would finish every lob on its
// first fixed step.
engine::Routine TestBombBullet::Lobs() {
  for (;;) {
    engine::Node* f = from.get();
    engine::Node* t = to.get();
    if (!f || !t || flyTime <= 0) co_return;
    foundation::Helper::CalAccAndVec(f->position(), t->position(), height, flyTime, a_, v_);
    started_ = context().time().time;
    // Raised last, once the curve and the start time are in place, since FixedUpdate reads them as
    // soon as it sees the flag.
    flying_ = true;
    // FixedUpdate lowers the flag when the flight time is over, and that lets the loop go on to
    // the next lob.
    co_await engine::WaitUntil([this] { return !flying_; });
    ++lobs_;
  }
}

void TestBombBullet::FixedUpdate() {
  if (!flying_) return;
  const float t = static_cast<float>(context().time().time - started_);
  if (t >= flyTime) {
    flying_ = false;
    return;
  }
  engine::Node* f = from.get();
  // Start plus v·t plus a·t²/2. With an upward speed of 10 and an acceleration of -10, the
  // indicator is 5 above the start after one second and level with it after two. The start is read
  // live, while speed and acceleration stay as set at launch.
  if (engine::Node* ind = indicator.get(); ind && f) ind->SetPosition(f->position() + v_ * t + a_ * (t * t / 2));
}

void TestBombBullet::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "from", from);
  scope.ReadNodeRef(f, "to", to);
  scope.ReadNodeRef(f, "indicator", indicator);
  scope.Read(f, "height", height);
  scope.Read(f, "flyTime", flyTime);
}
}  // namespace TestBombBullet

// ---- TestCamera ----

void TestCamera::Measure(bool always) {
  engine::Camera* cam = engine::Camera::main();
  if (!cam) return;
  const float width = 2 * cam->orthographicSize;
  // Update passes false, so the log gets a line only when the value changes. Start passes true to
  // get the first line whatever is stored.
  if (!always && width == LastCameraWidth) return;
  LastCameraWidth = width;
  LastCameraHeight = cam->aspect() * width;
  engine::log::InfoF("{0} {1}", LastCameraWidth, LastCameraHeight);
}

void TestCamera::Start() { Measure(true); }

void TestCamera::Update() {
  Measure(false);
  if (!context().Service<engine::Input>().GetMouseButtonDown(0)) return;
  engine::Node* image = imageGo.get();
  if (!image) return;
  engine::Canvas* canvas = nullptr;
  // Climbs to the nearest canvas above the image. A canvas on the image's own node is not
  // considered, and without one the image stays put.
  for (engine::Node* n = image->parent(); n && !canvas; n = n->parent()) canvas = n->GetComponent<engine::Canvas>();
  if (canvas) image->SetPosition(foundation::Helper::ScreenToCanvasPos(*canvas));
}

void TestCamera::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadNodeRef(f, "imageGo", imageGo); }

// ---- TestCollider ----

void TestCollider::Update() {
  engine::Node* a = raycastFrom.get();
  engine::Node* b = raycastTo.get();
  engine::Collider* c = fromCollider.get();
  if (!a || !b || !c) return;
  DebugLines::Of(context()).Draw(a->position(), b->position(), engine::Color::black(), 0.5f);
  engine::Ray ray(a->position(), b->position() - a->position());
  engine::RaycastHit hit;
  // The length is passed apart from the direction so that the ray ends at raycastTo: from (0,0,0)
  // to (3,0,4) it reaches 5. Only this collider is asked, so other objects in between do not
  // matter.
  hit_ = c->Raycast(ray, hit, (b->position() - a->position()).magnitude());
  foundation::Helper::SetColor(&c->node(), hit_ ? engine::Color::green() : engine::Color::white());
}

void TestCollider::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "fromCollider", fromCollider);
  scope.ReadNodeRef(f, "raycastFrom", raycastFrom);
  scope.ReadNodeRef(f, "raycastTo", raycastTo);
}

// ---- TestComponent ----

namespace TestComponent {
void BombBullet::Shoot(engine::Vector3) { engine::log::Info("BombBullet Shoot"); }
void Bullet::Shoot(engine::Vector3) { engine::log::Info("Bullet Shoot"); }

void TestComponent::Start() {
  for (const auto& ref : bulletObjects)
    if (engine::Node* n = ref.get())
      if (auto* s = n->GetComponent<IShootable>()) s->Shoot({});
}

void TestComponent::Load(const nlohmann::json& f, engine::LoadScope& scope) { ReadNodeList(f, "bulletObjects", scope, bulletObjects); }
}  // namespace TestComponent

// ---- Mask, TestEditor ----

Mask Mask::NamesToMask(const std::vector<std::string>& names) {
  Mask m;
  for (const std::string& n : names) {
    auto it = std::find_if(std::begin(kMaskTypes), std::end(kMaskTypes), [&](const auto& e) { return e.name == n; });
    if (it == std::end(kMaskTypes)) {
      // An unknown name is logged and skipped; the other names still count.
      engine::log::ErrorF("Unknown mask name {0}", n);
      continue;
    }
    // The enum value picks the bit, modulo 32: value 3 sets 8, and 33 would share bit 1 with value
    // 1. Or-ing makes repeated names harmless, and the unsigned 1 keeps a shift by 31 well
    // defined.
    m.value |= static_cast<int>(1u << (static_cast<unsigned>(it->value) % 32));
  }
  return m;
}

void TestEditor::Update() {
  if (context().Service<engine::Input>().GetKeyDown(engine::KeyCode::Space))
    engine::log::InfoF("editorEnum = {0} {1} mask2 = {2}", editorEnum, editorEnum, mask2.value);
}

void TestEditor::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "editorEnum", editorEnum);
  scope.Read(f, "mask1", mask1);
  std::vector<std::string> names;
  // The mask is replaced only when a list of names was read; otherwise it keeps its earlier value.
  if (scope.Read(f, "mask2", names)) mask2 = Mask::NamesToMask(names);
  auto it = f.find("masks");
  if (it != f.end() && it->is_array())
    for (const auto& m : *it) {
      // An entry that is not an object still adds a default mask, so later entries keep their
      // positions.
      Mask mask;
      if (m.is_object()) {
        scope.Read(m, "value", mask.value);
        scope.Read(m, "name", mask.name);
      }
      masks.push_back(mask);
    }
}

// ---- TestEvent ----

void TestEvent::Awake() { engine::log::Info("Awake()"); }
void TestEvent::OnEnable() { engine::log::Info("OnEnable()"); }
void TestEvent::Start() { engine::log::Info("Start()"); }
void TestEvent::Update() { engine::log::Info("Update()"); }
void TestEvent::OnDisable() { engine::log::Info("OnDisable()"); }

// ---- TestAudio ----

void TestAudio::Awake() {
  if (!cachedRigidBody) cachedRigidBody = node().GetComponent<engine::Rigidbody>();
}

void TestAudio::Start() {
  health = StartingHealth;
  auto& audio = context().Service<engine::AudioSystem>();
  // This instance is kept until OnDestroy, as Update feeds it and SpawnIntoWorld starts it again.
  // The intro below plays once and is let go by Update.
  playerState = audio.CreateInstance(PlayerStateEvent);
  playerState.Start();
  playerIntro = audio.CreateInstance(PlayerIntroEvent);
  playerIntro.AttachTo(&node());
  playerIntro.Start();
}

void TestAudio::Update() {
  playerState.Set3DAttributes(node());
  playerState.SetParameter("health", static_cast<float>(health));
  if (playerIntro.isValid() && playerIntro.playbackState() == engine::PlaybackState::Stopped) {
    playerIntro.Release();
    // The handle is cleared before the event is raised, so this branch is not entered again and
    // listeners find the intro already gone.
    playerIntro = {};
    PlayerIntroFinished.Raise();
  }
}

void TestAudio::TakeDamage() {
  --health;
  context().Service<engine::AudioSystem>().PlayOneShot(DamageEvent, node().position());
  // Tests for exactly zero, so the stop is asked for on the hit that takes health from 1 to 0 and
  // not again as later hits take it below zero.
  if (health == 0) playerState.Stop(engine::StopMode::AllowFadeOut);
}

void TestAudio::ReceiveHealth(bool restoreAll) {
  // A partial heal adds 3 but stops at the starting value: with a start of 100, 98 becomes 100,
  // not 101.
  health = restoreAll ? StartingHealth : std::min(health + 3, StartingHealth);
  engine::EventInstance heal = context().Service<engine::AudioSystem>().CreateInstance(HealEvent);
  heal.SetParameter("FullHealth", restoreAll ? 1.0f : 0.0f);
  heal.Set3DAttributes(node());
  heal.Start();
  // No handle is kept, so the instance is released here. Its parameter and position are set before
  // Start so that they hold from the beginning of the sound.
  heal.Release();
}

// Restarts the instance made in Start, so it must not be called before Start or after OnDestroy.
void TestAudio::SpawnIntoWorld() {
  health = StartingHealth;
  playerState.Start();
}

void TestAudio::OnDestroy() {
  context().Service<engine::AudioSystem>().StopAllEvents("bus:/player", engine::StopMode::Immediate);
  playerState.Release();
}

void TestAudio::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "PlayerStateEvent", PlayerStateEvent);
  scope.Read(f, "DamageEvent", DamageEvent);
  scope.Read(f, "HealEvent", HealEvent);
  scope.Read(f, "PlayerIntroEvent", PlayerIntroEvent);
  scope.Read(f, "StartingHealth", StartingHealth);
}

// ---- TestListView ----

std::vector<TestListViewItem*> TestListView::Items() const {
  // The list is read from the nodes on each call and not cached, so Add and Remove have nothing
  // else to keep in step.
  std::vector<TestListViewItem*> out;
  if (engine::Node* g = layoutGroup.get()) g->GetComponentsInChildren<TestListViewItem>(out, true);
  return out;
}

void TestListView::Add() {
  engine::Node* g = layoutGroup.get();
  if (!g) return;
  // Counted before the new node joins the group, so with three items present the new one is
  // labelled "Level 4".
  const size_t count = Items().size();
  engine::Node* n = context().Instantiate(templateItem);
  if (!n) return;
  n->SetParent(g, false);
  auto* item = n->GetComponent<TestListViewItem>();
  if (engine::Text* t = item ? item->text.get() : nullptr) t->text = "Level " + std::to_string(count + 1);
}

void TestListView::Remove() {
  std::vector<TestListViewItem*> items = Items();
  // Destroyed at once, so that another Add or Remove in the same frame no longer counts this item.
  if (!items.empty()) context().DestroyImmediate(&items.back()->node());
}

void TestListView::Awake() {
  if (engine::Node* n = addButton.get())
    if (auto* b = n->GetComponent<engine::Button>()) b->onClick.Subscribe(this, [this] { Add(); });
  if (engine::Node* n = removeButton.get())
    if (auto* b = n->GetComponent<engine::Button>()) b->onClick.Subscribe(this, [this] { Remove(); });
}

void TestListView::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "addButton", addButton);
  scope.ReadNodeRef(f, "removeButton", removeButton);
  scope.Read(f, "templateItem", templateItem);
  scope.ReadNodeRef(f, "layoutGroup", layoutGroup);
}

void TestListViewItem::OnBeginDrag(engine::PointerEventData&) {
  // Position, parent and index are saved before the move below, which changes the last two.
  // OnEndDrag puts them back.
  dragStartPosition = node().position();
  dragStartParentTransform = node().parent();
  dragStartSiblingIndex = node().siblingIndex();
  engine::Node* above = node().parent() ? node().parent()->parent() : nullptr;
  // Lifts the item to the node three levels up, or two if there is no third. For an item under
  // Layout under Scroll under Canvas, that is Canvas. If its parent has no parent, the item stays
  // where it is.
  if (above && above->parent()) above = above->parent();
  if (above) node().SetParent(above, true);
}

void TestListViewItem::OnDrag(engine::PointerEventData& e) { node().SetPosition({e.position.x, e.position.y, node().position().z}); }

void TestListViewItem::OnEndDrag(engine::PointerEventData&) {
  // The parent goes first, because the index counts among that parent's children. The position
  // comes last, so that it overrides any shift caused by the two moves.
  if (engine::Node* p = dragStartParentTransform.get()) node().SetParent(p, true);
  node().SetSiblingIndex(dragStartSiblingIndex);
  node().SetPosition(dragStartPosition);
}

void TestListViewItem::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadComponentRef(f, "text", text); }

// ---- TestNavMesh ----

void TestNavMesh::Start() {
  if (!agent) agent = node().GetComponent<engine::NavMeshAgent>();
}

engine::Vector3 TestNavMesh::MousePoint() const {
  engine::Camera* cam = engine::Camera::main();
  if (!cam) return {};
  const engine::Vector3 mouse = context().Service<engine::Input>().mousePosition();
  engine::RaycastHit hit;
  if (engine::Physics::Raycast(context(), cam->ScreenPointToRay({mouse.x, mouse.y}), hit, 100)) return hit.point;
  // With no camera, or nothing hit within 100 units, the result is a default vector. Callers get
  // no separate sign of a miss.
  return {};
}

void TestNavMesh::DrawPath(engine::Vector3 to) {
  engine::NavMeshAgent* a = agent.get();
  engine::NavMeshPath path;
  if (!a || !a->CalculatePath(to, path)) return;
  auto corners = path.corners();
  // Draws one segment fewer than there are corners. Starting at 1 makes an empty or single-corner
  // path draw nothing, without computing size() - 1 on an unsigned value.
  for (size_t i = 1; i < corners.size(); ++i) DebugLines::Of(context()).Draw(corners[i - 1], corners[i], engine::Color::red(), 3);
}

void TestNavMesh::Update() {
  engine::NavMeshAgent* a = agent.get();
  if (!a) return;
  const engine::Input& in = context().Service<engine::Input>();
  if (in.GetMouseButtonDown(0)) a->SetDestination(MousePoint());
  if (in.GetKeyDown(engine::KeyCode::Alpha1)) {
    engine::NavMeshHit hit;
    if (a->FindClosestEdge(hit)) DebugLines::Of(context()).Draw(node().position(), hit.position, engine::Color::red(), 3);
  }
  if (in.GetKeyDown(engine::KeyCode::Alpha2)) DrawPath(MousePoint());
  if (in.GetKeyDown(engine::KeyCode::Alpha3)) {
    const engine::Vector3 mouse = MousePoint();
    engine::NavMeshPath path;
    // A calculated path alone is not taken as proof that the point can be reached: its last corner
    // must also lie within 0.2 of it. Otherwise the code below looks for a nearer stopping point.
    if (a->CalculatePath(mouse, path) && !path.corners().empty() && (path.corners().back() - mouse).magnitude() <= 0.2f) {
      DrawPath(mouse);
      return;
    }
    DebugLines::Of(context()).Draw(mouse, node().position(), engine::Color::white(), 3);
    const engine::Vector3 toNode = node().position() - mouse;
    engine::Ray ray(mouse, toNode);
    engine::RaycastHit hit;
    engine::Vector3 point{};
    if (engine::Physics::Raycast(context(), ray, hit, toNode.magnitude())) {
      DebugLines::Of(context()).Draw(mouse, hit.point, engine::Color::green(), 3);
      // Steps back from the hit towards the mouse by the agent's radius, to leave room for its
      // body. With a unit direction of (-1,0,0), a hit at x = 6 and a radius of 0.5, the point is
      // x = 6.5.
      point = hit.point - ray.direction * a->radius();
    }
    DrawPath(point);
  }
}

// ---- TestOverlapFan ----

void TestOverlapFan::Start() {
  if (auto* r = skillAreaRender.get()) r->SetColor(engine::Color::red());
}

void TestOverlapFan::Update() {
  if (auto* r = skillAreaRender.get()) r->DrawFan(from, to, angle);
  // Emptied every frame, so the colours below show the current overlap only.
  collected_.clear();
  // Direction and radius both come from the same two points: from (0,0,0) to (0,0,5) gives a fan
  // along z with radius 5.
  foundation::Helper::OverlapFan(collected_, from, to - from, (to - from).magnitude(), angle, layerMask);
  for (const auto& ref : sceneNodesToDectect) {
    engine::Node* n = ref.get();
    if (!n) continue;
    // Matches a collider on the listed node itself; one on a child node does not count.
    const bool hit = std::any_of(collected_.begin(), collected_.end(), [n](engine::Collider* c) { return c && &c->node() == n; });
    foundation::Helper::SetColor(n, hit ? engine::Color::red() : engine::Color::green());
  }
  if (context().Service<engine::Input>().GetKeyDown(engine::KeyCode::Space))
    engine::log::InfoF("Reuslt length = {0}", static_cast<int>(collected_.size()));
}

void TestOverlapFan::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "from", from);
  scope.Read(f, "to", to);
  scope.Read(f, "angle", angle);
  scope.ReadLayerMask(f, "layerMask", layerMask);
  scope.ReadComponentRef(f, "skillAreaRender", skillAreaRender);
  ReadNodeList(f, "sceneNodesToDectect", scope, sceneNodesToDectect);
}

void RegisterTestSceneComponents(engine::ComponentRegistry& registry) {
  registry.Register<TestBombBullet::TestBombBullet>("TestBombBullet");
  registry.Register<TestCamera>("TestCamera");
  registry.Register<TestCollider>("TestCollider");
  registry.Register<TestComponent::TestComponent>("TestComponent");
  // The bullet types carry their namespace in the data name. These strings are what scene data
  // refers to, so renaming a class must leave them unchanged.
  registry.Register<TestComponent::BombBullet>("TestComponent.BombBullet");
  registry.Register<TestComponent::Bullet>("TestComponent.Bullet");
  registry.Register<TestEditor>("TestEditor");
  registry.Register<TestEvent>("TestEvent");
  registry.Register<TestAudio>("TestAudio");
  registry.Register<TestListView>("TestListView");
  registry.Register<TestListViewItem>("TestListViewItem");
  registry.Register<TestNavMesh>("TestNavMesh");
  registry.Register<TestOverlapFan>("TestOverlapFan");
}

}  // namespace devtools
