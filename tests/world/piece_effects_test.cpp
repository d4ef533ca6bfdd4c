// What pieces and pickables show and sound: the destroyable pieces' animation controller
// (animations, effects and the die sound for each of the piece's events, the blinking of its
// last seconds, the rate limit of its hit effect) and a pickable's pick effect and sound.
#include <cmath>
#include <string>
#include <vector>

#include "engine/anim/skeleton_animation.h"
#include "engine/audio/audio.h"
#include "engine/audio/recording.h"
#include "engine/pool/pool.h"
#include "foundation/contracts/explosion.h"
#include "world/scene_objects/digable_scene_object_animation_controller.h"
#include "world_fixture.h"

using engine::Vector3;
using world::DigableSceneObject;
using world::DigableSceneObjectAnimationController;

namespace {

// Pieces, pickables and the camera all use this one place, so a recorded sound position can be
// compared with it directly.
const Vector3 kAt{10, 0, 10};

// Every effect played in this client, as "<template>".
struct EffectLog {
  std::vector<std::string> played;
};

// Takes the place of a real effect: when the code under test plays it, it only writes its name to
// the log.
class EffectProbe : public engine::Component, public foundation::IExplosion {
 public:
  std::string name;
  void Play(std::string_view) override { context().Service<EffectLog>().played.push_back(name); }
};

// The durations matter to the tests: "hit" lasts 0.3 s, and the queued idle is expected right
// after it.
const char* kFigure = R"({
  "name": "Crate",
  "bones": [ { "name": "root" } ],
  "slots": [ { "name": "body", "bone": "root", "attachment": "body" } ],
  "skins": { "default": { "body": { "body": { "width": 2, "height": 2 } } } },
  "animations": { "born": { "duration": 0.5 }, "idle": { "duration": 1 }, "hit": { "duration": 0.3 } }
})";

const char* kSounds = R"({ "events": { "event:/Die1P": { "length": 0.5, "3d": true },
                                        "event:/Die3P": { "length": 0.5, "3d": true },
                                        "event:/Pick": { "length": 0.5, "3d": true } } })";

// A world with one destroyable piece kind and one pickable kind whose effects and sounds are
// recorded instead of shown and heard.
struct CrateWorld : worldtest::World {
  engine::RecordingBackend* sounds = nullptr;
  worldtest::MatchCamera* camera = nullptr;

  CrateWorld() {
    auto& cat = ctx.Service<foundation::ConfigAssets>();
    auto crate = std::make_unique<world::DigableSceneObjectInfo>();
    crate->id = 6;
    crate->xGridCount = crate->yGridCount = 2;
    // With a life of 5 s the warning comes at 2 s, leaving three seconds of blinking.
    crate->lifeTime = 5;
    // The cases use this number: a hit of 10 leaves the piece alive and a hit of 100 kills it.
    crate->maxHP = 100;
    crate->templateName = "T/Crate";
    crate->bornAni = "born";
    crate->idleAni = "idle";
    crate->takeDamageAni = "hit";
    crate->takeDamageExplosion = "FX/Hit";
    crate->dieExplosionTemplate = "FX/Die";
    crate->autoDestroyExplosionTemplate = "FX/Gone";
    // The first sound is for a killer the camera follows, the second for any other killer or none.
    crate->dieSound = {"event:/Die1P", "event:/Die3P"};
    const world::DigableSceneObjectInfo* info = &cat.Add("test/Crate", std::move(crate));
    // The figure sits on a child, so it wakes after the controller.
    ctx.templates().Add("T/Crate", [info](engine::Node& root) {
      root.AddComponent<foundation::Entity>();
      root.AddComponent<DigableSceneObject>().sceneItemInfo = info;
      root.AddComponent<DigableSceneObjectAnimationController>();
      engine::Node* figure = root.context().CreateNode("Figure", &root);
      // The name is resolved in the skeleton library, which is filled further down; that is early
      // enough because no crate is spawned before the constructor ends.
      figure->AddComponent<engine::SkeletonAnimation>().skeletonDataName = "Crate";
    });
    auto gem = std::make_unique<world::PickableObjectInfo>();
    gem->id = 7;
    gem->templateName = "T/Gem";
    gem->pickedAniTemplate = "FX/Pick";
    gem->pickedSound = "event:/Pick";
    const world::PickableObjectInfo* gemInfo = &cat.Add("test/Gem", std::move(gem));
    ctx.templates().Add("T/Gem", [gemInfo](engine::Node& root) { root.AddComponent<world::PickableObject>().info = gemInfo; });
    // The pointer is captured by value and points to a string literal, so it stays valid after the
    // loop.
    for (const char* fx : {"FX/Hit", "FX/Die", "FX/Gone", "FX/Pick"})
      ctx.templates().Add(fx, [fx](engine::Node& root) { root.AddComponent<EffectProbe>().name = fx; });
    engine::LoadScope ls(ctx, "crate.json");
    ctx.Service<engine::SkeletonDataLibrary>().Add("Crate", engine::SkeletonData::FromJson(engine::Json::parse(kFigure), ls));
    auto& audio = ctx.Service<engine::AudioSystem>();
    // No sound device is used; the recording backend keeps what was started and where.
    audio.SetDeviceOutputEnabled(false);
    sounds = &audio.AddBackend<engine::RecordingBackend>();
    audio.LoadCatalogueJson(engine::Json::parse(kSounds));
    camera = &worldtest::MatchCamera::Make(ctx, kAt);
  }
  DigableSceneObject* Crate() {
    // Taken from the pool and not instantiated, so a crate that has expired can come back as the
    // same node, which the blink test relies on.
    engine::Node* n = ctx.Service<engine::Pool>().Spawn("T/Crate", kAt);
    return n ? n->GetComponent<DigableSceneObject>() : nullptr;
  }
  void Step(float seconds, float dt = 0.01f) {
    // Rounded and not truncated, because a division such as 0.3 / 0.01 can land just below the
    // whole number and lose a step. A time of zero runs no step.
    for (int i = 0, n = static_cast<int>(std::lround(seconds / dt)); i < n; ++i) ctx.Step(dt);
  }
  std::vector<std::string>& Effects() { return ctx.Service<EffectLog>().played; }
};

