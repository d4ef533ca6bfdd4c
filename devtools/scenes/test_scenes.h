/*
 * Gives the developer scenes small components and one service for visible output. DebugLines,
 * reached from a context through Of, stores coloured lines with an end time, and Live hands back
 * those still due. The experiments derive from Component and work from the lifecycle hooks they
 * override; an overridden Load takes settings from the scene data. They hardly refer to each
 * other: TestListView hands out TestListViewItem pointers, and the two bullets share the
 * IShootable interface. RegisterTestSceneComponents passes them to the component registry.
 */
#pragma once
// Experiment components of the developer scenes: each tries one mechanism in isolation and shows
// its result in logs, debug lines (DebugLines), colours or movements. No game code uses them.
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/loader.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/math/vector.h"
#include "engine/ui/event_system.h"

namespace engine {
// Collider, NavMeshAgent, Rigidbody and Text appear below only inside Ref or behind pointers, so
// their names are enough here; a source file that calls into them needs their headers.
class Collider;
class NavMeshAgent;
class NavMeshPath;
class Rigidbody;
class Text;
class VerticalLayoutGroup;
}  // namespace engine
namespace combat {
class SkillAreaRender;
}

namespace devtools {

// The debug lines the experiments draw, with their colour and how long they show (the editor's
// scene view draws them; here they are kept for as long and can be read).
class DebugLines {
 public:
  struct Line {
    engine::Vector3 from, to;
    engine::Color color;
    // An end time, not a length, and a double: near 100000 seconds a float moves in steps of about
    // 0.008, too coarse for short-lived lines.
    double until;
  };
  explicit DebugLines(engine::Context& ctx) : ctx_(ctx) {}
  // Code that draws and code that reads must both come through here with the same context; a
  // DebugLines constructed by hand has its own separate lines_.
  static DebugLines& Of(engine::Context& ctx) { return ctx.Service<DebugLines>(); }
  void Draw(engine::Vector3 from, engine::Vector3 to, engine::Color color, float seconds);
  // The lines still showing.
  std::vector<Line> Live() const;
  // Drops every line at once, whatever time it had left.
  void Clear() { lines_.clear(); }

 private:
  engine::Context& ctx_;
  std::vector<Line> lines_;
};

namespace TestBombBullet {
// The namespace has the same name as the class, so code outside it writes
// TestBombBullet::TestBombBullet; the bare name finds the namespace.
class TestBombBullet : public engine::Component {
 public:
  engine::Ref<engine::Node> from, to, indicator;
  float height = 4;
  float flyTime = 2;
  int lobs() const { return lobs_; }
  void Start() override;
  void FixedUpdate() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  engine::Routine Lobs();
  bool flying_ = false;
  double started_ = 0;
  engine::Vector3 a_, v_;
  int lobs_ = 0;
};
}  // namespace TestBombBullet

class TestCamera : public engine::Component {
 public:
  engine::Ref<engine::Node> imageGo;
  float LastCameraWidth = 0, LastCameraHeight = 0;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  void Measure(bool always);
};

class TestCollider : public engine::Component {
 public:
  engine::Ref<engine::Collider> fromCollider;
  engine::Ref<engine::Node> raycastFrom, raycastTo;
  bool lastHit() const { return hit_; }
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  bool hit_ = false;
};

namespace TestComponent {
// Not itself a Component, so getting here from a Component pointer takes a dynamic_cast across the
// two bases. The virtual destructor lets an object be deleted through this interface.
struct IShootable {
  virtual ~IShootable() = default;
  virtual void Shoot(engine::Vector3 position) = 0;
};
class BombBullet : public engine::Component, public IShootable {
 public:
  void Shoot(engine::Vector3 position) override;
};
class Bullet : public engine::Component, public IShootable {
 public:
  void Shoot(engine::Vector3 position) override;
};
class TestComponent : public engine::Component {
 public:
  std::vector<engine::Ref<engine::Node>> bulletObjects;
  void Start() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
};
}  // namespace TestComponent

struct Mask {
  // The values count upwards and are not bit flags: Foo | Bar gives 3, which is also Car.
  // Combining several in one int needs a separate bit for each.
  enum class MaskType { Foo = 1, Bar = 2, Car = 3, Gee = 4, Zue = 5, Tue = 6 };
  int value = 0;
  std::string name;
  Mask() = default;
  // Explicit, so a plain int such as mask1 cannot turn into a Mask unnoticed; name stays empty
  // when built this way.
  explicit Mask(int v) : value(v) {}
  // Unknown names are logged and left out.
  static Mask NamesToMask(const std::vector<std::string>& names);
};

class TestEditor : public engine::Component {
 public:
  int editorEnum = 0;
  int mask1 = 0;
  Mask mask2;
  std::vector<Mask> masks;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
};

class TestEvent : public engine::Component {
 public:
  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void Update() override;
  void OnDisable() override;
};

class TestAudio : public engine::Component {
 public:
  std::string PlayerStateEvent, DamageEvent, HealEvent, PlayerIntroEvent;
  // Held as members so that the instances outlast the call that creates them and later hooks can
  // still reach them.
  engine::EventInstance playerState, playerIntro;
  int StartingHealth = 100;
  // Starts at 0 and not at StartingHealth, so it says nothing useful until a method has assigned
  // it.
  int health = 0;
  engine::Ref<engine::Rigidbody> cachedRigidBody;
  // "PlayerIntroFinished", to the node's other components.
  engine::Event<> PlayerIntroFinished;