// Inactive children are included, since some cases look at the figure while its parent is
// inactive.
engine::SkeletonAnimation& FigureOf(DigableSceneObject& d) { return *d.node().GetComponentInChildren<engine::SkeletonAnimation>(true); }

// Writes the current animation and the next queued one as text: "hit>idle*" is a single hit
// followed by a looping idle, and "-" means an empty track.
std::string Track0(DigableSceneObject& d) {
  engine::TrackEntry* e = FigureOf(d).state()->GetCurrent(0);
  std::string out = e ? e->animationName() + (e->loop ? "*" : "") : "-";
  if (e && e->next()) out += ">" + e->next()->animationName() + (e->next()->loop ? "*" : "");
  return out;
}

}  // namespace

TEST(PieceAnimation, EachEventOfThePieceHasItsReactionAndNoneWhileInactive) {
  struct Case {
    const char* name;
    bool active;
    bool killerFollowed;
    // A plain function pointer, which lambdas without captures convert to, so the killer is passed
    // in as an argument.
    void (*act)(DigableSceneObject&, foundation::Entity* killer);
    const char* track;  // "name*" loops, ">next" queued
    std::vector<std::string> effects;
    std::vector<std::string> sounds;
  };
  const Case cases[] = {
      {"placed", true, false, [](DigableSceneObject& d, foundation::Entity* k) { d.StartBuild(k); }, "born>idle*", {}, {}},
      {"hit", true, false, [](DigableSceneObject& d, foundation::Entity* k) { d.MapTakeDamage(k, 10); }, "hit>idle*",
       {"FX/Hit"}, {}},
      {"killed by another", true, false, [](DigableSceneObject& d, foundation::Entity* k) { d.MapTakeDamage(k, 100); },
       "hit>idle*", {"FX/Hit", "FX/Die"}, {"event:/Die3P"}},
      {"killed by the followed role", true, true,
       [](DigableSceneObject& d, foundation::Entity* k) { d.MapTakeDamage(k, 100); }, "hit>idle*", {"FX/Hit", "FX/Die"},
       {"event:/Die1P"}},
      {"killed by nobody", true, false, [](DigableSceneObject& d, foundation::Entity*) { d.MapTakeDamage(nullptr, 100); },
       "hit>idle*", {"FX/Hit", "FX/Die"}, {"event:/Die3P"}},
      {"expired", true, false, [](DigableSceneObject& d, foundation::Entity*) { d.AutoDestroyed.Raise(); }, "idle*",
       {"FX/Gone"}, {}},
      {"warned", true, false, [](DigableSceneObject& d, foundation::Entity*) { d.AutoDestroyStarted.Raise(); }, "idle*",
       {}, {}},
      {"hit while inactive", false, false, [](DigableSceneObject& d, foundation::Entity* k) { d.MapTakeDamage(k, 100); },
       "idle*", {}, {}},
      {"placed while inactive", false, false, [](DigableSceneObject& d, foundation::Entity* k) { d.StartBuild(k); },
       "idle*", {}, {}},
  };
  for (const Case& c : cases) {
    // A new world for each case, so effects and sounds from one case cannot show up in the next.
    CrateWorld w;
    foundation::Entity& killer = w.ctx.CreateNode("Killer")->AddComponent<foundation::Entity>();
    // The followed node decides which of the two die sounds is played, so this is set before the
    // hit.
    if (c.killerFollowed) w.camera->binder = &killer.node();
    DigableSceneObject* d = w.Crate();
    ASSERT_NE(d, nullptr) << c.name;
    w.ctx.Step(0.01f);
    EXPECT_EQ(Track0(*d), "idle*") << c.name << ": the idle loop when enabled";
    if (!c.active) {
      // Parked under an inactive parent: the piece itself stays enabled, its node is not active.
      engine::Node* parked = w.ctx.CreateNode("Parked");
      parked->SetActive(false);
      d->node().SetParent(parked);
    }
    c.act(*d, &killer);
    EXPECT_EQ(Track0(*d), c.track) << c.name;
    // Read before the next step: the effects must be played inside the event itself, while the
    // sounds are read one step later.
    EXPECT_EQ(w.Effects(), c.effects) << c.name;
    w.ctx.Step(0.01f);
    std::vector<std::string> heard;
    for (auto& r : w.sounds->Played()) heard.push_back(r.path);
    EXPECT_EQ(heard, c.sounds) << c.name;
    for (auto& r : w.sounds->Played()) EXPECT_EQ(r.position, kAt) << c.name << ": heard at the piece";
    // Holds for the "warned" case too: its first fade change comes after 0.05 s, and only one step
    // of 0.01 s has passed.
    EXPECT_FLOAT_EQ(FigureOf(*d).color().a, 1.0f) << c.name;
  }
}

TEST(PieceAnimation, TheLastThreeSecondsBlinkBetweenFullAndThirtyPercent) {
  CrateWorld w;
  DigableSceneObject* d = w.Crate();
  ASSERT_NE(d, nullptr);
  d->StartBuild(nullptr);  // lifeTime 5: the warning at 2 s, the expiry at 5 s
  auto& figure = FigureOf(*d);
  std::vector<float> alphas;
  double firstChange = -1;
  float last = figure.color().a;
  const double start = w.ctx.time().time;
  // Twelve changes at 0.05 s apart end at about 2.6 s, so 300 steps of 0.01 s leave room; the
  // limit stops the loop if the blinking never begins.
  for (int i = 0; i < 300 && alphas.size() < 12; ++i) {
    w.ctx.Step(0.01f);
    float a = figure.color().a;
    // The alpha stays the same between changes, so only real steps of the fade are collected.
    if (std::fabs(a - last) > 1e-4f) {
      if (firstChange < 0) firstChange = w.ctx.time().time - start;
      alphas.push_back(a);
      last = a;
    }
  }
  // The warning at 2 s plus the first wait of 0.05 s. The tolerance is just over one step.
  EXPECT_NEAR(firstChange, 2.05, 0.011) << "every 0.05 s after a first wait of 0.05 s";
  // Each change is 0.14, a fifth of the way from 1.0 to 0.3: five steps down, five up, then down
  // again.
  const float expect[] = {0.86f, 0.72f, 0.58f, 0.44f, 0.3f, 0.44f, 0.58f, 0.72f, 0.86f, 1.0f, 0.86f, 0.72f};
  ASSERT_EQ(alphas.size(), std::size(expect));
  for (size_t i = 0; i < alphas.size(); ++i) EXPECT_NEAR(alphas[i], expect[i], 1e-3f) << "step " << i + 1;

  // The expiry leaves its effect and takes the piece back; the next life starts opaque and still.
  w.Step(5.0f - (w.ctx.time().time - start) + 0.02f);
  EXPECT_EQ(w.Effects(), std::vector<std::string>{"FX/Gone"});
  EXPECT_FALSE(d->node().activeInHierarchy());
  DigableSceneObject* again = w.Crate();
  // If the pool gave out another node, the checks below would say nothing about what is left over
  // from the first life.
  ASSERT_EQ(again, d) << "the pool hands the same node out again";
  EXPECT_FLOAT_EQ(figure.color().a, 1.0f);
  auto* ctl = d->GetComponent<DigableSceneObjectAnimationController>();
  // The fade's own state has to be reset along with the colour; otherwise the next blinking would
  // start partway through.
  EXPECT_EQ(ctl->fadeState, DigableSceneObjectAnimationController::FadeState::Out);
  EXPECT_EQ(ctl->fadeTime, 0.0f);
  w.Step(0.5f);
  EXPECT_FLOAT_EQ(figure.color().a, 1.0f) << "the fade stopped with the old life";
}