  void TakeDamage();
  void ReceiveHealth(bool restoreAll);
  void SpawnIntoWorld();

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
};

// Declared early because TestListView::Items names the type before its definition.
class TestListViewItem;

class TestListView : public engine::Component {
 public:
  std::string templateItem;
  engine::Ref<engine::Node> layoutGroup;
  engine::Ref<engine::Node> addButton, removeButton;
  void Add();
  void Remove();
  // The result is a snapshot of raw pointers: it does not follow a later Add or Remove, and a
  // pointer cannot tell whether its item still exists. Ask again instead of keeping it.
  std::vector<TestListViewItem*> Items() const;
  // The buttons wired to Add and Remove (data: "addButton", "removeButton").
  void Awake() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
};

class TestListViewItem : public engine::Component,
                         public engine::IBeginDragHandler,
                         public engine::IDragHandler,
                         public engine::IEndDragHandler {
 public:
  engine::Ref<engine::Text> text;
  // The drag callbacks are separate calls, so what is noted about the start of a drag has to live
  // in members until the drag ends.
  engine::Vector3 dragStartPosition;
  engine::Ref<engine::Node> dragStartParentTransform;
  int dragStartSiblingIndex = 0;
  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
};

class TestNavMesh : public engine::Component {
 public:
  engine::Ref<engine::NavMeshAgent> agent;
  void Start() override;
  void Update() override;

 private:
  engine::Vector3 MousePoint() const;
  void DrawPath(engine::Vector3 to);
};

class TestOverlapFan : public engine::Component {
 public:
  engine::Vector3 from, to;
  float angle = 60;
  // -1 has every bit set, so by default a bitwise test against this mask lets any layer through.
  int layerMask = -1;
  engine::Ref<combat::SkillAreaRender> skillAreaRender;
  std::vector<engine::Ref<engine::Node>> sceneNodesToDectect;
  // The size of the collection as it now stands, hence 0 before anything has been collected.
  int lastCount() const { return static_cast<int>(collected_.size()); }
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  std::vector<engine::Collider*> collected_;
};

// Has to run before loading a scene whose data names these components, since the registry is what
// maps type names to classes.
void RegisterTestSceneComponents(engine::ComponentRegistry& registry);

}  // namespace devtools