TEST(PieceAnimation, TheHitEffectShowsAtMostOnceInTwoTenthsOfASecond) {
  CrateWorld w;
  w.ctx.Step(0.01f);
  DigableSceneObject* d = w.Crate();
  ASSERT_NE(d, nullptr);
  // Hits at 0, 0.1, 0.19, 0.25, 0.3, 0.5 s after the first: effects at 0, 0.25 and 0.5.
  const float at[] = {0, 0.1f, 0.19f, 0.25f, 0.3f, 0.5f};
  // The gap is measured from the last effect shown, not from the last hit: 0.3 is only 0.05 after
  // the effect at 0.25, while 0.5 is 0.25 after it. None of the gaps is exactly 0.2, so rounding
  // cannot change the result.
  const bool shows[] = {true, false, false, true, false, true};
  float now = 0;
  for (size_t i = 0; i < std::size(at); ++i) {
    w.Step(at[i] - now);
    now = at[i];
    size_t before = w.Effects().size();
    // Six hits of 1 on 100 hit points never kill the piece, so no die effect gets into the count.
    d->MapTakeDamage(nullptr, 1);
    EXPECT_EQ(w.Effects().size() - before, shows[i] ? 1u : 0u) << "hit at " << at[i];
    EXPECT_EQ(Track0(*d), "hit>idle*") << "every hit plays its animation, at " << at[i];
  }
  // The queued idle starts after the hit's own length.
  w.Step(0.31f);
  EXPECT_EQ(Track0(*d), "idle*");
}

TEST(PickableEffects, APickShowsItsEffectSoundsOnlyForTheFollowedPickerAndReturnsToThePool) {
  CrateWorld w;
  engine::Node* self = w.ctx.CreateNode("Self");
  engine::Node* other = w.ctx.CreateNode("Other");
  w.camera->binder = self;
  auto& pool = w.ctx.Service<engine::Pool>();
  struct Case {
    const char* name;
    engine::Node* picker;
    int sounds;
  };
  const Case cases[] = {{"the followed role", self, 1}, {"another role", other, 0}, {"nobody known", nullptr, 0}};
  for (const Case& c : cases) {
    // The cases share one world, so the logs are emptied before each of them.
    w.Effects().clear();
    w.sounds->Clear();
    // Placed by the level itself, under a name of its own: the pool has never seen it.
    engine::Node* gem = w.ctx.Instantiate("T/Gem", kAt);
    gem->SetName("Gem (level)");
    // Compared as a difference, because the gems of the earlier cases are already in the pool.
    const int before = pool.AvailableCount("T/Gem");
    // The effect is expected for any picker, even none; the sound depends on the picker being the
    // node the camera follows.
    gem->GetComponent<world::PickableObject>()->OnPick(c.picker);
    w.ctx.Step(0.01f);
    EXPECT_EQ(w.Effects(), std::vector<std::string>{"FX/Pick"}) << c.name;
    EXPECT_EQ(w.sounds->Count(engine::AudioRecord::Kind::Started, "event:/Pick"), c.sounds) << c.name;
    for (auto& r : w.sounds->Played()) EXPECT_EQ(r.position, kAt) << c.name;
    // The name goes back to the template's, although the level had given the node its own and the
    // pool had not created it.
    EXPECT_EQ(gem->name(), "T/Gem") << c.name;
    EXPECT_FALSE(gem->activeInHierarchy()) << c.name;
    EXPECT_EQ(pool.AvailableCount("T/Gem"), before + 1) << c.name << ": taken in by its template's pool";
  }
}
