// The skeletal runtime: data, skins and attachments, track queueing and completion, bones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/render_system.h"
#include "engine/render/sprite.h"

namespace engine {
namespace {

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

const char* kFigure = R"({
  "name": "Figure",
  "bones": [ { "name": "root" },
             { "name": "body", "parent": "root", "y": 1 },
             { "name": "aim", "parent": "body", "x": 0.5, "rotation": 90 } ],
  "slots": [ { "name": "body", "bone": "body", "attachment": "body" },
             { "name": "weapon", "bone": "aim" },
             { "name": "hat", "bone": "body" } ],
  "skins": {
    "default": { "body": { "body": { "width": 1, "height": 2, "color": "#ff0000" } },
                 "weapon": { "gun": { "width": 0.5, "height": 0.1, "x": 0.25 } },
                 "hat": { "shield": { "type": "circle", "radius": 0.6 } } },
    "Blue": { "body": { "body": { "width": 1, "height": 2, "color": "#0000ff" } } }
  },
  "animations": {
    "idle": { "duration": 1, "bones": { "body": { "rotate": [[0, 0], [0.5, 10], [1, 0]] } } },
    "run":  { "duration": 0.5, "bones": { "body": { "translate": [[0, 0, 0], [0.5, 1, 0]] } },
              "events": [[0.25, "step"]] },
    "shoot": { "bones": { "aim": { "rotate": [[0, 0], [0.3, 350]] } },
               "slots": { "weapon": { "attachment": [[0, "gun"], [0.2, null]] } } },
    "fade": { "duration": 0.4, "slots": { "body": { "color": [[0, "#ffffffff"], [0.4, "#ffffff00"]] } } }
  }
})";

class SkeletonTest : public ::testing::Test {
 protected:
  SkeletonTest() : ctx(Quiet()), scope(ctx) {
    LoadScope ls(ctx, "figure.json");
    data = SkeletonData::FromJson(Json::parse(kFigure), ls);
    ctx.Service<SkeletonDataLibrary>().Add("Figure", data);
  }
  Context ctx;
  Context::Scope scope;
  std::shared_ptr<SkeletonData> data;

  // One figure of `name` on the fixture's client, which draws nothing (its poses are worked out
  // when read), and one on `drawn`, a client that draws every frame: the two must read alike.
  struct Side {
    Context& c;
    SkeletonAnimation* fig = nullptr;
  };
  // Test data that must load cleanly; none (and a failure) otherwise.
  std::shared_ptr<SkeletonData> LoadClean(const char* file, const char* json) {
    LoadScope ls(ctx, file);
    std::shared_ptr<SkeletonData> d = SkeletonData::FromJson(Json::parse(json), ls);
    EXPECT_EQ(ls.errorCount(), 0) << file;
    return ls.errorCount() == 0 ? d : nullptr;
  }
  static void MakeOnBoth(Context& drawn, const std::string& name, const std::shared_ptr<SkeletonData>& d, Side& lazy,
                         Side& eager) {
    lazy.c.Service<SkeletonDataLibrary>().Add(name, d);
    drawn.Service<SkeletonDataLibrary>().Add(name, d);
    drawn.Service<RenderSystem>().SetAutoBuild(true);
    for (Side* s : {&lazy, &eager}) {
      Context::Scope in(s->c);
      s->fig = &s->c.CreateNode("Fig")->AddComponent<SkeletonAnimation>();
      ASSERT_TRUE(s->fig->SetSkeletonData(s->c, name));
    }
  }
};

TEST_F(SkeletonTest, DataAndBadData) {
  ASSERT_TRUE(data);
  EXPECT_EQ(data->bones.size(), 3u);
  EXPECT_EQ(data->FindSlot("weapon"), 1);
  EXPECT_FLOAT_EQ(data->AnimationDuration("shoot"), 0.3f);  // its last key
  EXPECT_FLOAT_EQ(data->AnimationDuration("idle"), 1.0f);
  EXPECT_FLOAT_EQ(data->AnimationDuration("nope"), 0.0f);
  const char* bad[] = {
      R"({"bones": []})",
      R"({"bones": [{"name": "a"}, {"name": "b", "parent": "c"}]})",
      R"({"bones": [{"name": "a"}, {"name": "a", "parent": "a"}]})",
      R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "x"}]})",
      R"([1, 2])",
  };
  for (const char* b : bad) {
    int errors = ctx.logger().Count(LogType::Error);
    LoadScope ls(ctx, "bad.json");
    EXPECT_EQ(SkeletonData::FromJson(Json::parse(b), ls), nullptr) << b;
    EXPECT_GT(ctx.logger().Count(LogType::Error), errors) << b;
  }
  // Bad keys drop that animation only.
  LoadScope ls(ctx, "keys.json");
  auto d = SkeletonData::FromJson(Json::parse(R"({"bones": [{"name": "a"}],
      "animations": {"ok": {"duration": 1}, "bad": {"bones": {"a": {"rotate": [[1, 0], [0.5, 1]]}}}}})"),
                                  ls);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->FindAnimation("ok"));
  EXPECT_FALSE(d->FindAnimation("bad"));
}

TEST_F(SkeletonTest, SkinsAttachmentsColourAndFlip) {
  Skeleton sk(data);
  EXPECT_EQ(sk.FindSlot("body")->attachment->color, Color::red());
  EXPECT_EQ(sk.FindSlot("weapon")->attachment, nullptr);
  EXPECT_TRUE(sk.SetSkin("Blue"));
  EXPECT_EQ(sk.FindSlot("body")->attachment->color, Color::blue());
  // The skin lacks a gun: the default skin supplies it.
  EXPECT_TRUE(sk.SetAttachment("weapon", "gun"));
  EXPECT_FLOAT_EQ(sk.FindSlot("weapon")->attachment->width, 0.5f);
  int errors = ctx.logger().Count(LogType::Error);
  EXPECT_FALSE(sk.SetSkin("Green"));
  EXPECT_FALSE(sk.SetAttachment("weapon", "sword"));
  EXPECT_FALSE(sk.SetAttachment("tail", "gun"));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors + 3);
  EXPECT_EQ(sk.skinName(), "Blue");
  EXPECT_TRUE(sk.SetAttachment("weapon", ""));
  EXPECT_EQ(sk.FindSlot("weapon")->attachment, nullptr);
  // World transform: the aim bone sits 0.5 to the side of the body, turned 90 degrees; flipping
  // mirrors it.
  sk.UpdateWorldTransform();
  Bone* aim = sk.FindBone("aim");
  EXPECT_NEAR(aim->worldX, 0.5f, 1e-5f);
  EXPECT_NEAR(aim->worldY, 1.0f, 1e-5f);
  EXPECT_NEAR(aim->WorldRotationX(), 90, 1e-3f);
  sk.flipX = true;
  sk.UpdateWorldTransform();
  EXPECT_NEAR(aim->worldX, -0.5f, 1e-5f);
  Vector2 tip = aim->LocalToWorld({1, 0});  // along the bone: straight up either way
  EXPECT_NEAR(tip.x, -0.5f, 1e-5f);
  EXPECT_NEAR(tip.y, 2.0f, 1e-5f);
}

// A bent, scaled figure with tinted slots, for the setup pose below.
const char* kBent = R"({
  "name": "Bent",
  "bones": [ { "name": "root", "rotation": 12.5, "scaleX": -1 },
             { "name": "body", "parent": "root", "x": 0.3, "y": 1, "rotation": -33, "scaleY": 1.7 },
             { "name": "arm", "parent": "body", "x": 0.5, "rotation": 271, "scaleX": 0.25 },
             { "name": "hand", "parent": "arm", "y": -0.2, "rotation": 0.001 } ],
  "slots": [ { "name": "body", "bone": "body", "attachment": "body", "color": "#80402010" },
             { "name": "hand", "bone": "hand", "attachment": "ball" },
             { "name": "empty", "bone": "root" } ],
  "skins": {
    "default": { "body": { "body": { "width": 1, "height": 2 } },
                 "hand": { "ball": { "type": "circle", "radius": 0.2 } } },
    "Red": { "body": { "body": { "width": 1, "height": 2, "color": "#ff0000" } } }
  },
  "animations": {
    "wave": { "duration": 0.5, "bones": { "arm": { "rotate": [[0, 0], [0.5, 90]] } },
              "slots": { "body": { "color": [[0, "#ffffffff"], [0.5, "#00000000"]] } } }
  }
})";

// Everything of a figure's bones and slots a reader sees, as bits; attachments by their index in
// their slot's list of the data's skin (so figures of two copies of one data compare).
std::vector<uint32_t> PoseBits(Skeleton& sk) {
  std::vector<uint32_t> v;
  auto bits = [&v](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    v.push_back(u);
  };
  for (const Bone& b : sk.bones()) {
    v.push_back(static_cast<uint32_t>(b.data - sk.data().bones.data()));
    v.push_back(static_cast<uint32_t>(b.parent));
    for (float x : {b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.a, b.b, b.c, b.d, b.worldX, b.worldY}) bits(x);
  }
  for (const Slot& s : sk.slots()) {
    v.push_back(static_cast<uint32_t>(s.data - sk.data().slots.data()));
    v.push_back(static_cast<uint32_t>(s.bone));
    for (float x : {s.color.r, s.color.g, s.color.b, s.color.a}) bits(x);
    v.push_back(static_cast<uint32_t>(std::hash<std::string>{}(s.attachmentName)));
    v.push_back(s.attachment == sk.GetAttachment(static_cast<int>(&s - sk.slots().data()), s.attachmentName));
    v.push_back(s.attachment ? static_cast<uint32_t>(std::hash<std::string>{}(s.attachment->name)) : 0u);
  }
  return v;
}

// A figure starts in the setup pose its data worked out once when it was read; a figure of data
// that did not (a copy of it, whose worked-out pose belongs to the original) works it out itself,
// and the two read alike at the start and after a skin, an animation and a flip. The copy's
// figure holds its own data's bones and slots, even once the original is gone.
TEST_F(SkeletonTest, FigureStartsInTheSetupPoseItsDataWorkedOut) {
  std::shared_ptr<SkeletonData> bent = LoadClean("bent.json", kBent);
  ASSERT_TRUE(bent);
  ASSERT_EQ(bent->setupBones.size(), bent->bones.size());
  auto copy = std::make_shared<SkeletonData>(*bent);
  std::vector<uint32_t> start, later;
  Skeleton fromCopy(copy);
  AnimationState onCopy(copy);
  {
    Skeleton fromData(bent);
    AnimationState onData(bent);
    start = PoseBits(fromData);
    EXPECT_EQ(PoseBits(fromCopy), start);
    for (auto [sk, st] : {std::pair{&fromData, &onData}, std::pair{&fromCopy, &onCopy}}) {
      EXPECT_TRUE(sk->SetSkin("Red"));
      st->SetAnimation(0, "wave", true);
      st->Update(0.2f);
      st->Apply(*sk);
      sk->flipY = true;
      sk->UpdateWorldTransform();
    }
    later = PoseBits(fromData);
    EXPECT_EQ(PoseBits(fromCopy), later);
  }
  // The original gone, whose bones the copy's worked-out pose still names.
  bent.reset();
  Skeleton late(copy);
  for (const Bone& b : late.bones()) EXPECT_EQ(b.data, &copy->bones[static_cast<size_t>(&b - late.bones().data())]);
  for (const Slot& s : late.slots()) EXPECT_EQ(s.data, &copy->slots[static_cast<size_t>(&s - late.slots().data())]);
  EXPECT_EQ(PoseBits(late), start);
  EXPECT_EQ(PoseBits(fromCopy), later);
}

TEST_F(SkeletonTest, TrackQueueingAndCompletion) {
  AnimationState st(data);
  Skeleton sk(data);
  std::vector<std::string> log;
  st.Start.Subscribe([&](TrackEntry& e) { log.push_back("start " + e.animationName()); });
  st.Complete.Subscribe([&](TrackEntry& e) { log.push_back("complete " + e.animationName()); });
  st.End.Subscribe([&](TrackEntry& e) { log.push_back("end " + e.animationName()); });
  st.EventFired.Subscribe([&](TrackEntry&, const EventKey& k) { log.push_back("event " + k.name); });

  auto shoot = st.SetAnimation(0, "shoot", false);
  ASSERT_TRUE(shoot);
  // Queued after shoot's duration (0.3); then idle loops.
  auto idle = st.AddAnimation(0, "idle", true, 0);
  EXPECT_FLOAT_EQ(idle->delay, 0.3f);
  EXPECT_EQ(st.GetCurrent(0), shoot.get());
  st.Update(0.1f);
  st.Apply(sk);
  EXPECT_FLOAT_EQ(shoot->trackTime, 0.1f);
  EXPECT_FALSE(shoot->IsComplete());
  EXPECT_EQ(sk.FindSlot("weapon")->attachmentName, "gun");
  st.Update(0.15f);
  st.Apply(sk);
  EXPECT_EQ(sk.FindSlot("weapon")->attachmentName, "");  // the key at 0.2 cleared it
  st.Update(0.1f);  // 0.35: shoot completes, idle starts 0.05 in
  EXPECT_TRUE(shoot->IsComplete());
  EXPECT_TRUE(shoot->ended());
  EXPECT_EQ(st.GetCurrent(0), idle.get());
  EXPECT_NEAR(idle->trackTime, 0.05f, 1e-5f);
  st.Apply(sk);
  EXPECT_NEAR(sk.FindBone("body")->rotation, 1.0f, 1e-3f);  // 0.05 of the way to 10 at 0.5
  EXPECT_EQ(log, (std::vector<std::string>{"start shoot", "complete shoot", "end shoot", "start idle"}));
  // A looping entry completes at every loop end.
  log.clear();
  st.Update(1.0f);
  st.Update(1.0f);
  EXPECT_EQ(log, (std::vector<std::string>{"complete idle", "complete idle"}));
  EXPECT_FALSE(idle->ended());

  // Queued with a delay after a looping entry: the end of its current loop, plus the delay.
  log.clear();
  auto run = st.AddAnimation(0, "run", true, -0.25f);  // idle is 2.05 in: loop ends at 3
  EXPECT_NEAR(run->delay, 3 - 0.25f, 1e-5f);
  st.Update(0.69f);  // 2.74: not yet
  EXPECT_EQ(st.GetCurrent(0), idle.get());
  st.Update(0.02f);  // 2.76: run starts 0.01 in
  EXPECT_EQ(st.GetCurrent(0), run.get());
  st.Update(0.25f);  // run passes its event at 0.25
  EXPECT_EQ(log, (std::vector<std::string>{"end idle", "start run", "event step"}));

  // SetAnimation replaces the current entry and drops the queue.
  log.clear();
  auto fade = st.AddAnimation(0, "fade", false, 0);
  auto shoot2 = st.SetAnimation(0, "shoot", false);
  EXPECT_TRUE(fade->ended());
  EXPECT_EQ(st.GetCurrent(0)->next(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"end run", "start shoot"}));
  // Unknown animations are refused.
  int errors = ctx.logger().Count(LogType::Error);
  EXPECT_EQ(st.SetAnimation(0, "fly", true), nullptr);
  EXPECT_EQ(st.AddAnimation(0, "fly", true, 0), nullptr);
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors + 2);
  EXPECT_EQ(st.GetCurrent(0), shoot2.get());
  // On an empty track a queued entry waits its delay.
  st.ClearTrack(0);
  auto late = st.AddAnimation(1, "idle", false, 0.5f);
  st.Update(0.4f);
  EXPECT_FALSE(late->IsComplete());
  EXPECT_FLOAT_EQ(late->trackTime, 0);
  st.Update(0.2f);
  EXPECT_NEAR(late->trackTime, 0.1f, 1e-5f);
}

// A state keeps the few animations it last found by name: whatever was looked up before (names
// of one length, a name inside another, unknown names, more names than it keeps), a name gives the
// data's animation of that name, or none.
TEST_F(SkeletonTest, AnimationsByNameAreTheDatasWhateverWasLookedUpBefore) {
  const char* kMany = R"({ "bones": [ { "name": "root" } ],
    "animations": { "a": { "duration": 0.1 }, "ab": { "duration": 0.2 }, "ba": { "duration": 0.3 },
                    "abc": { "duration": 0.4 }, "cab": { "duration": 0.5 }, "bca": { "duration": 0.6 },
                    "idle": { "duration": 0.7 }, "idle2": { "duration": 0.8 } } })";
  std::shared_ptr<SkeletonData> many = LoadClean("many.json", kMany);
  ASSERT_TRUE(many);
  ctx.Service<SkeletonDataLibrary>().Add("Many", many);
  SkeletonAnimation& fig = ctx.CreateNode("Many")->AddComponent<SkeletonAnimation>();
  ASSERT_TRUE(fig.SetSkeletonData(ctx, "Many"));
  const char* kNames[] = {"ab", "ba", "a", "abc", "cab", "bca", "idle", "idle2", "idl", "", "b", "ABC"};
  uint32_t seed = 11;
  for (int i = 0; i < 400; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const std::string name = kNames[(seed >> 8) % std::size(kNames)];
    const AnimationData* want = many->FindAnimation(name);
    ASSERT_EQ(fig.AnimationDuration(name), want ? want->duration : 0.0f) << name;
    std::shared_ptr<TrackEntry> e = (seed >> 4) % 2 ? fig.SetAnimation(0, name, true) : fig.AddAnimation(0, name, false, 0);
    ASSERT_EQ(e ? e->animation() : nullptr, want) << name << " at " << i;
    if (e) {
      ASSERT_EQ(e->animationName(), name);
    }
    if (i % 7 == 0) fig.state()->ClearTracks();
  }
}

// A looping entry's time within its animation is the remainder of its track time, to the bit,
// whichever loop it is in and however far the track has run: hand-picked edges (loop
// boundaries, signed zeros, negative and huge times, NaN) and a sweep of track times against
// durations of every scale.
TEST_F(SkeletonTest, LoopingTimeIsTheExactRemainderAtEveryTrackTime) {
  // The fixture's data is this test's own, so its idle animation takes every duration.
  AnimationState st(data);
  auto e = st.SetAnimation(0, "idle", true);
  ASSERT_TRUE(e);
  AnimationData& anim = *const_cast<AnimationData*>(e->animation());
  int mismatches = 0;
  auto check = [&](float t, float d) {
    anim.duration = d;
    e->trackTime = t;
    const float want = std::fmod(t, d), got = e->animationTime();
    if (std::isnan(want) ? !std::isnan(got) : std::memcmp(&got, &want, sizeof got) != 0) {
      if (++mismatches <= 5) ADD_FAILURE() << "at " << t << " of " << d << ": " << got << " for " << want;
    }
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (float d : {1.0f, 0.5f, 0.4f, 1.0f / 3, 0.0333f, 7.25f, 1e-20f, 3e7f, inf}) {
    for (float t : {0.0f, -0.0f, 1e-30f, 0.1f, std::nextafter(d, 0.0f), d, std::nextafter(d, inf), 1.5f * d,
                    std::nextafter(2 * d, 0.0f), 2 * d, 2.5f * d, 7.3f * d, 1e6f, 3e38f, -0.1f, -d,
                    -3.5f * d, inf, -inf, std::nanf("")})
      check(t, d);
  }
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int i = 0; i < 200000; ++i) {
    // Durations from a hundredth of a second to minutes, times up to far beyond 2^29 loops.
    const float d = std::ldexp(1.0f + static_cast<float>(next() >> 8) / 16777216.0f, static_cast<int>(next() % 14) - 7);
    const float t = std::ldexp(static_cast<float>(next() >> 8) / 16777216.0f, static_cast<int>(next() % 48) - 10);
    check(t, d);
    check(std::nextafter(std::round(t / d) * d, 0.0f), d);  // just below a loop boundary
    check(std::round(t / d) * d, d);
  }
  EXPECT_EQ(mismatches, 0);
  // Held at the end without looping.
  anim.duration = 0.5f;
  e->loop = false;
  e->trackTime = 1.2f;
  EXPECT_FLOAT_EQ(e->animationTime(), 0.5f);
}

TEST_F(SkeletonTest, ComponentUpdatesOnGameTimeWithBoneNodes) {
  ctx.device().SetScreenSize(800, 600);
  Node* n = ctx.CreateNode("Role");
  auto& fig = n->AddComponent<SkeletonAnimation>();
  ASSERT_TRUE(fig.SetSkeletonData(ctx, "Figure"));
  Node* aimNode = ctx.CreateNode("Aim", n);
  auto& aim = aimNode->AddComponent<SkeletonBoneNode>();
  aim.boneName = "aim";
  aim.mode = SkeletonBoneNode::Mode::Override;
  aim.BindTo(fig.instance());
  Node* bodyNode = ctx.CreateNode("BodyFollower", n);
  auto& body = bodyNode->AddComponent<SkeletonBoneNode>();
  body.boneName = "body";
  body.BindTo(fig.instance());
  // Bound override nodes start from the bone's setup rotation.
  EXPECT_NEAR(aimNode->localEulerAngles().z, 90, 1e-3f);

  int completes = 0;
  auto e = fig.SetAnimation(0, "run", false);
  e->Complete.Subscribe([&](TrackEntry&) { ++completes; });
  fig.AddAnimation(0, "idle", true, 0);
  aimNode->SetLocalEulerAngles({0, 0, 117});
  ctx.time().timeScale = 0.5f;  // game time: half of real time
  ctx.Step(0.5f);
  EXPECT_NEAR(e->trackTime, 0.25f, 1e-5f);
  EXPECT_NEAR(fig.skeleton()->FindBone("aim")->rotation, 117, 1e-3f);
  EXPECT_NEAR(bodyNode->localPosition().x, 0.5f, 1e-4f);  // halfway through the run's translate
  EXPECT_NEAR(bodyNode->localPosition().y, 1.0f, 1e-4f);
  ctx.Step(0.5f);
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(fig.state()->GetCurrent(0)->animationName(), "idle");
  // Colour, alpha and flip of the figure, as drawn.
  fig.SetColor({1, 1, 1, 1});
  fig.SetAlpha(0.5f);
  fig.SetFlipX(true);
  Node* camNode = ctx.CreateNode("Cam");
  camNode->SetPosition({0, 1, -10});
  auto& cam = camNode->AddComponent<Camera>();
  cam.clearFlags = CameraClearFlags::Nothing;
  const DrawList& f = ctx.Service<RenderSystem>().BuildFrame();
  auto cmds = f.CommandsOf(fig.handle());
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(f.vertices[f.indices[cmds[0]->firstIndex]].color, Color(1, 0, 0, 0.5f));  // red body at half alpha
  EXPECT_TRUE(fig.isVisible());
  // Hidden (component disabled) the tracks go on; an inactive node stops them.
  auto shoot = fig.SetAnimation(0, "shoot", false);
  fig.SetEnabled(false);
  ctx.Step(0.2f);  // 0.1 of game time
  EXPECT_NEAR(shoot->trackTime, 0.1f, 1e-5f);
  EXPECT_TRUE(ctx.Service<RenderSystem>().BuildFrame().CommandsOf(fig.handle()).empty());
  n->SetActive(false);
  ctx.Step(0.2f);
  EXPECT_NEAR(shoot->trackTime, 0.1f, 1e-5f);
  n->SetActive(true);
  fig.SetEnabled(true);
  // A figure without data is quiet.
  Node* empty = ctx.CreateNode("Empty");
  auto& none = empty->AddComponent<SkeletonAnimation>();
  EXPECT_EQ(none.state(), nullptr);
  EXPECT_EQ(none.SetAnimation(0, "idle", true), nullptr);
}

// A bone node bound to a figure that has been stepping the short way (a client that draws
// nothing) follows its bone from the next step on, and stops holding the figure back once gone.
TEST_F(SkeletonTest, BoneNodeBoundToACoastingFigureFollowsItsBoneFromTheNextStep) {
  Node* n = ctx.CreateNode("Role");
  auto& fig = n->AddComponent<SkeletonAnimation>();
  ASSERT_TRUE(fig.SetSkeletonData(ctx, "Figure"));
  fig.SetAnimation(0, "idle", true);
  for (int i = 0; i < 5; ++i) ctx.Step(0.05f);
  ASSERT_TRUE(fig.skeleton()->slotsPending()) << "the figure's poses wait for a reader";
  Node* aimNode = ctx.CreateNode("AimFollower", n);
  auto& aim = aimNode->AddComponent<SkeletonBoneNode>();
  aim.boneName = "aim";
  aim.BindTo(fig.instance());
  for (int i = 0; i < 3; ++i) {
    ctx.Step(0.1f);  // the body turns, and the aim bone with it
    const Bone* b = fig.skeleton()->FindBone("aim");
    EXPECT_EQ(aimNode->localPosition().x, b->worldX) << "step " << i;
    EXPECT_EQ(aimNode->localPosition().y, b->worldY) << "step " << i;
  }
  aimNode->SetActive(false);
  ctx.Step(0.1f);
  ctx.Step(0.1f);
  EXPECT_TRUE(fig.skeleton()->slotsPending()) << "without followers the poses wait again";
}

// Figures step in the order they were made; one destroyed at once from an earlier figure's
// handler in the same pass is not stepped (nor read), and the others go on.
TEST_F(SkeletonTest, FigureDestroyedDuringThePassIsSkippedAndTheOthersKeepTheirOrder) {
  std::vector<SkeletonAnimation*> figs;
  std::vector<int> stepped;
  for (int i = 0; i < 4; ++i) {
    auto& f = ctx.CreateNode("Fig" + std::to_string(i))->AddComponent<SkeletonAnimation>();
    ASSERT_TRUE(f.SetSkeletonData(ctx, "Figure"));
    f.SetAnimation(0, "idle", true);
    f.instance().UpdateComplete.Subscribe([&stepped, i](SkeletonInstance&) { stepped.push_back(i); });
    figs.push_back(&f);
  }
  Node* doomed = &figs[2]->node();
  figs[1]->instance().UpdateComplete.Subscribe([&](SkeletonInstance&) {
    if (doomed) ctx.DestroyImmediate(std::exchange(doomed, nullptr));
  });
  const size_t before = ctx.Service<SkeletonSystem>().count();
  ctx.Step(0.1f);
  EXPECT_EQ(stepped, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(ctx.Service<SkeletonSystem>().count(), before - 1) << "the hole is closed after the pass";
  stepped.clear();
  ctx.Step(0.1f);
  EXPECT_EQ(stepped, (std::vector<int>{0, 1, 3}));
  EXPECT_NEAR(figs[3]->state()->GetCurrent(0)->trackTime, 0.2f, 1e-5f);
}

// A client that draws nothing works a figure's bones out only when they are read; whatever it
// reads then is what a drawing client posed at once: every bone, after tracks, kept rotations and
// flips that change after the step, read at once or frames later, from a handler or a draw.
TEST_F(SkeletonTest, BonesPosedWhenReadMatchBonesPosedEveryFrame) {
  Context drawn(Quiet());
  drawn.Service<SkeletonDataLibrary>().Add("Figure", data);
  drawn.Service<RenderSystem>().SetAutoBuild(true);
  struct Side {
    Context& c;
    SkeletonAnimation* fig = nullptr;
    std::vector<float> seenInHandler;
  };
  Side lazy{ctx}, eager{drawn};
  for (Side* s : {&lazy, &eager}) {
    Context::Scope in(s->c);
    s->fig = &s->c.CreateNode("Role")->AddComponent<SkeletonAnimation>();
    ASSERT_TRUE(s->fig->SetSkeletonData(s->c, "Figure"));
    s->fig->SetAnimation(0, "run", true);
    s->fig->SetAnimation(1, "shoot", false);
  }
  auto bones = [](Side& s) {
    Context::Scope in(s.c);
    std::vector<float> v;
    for (const Bone& b : s.fig->skeleton()->bones())
      for (float x : {b.x, b.y, b.rotation, b.scaleX, b.a, b.b, b.c, b.d, b.worldX, b.worldY}) v.push_back(x);
    return v;
  };
  auto step = [](Side& s, int frame) {
    Context::Scope in(s.c);
    if (frame == 3) s.fig->SetBoneRotation("aim", 30);  // kept over the animation
    if (frame == 5) s.fig->SetFlipX(true);
    if (frame == 7) s.fig->instance().UpdateComplete.Subscribe([&s](SkeletonInstance& i) {
      s.seenInHandler.push_back(i.skeleton()->bones()[1].worldY);
    });
    s.c.Step(0.05f);
    if (frame == 4) s.fig->SetFlipX(false);  // after the pose: the next one shows it
  };
  Node* camNode = ctx.CreateNode("Cam");
  camNode->SetPosition({0, 1, -10});
  camNode->AddComponent<Camera>().clearFlags = CameraClearFlags::Nothing;
  for (int frame = 0; frame < 12; ++frame) {
    step(lazy, frame);
    step(eager, frame);
    EXPECT_FALSE(eager.fig->skeleton()->posePending());
    if (frame == 6) {
      // A draw reads the bones too.
      ASSERT_TRUE(lazy.fig->skeleton()->posePending());
      EXPECT_FALSE(ctx.Service<RenderSystem>().BuildFrame().CommandsOf(lazy.fig->handle()).empty());
      EXPECT_FALSE(lazy.fig->skeleton()->posePending());
    }
    if (frame % 3 == 2 || frame == 4) {
      EXPECT_EQ(bones(lazy), bones(eager)) << "frame " << frame;
    }
    // Slots read alike either way.
    EXPECT_EQ(lazy.fig->skeleton()->FindSlot("weapon")->attachmentName,
              eager.fig->skeleton()->FindSlot("weapon")->attachmentName);
  }
  EXPECT_EQ(lazy.seenInHandler, eager.seenInHandler);
  EXPECT_EQ(lazy.seenInHandler.size(), 5u);
}

// The slots of such a figure wait for their first read too, and what is read then is what posing
// every frame gave: over runs of unread frames, with poses that write every slot the unread one
// did and poses that do not (a key after 0, another animation, a track gone), two tracks on one
// slot, and code that sets an attachment, the skin or the setup pose between steps.
TEST_F(SkeletonTest, SlotsPosedWhenReadMatchSlotsPosedEveryFrame) {
  const char* kSlots = R"({ "bones": [ { "name": "root" } ],
    "slots": [ { "name": "body", "bone": "root", "attachment": "a" }, { "name": "hat", "bone": "root" },
               { "name": "glow", "bone": "root", "color": "#ffffff80" } ],
    "skins": {
      "default": { "body": { "a": { "width": 1 }, "b": { "width": 2 } }, "hat": { "cap": { "width": 3 }, "crown": { "width": 4 } } },
      "Gold": { "body": { "a": { "width": 5 } }, "hat": { "cap": { "width": 6 } } } },
    "animations": {
      "bob": { "duration": 1, "slots": { "glow": { "color": [[0, "#ff000000"], [1, "#ff0000ff"]] },
                                         "body": { "attachment": [[0, "a"], [0.5, "b"]] } } },
      "blink": { "duration": 0.6, "slots": { "hat": { "attachment": [[0.3, "cap"]] } } },
      "crown": { "duration": 0.4, "slots": { "hat": { "attachment": [[0, "crown"], [0.2, null]] },
                                             "glow": { "color": [[0, "#00ff00ff"]] } } } } })";
  std::shared_ptr<SkeletonData> slotsData = LoadClean("slots.json", kSlots);
  ASSERT_TRUE(slotsData);
  EXPECT_EQ(slotsData->FindAnimation("bob")->slotsWrittenFrom, 0.0f);
  EXPECT_FLOAT_EQ(slotsData->FindAnimation("blink")->slotsWrittenFrom, 0.3f);
  Context drawn(Quiet());
  Side lazy{ctx}, eager{drawn};
  MakeOnBoth(drawn, "Slots", slotsData, lazy, eager);
  if (HasFatalFailure()) return;
  auto slots = [](Side& s) {
    Context::Scope in(s.c);
    std::vector<std::tuple<std::string, const AttachmentData*, float, float, float, float>> v;
    for (const Slot& sl : s.fig->skeleton()->slots())
      v.emplace_back(sl.attachmentName, sl.attachment, sl.color.r, sl.color.g, sl.color.b, sl.color.a);
    return v;
  };
  auto step = [](Side& s, int frame) {
    Context::Scope in(s.c);
    SkeletonAnimation& f = *s.fig;
    if (frame == 0) f.SetAnimation(0, "bob", true);
    if (frame == 2) f.SetAnimation(1, "blink", true);
    if (frame == 8) f.SetAnimation(2, "crown", false);
    if (frame == 11) f.state()->ClearTrack(1);
    if (frame == 15) f.SetAnimation(0, "blink", true);
    s.c.Step(0.1f);
    if (frame == 5) f.SetAttachment("hat", "crown");
    if (frame == 9) f.SetSkin("Gold");
    if (frame == 13) f.skeleton()->SetSlotsToSetupPose();
  };
  int unread = 0;
  for (int frame = 0; frame < 24; ++frame) {
    step(lazy, frame);
    step(eager, frame);
    EXPECT_FALSE(eager.fig->skeleton()->slotsPending());
    if (lazy.fig->skeleton()->slotsPending()) ++unread;
    if (frame % 4 == 3 || frame == 5 || frame == 9 || frame == 13 || frame == 23) {
      EXPECT_EQ(slots(lazy), slots(eager)) << "frame " << frame;
    }
  }
  EXPECT_EQ(unread, 21);  // each step left its slots unposed, but for the three set by code after it
  // A pose with a track fewer does not write what the gone track wrote.
  for (Side* s : {&lazy, &eager}) {
    Context::Scope in(s->c);
    s->fig->state()->ClearTracks();
    s->fig->SetAnimation(0, "bob", true);
    s->fig->SetAnimation(1, "crown", false);
    s->fig->SetAttachment("hat", "cap");
    s->c.Step(0.1f);
    s->fig->state()->ClearTrack(1);
    s->c.Step(0.1f);
  }
  EXPECT_EQ(slots(lazy), slots(eager));
  EXPECT_EQ(lazy.fig->skeleton()->FindSlot("hat")->attachmentName, "crown");

  // The common case: a figure with one track, stepped several times unread, shows its last step.
  for (Side* s : {&lazy, &eager}) {
    Context::Scope in(s->c);
    s->fig = &s->c.CreateNode("Solo")->AddComponent<SkeletonAnimation>();
    ASSERT_TRUE(s->fig->SetSkeletonData(s->c, "Slots"));
    s->fig->SetAnimation(0, "bob", true);
  }
  for (int frame = 0; frame < 7; ++frame) {
    lazy.c.Step(0.1f);
    eager.c.Step(0.1f);
  }
  EXPECT_TRUE(lazy.fig->skeleton()->slotsPending());
  EXPECT_EQ(slots(lazy), slots(eager));
  EXPECT_EQ(lazy.fig->skeleton()->FindSlot("body")->attachmentName, "b");
}

// A pose that replaces an unread one of other animations drops it only when it writes again
// every slot that one wrote. Among animations that write no slot, the same slots, fewer or more of
// them, the colour where the other sets the attachment, keys that start late and an attachment
// timeline without keys, every clip over every other one, and a seeded walk of clip changes on one
// and two tracks with queued entries, cleared tracks, pins, set attachments, skins and reads now
// and then, must show every read what a figure posed every frame shows.
TEST_F(SkeletonTest, PoseOfOtherClipsDropsAnUnreadOneOnlyWhenItWritesItsSlotsAgain) {
  const char* kClips = R"({ "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 1 } ],
    "slots": [ { "name": "body", "bone": "root", "attachment": "a" }, { "name": "hat", "bone": "arm" },
               { "name": "glow", "bone": "root", "color": "#ffffff80" } ],
    "skins": {
      "default": { "body": { "a": { "width": 1 }, "b": { "width": 2 } }, "hat": { "cap": { "width": 3 }, "crown": { "width": 4 } } },
      "Gold": { "body": { "b": { "width": 5 } } } },
    "animations": {
      "still": { "duration": 0.5, "bones": { "arm": { "rotate": [[0, 0], [0.5, 30]] } } },
      "walk": { "duration": 0.4, "bones": { "root": { "translate": [[0, 0, 0], [0.4, 1, 0]] } } },
      "flash": { "duration": 0.3, "slots": { "glow": { "color": [[0, "#ff0000ff"], [0.3, "#ffffff00"]] } } },
      "pulse": { "duration": 0.6, "slots": { "glow": { "color": [[0, "#0000ffff"], [0.6, "#00ff0080"]] } } },
      "dress": { "duration": 0.5, "slots": { "body": { "attachment": [[0, "b"], [0.25, "a"]] },
                                             "glow": { "color": [[0, "#00ffffff"]] } } },
      "tint": { "duration": 0.5, "slots": { "body": { "color": [[0, "#ff00ffff"], [0.5, "#ffff00ff"]] } } },
      "doff": { "duration": 0.7, "slots": { "hat": { "attachment": [[0.35, "crown"]] },
                                            "glow": { "color": [[0, "#80808080"]] } } },
      "crown": { "duration": 0.4, "slots": { "hat": { "attachment": [[0, "crown"], [0.2, null]] } } },
      "blank": { "duration": 0.4, "slots": { "hat": { "attachment": [] } } },
      "shade": { "duration": 0.5, "slots": { "body": { "color": [[0, "#00ff00ff"]] }, "glow": { "color": [[0, "#ff00ff80"]] } } } } })";
  std::shared_ptr<SkeletonData> clipsData = LoadClean("clips.json", kClips);
  ASSERT_TRUE(clipsData);
  Context drawn(Quiet());
  Side lazy{ctx}, eager{drawn};
  MakeOnBoth(drawn, "Clips", clipsData, lazy, eager);
  if (HasFatalFailure()) return;
  auto pose = [](Side& s) {
    Context::Scope in(s.c);
    std::vector<std::tuple<std::string, const AttachmentData*, uint32_t, uint32_t, uint32_t, uint32_t>> v;
    auto bits = [](float f) {
      uint32_t u;
      std::memcpy(&u, &f, sizeof u);
      return u;
    };
    for (const Slot& sl : s.fig->skeleton()->slots())
      v.emplace_back(sl.attachmentName, sl.attachment, bits(sl.color.r), bits(sl.color.g), bits(sl.color.b), bits(sl.color.a));
    for (const Bone& b : s.fig->skeleton()->bones())
      v.emplace_back("", nullptr, bits(b.a), bits(b.d), bits(b.worldX), bits(b.worldY));
    return v;
  };
  const char* kNames[] = {"still", "walk", "flash", "pulse", "dress", "tint", "doff", "crown", "blank", "shade"};
  // Every clip over every other's unread pose, from the setup slots, at times before and after
  // their late keys.
  int pairs = 0;
  for (const char* from : kNames)
    for (const char* to : kNames)
      for (float at : {0.1f, 0.38f}) {
        for (Side* s : {&lazy, &eager}) {
          Context::Scope in(s->c);
          SkeletonAnimation& f = *s->fig;
          f.state()->ClearTracks();
          f.skeleton()->SetSlotsToSetupPose();
          f.SetAnimation(0, from, true)->trackTime = at;
          s->c.Step(0.01f);
          f.SetAnimation(0, to, true)->trackTime = at;
          s->c.Step(0.01f);
        }
        ++pairs;
        ASSERT_EQ(pose(lazy), pose(eager)) << to << " over " << from << " at " << at;
      }
  EXPECT_EQ(pairs, 200);
  uint32_t seed = 3;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int reads = 0, unreadChanges = 0;
  for (int frame = 0; frame < 600; ++frame) {
    // Each side takes the same calls: drawn from the generator once, then played on both.
    const uint32_t what = next(24), clip = next(std::size(kNames)), other = next(std::size(kNames)), when = next(7);
    const bool read = next(3) == 0;
    const bool changes = what < 11;
    for (Side* s : {&lazy, &eager}) {
      Context::Scope in(s->c);
      SkeletonAnimation& f = *s->fig;
      switch (what) {
        case 0: case 1: case 2: case 3: case 4: case 5: f.SetAnimation(0, kNames[clip], clip % 2 == 0); break;
        case 6: if (when < 2) f.SetAnimation(1, kNames[clip], true); break;
        case 7: f.state()->ClearTrack(1); break;
        case 8:
          f.SetAnimation(0, kNames[clip], false);
          f.AddAnimation(0, kNames[other], true, 0);
          break;
        case 9: if (when < 2) f.AddAnimation(1, kNames[clip], false, 0.05f * static_cast<float>(when)); break;
        case 10: f.SetAnimation(0, kNames[clip], true)->trackTime = 0.1f * static_cast<float>(when); break;
        case 11: if (when == 0) f.SetAttachment("hat", "cap"); break;
        case 12: if (when < 2) f.SetSkin(when == 0 ? "Gold" : ""); break;
        case 13: if (when < 3) f.instance().PinAttachment("body", when == 0 ? "b" : when == 1 ? "" : "a"); break;
        case 14: f.instance().UnpinAttachment("body"); break;
        default: break;
      }
      s->c.Step(0.05f + 0.01f * static_cast<float>(when));
    }
    ASSERT_FALSE(eager.fig->skeleton()->slotsPending());
    if (changes && !read && lazy.fig->skeleton()->slotsPending()) ++unreadChanges;
    if (read || frame == 599) {
      ++reads;
      ASSERT_EQ(pose(lazy), pose(eager)) << "frame " << frame << " after " << what << " " << kNames[clip];
    }
  }
  EXPECT_GT(reads, 150);
  EXPECT_GT(unreadChanges, 150) << "clips change over unread poses";
}

// A pinned slot shows its pin over every pose, and a figure read after unread steps shows what
// one posed every frame shows: over keys that set the slot, pins set, changed, unknown to the
// skin and cleared, a skin change, and reads between a pin change and the next pose.
TEST_F(SkeletonTest, PinnedSlotsPosedWhenReadMatchPinnedSlotsPosedEveryFrame) {
  const char* kHand = R"({ "bones": [ { "name": "root" } ],
    "slots": [ { "name": "hand", "bone": "root", "attachment": "gun" }, { "name": "hat", "bone": "root" } ],
    "skins": {
      "default": { "hand": { "gun": { "width": 1 }, "sword": { "width": 2 } }, "hat": { "cap": { "width": 3 } } },
      "Gold": { "hand": { "sword": { "width": 5 } } } },
    "animations": {
      "swing": { "duration": 0.9, "slots": { "hand": { "attachment": [[0, "sword"], [0.3, "gun"], [0.6, null]] },
                                             "hat": { "attachment": [[0, "cap"]] } } },
      "late": { "duration": 1, "slots": { "hand": { "attachment": [[0.5, "sword"]] } } } } })";
  std::shared_ptr<SkeletonData> handData = LoadClean("hand.json", kHand);
  ASSERT_TRUE(handData);
  Context drawn(Quiet());
  Side lazy{ctx}, eager{drawn};
  MakeOnBoth(drawn, "Hand", handData, lazy, eager);
  if (HasFatalFailure()) return;
  for (Side* s : {&lazy, &eager}) {
    Context::Scope in(s->c);
    s->fig->SetAnimation(0, "swing", true);
  }
  auto slots = [](Side& s) {
    Context::Scope in(s.c);
    std::vector<std::pair<std::string, const AttachmentData*>> v;
    for (const Slot& sl : s.fig->skeleton()->slots()) v.emplace_back(sl.attachmentName, sl.attachment);
    return v;
  };
  auto step = [](Side& s, int frame) {
    Context::Scope in(s.c);
    SkeletonInstance& i = s.fig->instance();
    if (frame == 1) i.PinAttachment("hand", "gun");
    if (frame == 4) i.PinAttachment("hand", "sword");
    if (frame == 6) i.PinAttachment("hat", "");
    if (frame == 9) i.PinAttachment("hand", "none");  // the skin lacks it: the slot shows the keys
    if (frame == 12) i.UnpinAttachment("hand");
    if (frame == 14) s.fig->SetAnimation(0, "late", true);
    if (frame == 16) i.PinAttachment("hand", "");
    if (frame == 19) s.fig->SetSkin("Gold");
    if (frame == 21) i.UnpinAttachment("hat");
    if (frame == 22) i.PinAttachment("hand", "sword");
    s.c.Step(0.1f);
  };
  const int errors = ctx.logger().Count(LogType::Error);
  int unread = 0;
  for (int frame = 0; frame < 26; ++frame) {
    step(lazy, frame);
    step(eager, frame);
    EXPECT_FALSE(eager.fig->skeleton()->slotsPending());
    if (lazy.fig->skeleton()->slotsPending()) ++unread;
    if (frame % 5 == 4 || frame == 10 || frame == 17 || frame == 25) {
      EXPECT_EQ(slots(lazy), slots(eager)) << "frame " << frame;
    }
  }
  EXPECT_EQ(unread, 26);
  EXPECT_EQ(lazy.fig->skeleton()->FindSlot("hand")->attachmentName, "sword");
  EXPECT_EQ(lazy.fig->skeleton()->FindSlot("hat")->attachmentName, "") << "unpinned, and no key since";
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors + 1) << "the unknown pin is told once";

  // A key on the pinned slot is overridden at once; a new pin waits for the next pose, and an
  // unread pose keeps the pin it was posed with.
  for (Side* s : {&lazy, &eager}) {
    Context::Scope in(s->c);
    s->fig->SetAnimation(0, "swing", true);
    s->fig->instance().PinAttachment("hand", "gun");
    s->c.Step(0.1f);
    EXPECT_EQ(s->fig->skeleton()->FindSlot("hand")->attachmentName, "gun");  // the key says sword
    s->c.Step(0.1f);
    s->fig->instance().PinAttachment("hand", "sword");
    EXPECT_EQ(s->fig->skeleton()->FindSlot("hand")->attachmentName, "gun");
    s->c.Step(0.1f);
    s->fig->instance().UnpinAttachment("hand");
    s->c.Step(0.35f);
  }
  EXPECT_EQ(slots(lazy), slots(eager));
  EXPECT_EQ(lazy.fig->skeleton()->FindSlot("hand")->attachmentName, "") << "unpinned: the key shows again";
}

// A figure that draws nothing takes a short way through most steps (one track raising nothing);
// it must raise the same starts, completes, ends and events in the same frames as one posed every
// frame, with the same track times to the bit and the same bones and slots when read: over loops
// whose ends fall anywhere in a frame, a one-shot with a loop queued behind it, entries reused
// for animations of other lengths, time scales of the figure, the state and the entry (stopped
// and backwards too), and a track time set by code. A looping entry completes in the frame its
// time passes a whole loop, once per loop passed.
TEST_F(SkeletonTest, FigureThatDrawsNothingStepsAsOnePosedEveryFrame) {
  const char* kSpin = R"({ "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 1 } ],
    "slots": [ { "name": "arm", "bone": "arm", "attachment": "a" } ],
    "skins": { "default": { "arm": { "a": { "width": 1 } } } },
    "animations": {
      "spin": { "duration": 0.1, "bones": { "arm": { "rotate": [[0, 0], [0.1, 90]] } },
                "slots": { "arm": { "color": [[0, "#ff0000ff"], [0.1, "#0000ffff"]] } } },
      "sway": { "duration": 1.3, "bones": { "root": { "translate": [[0, 0, 0], [1.3, 2, 1]] } } },
      "jab": { "duration": 0.25, "bones": { "arm": { "scale": [[0, 1, 1], [0.25, 2, 1]] } } },
      "tick": { "duration": 0.35, "events": [[0.1, "tick"]] } } })";
  std::shared_ptr<SkeletonData> spinData = LoadClean("spin.json", kSpin);
  ASSERT_TRUE(spinData);
  Context drawn(Quiet());
  Side lazy{ctx}, eager{drawn};
  MakeOnBoth(drawn, "Spin", spinData, lazy, eager);
  if (HasFatalFailure()) return;
  std::vector<std::string> logs[2];
  Side* sides[2] = {&lazy, &eager};
  for (int i = 0; i < 2; ++i) {
    AnimationState& st = *sides[i]->fig->state();
    std::vector<std::string>& log = logs[i];
    st.Start.Subscribe([&log](TrackEntry& e) { log.push_back("start " + e.animationName()); });
    st.Complete.Subscribe([&log](TrackEntry& e) { log.push_back("complete " + e.animationName()); });
    st.End.Subscribe([&log](TrackEntry& e) { log.push_back("end " + e.animationName()); });
    st.EventFired.Subscribe([&log](TrackEntry&, const EventKey& k) { log.push_back("event " + k.name); });
  }
  auto pose = [](Side& s) {
    Context::Scope in(s.c);
    std::vector<float> v;
    for (const Bone& b : s.fig->skeleton()->bones())
      for (float x : {b.x, b.y, b.rotation, b.scaleX, b.a, b.b, b.c, b.d, b.worldX, b.worldY}) v.push_back(x);
    for (const Slot& sl : s.fig->skeleton()->slots())
      for (float x : {sl.color.r, sl.color.g, sl.color.b, sl.color.a}) v.push_back(x);
    return v;
  };
  auto script = [](Side& s, int frame) {
    Context::Scope in(s.c);
    SkeletonAnimation& f = *s.fig;
    AnimationState& st = *f.state();
    switch (frame) {
      case 0: f.SetAnimation(0, "spin", true); break;
      case 90: f.SetAnimation(0, "sway", true); break;
      case 150: f.SetAnimation(0, "tick", true); break;  // sway ends in its first loop
      case 200: f.SetAnimation(0, "spin", true); break;  // takes the ended sway's entry, 0.1 long now
      case 300: f.timeScale = 1.7f; break;
      case 340: st.timeScale = 0.35f; break;
      case 380: st.GetCurrent(0)->timeScale = 0; break;
      case 400: st.GetCurrent(0)->timeScale = -1; break;
      case 430: st.GetCurrent(0)->timeScale = 2.5f; break;
      case 460: st.GetCurrent(0)->trackTime = 0.0999999f; break;
      case 470:
        f.SetAnimation(0, "jab", false);
        f.AddAnimation(0, "spin", true, 0);
        break;
      case 520: f.SetAnimation(0, "tick", true); break;
      case 560: f.SetAnimation(0, "spin", true); break;
      case 600: f.SetBoneRotation("arm", 12); break;
      case 610: f.SetFlipX(true); break;
      default: break;
    }
  };
  uint32_t seed = 7;
  int completesSeen = 0, readsAtFrame = 0, unread = 0;
  for (int frame = 0; frame < 700; ++frame) {
    seed = seed * 1664525u + 1013904223u;
    // Frames of uneven length, some landing on a loop's end or a hair either side of it.
    float dt = 1.0f / 60 + static_cast<float>(seed >> 20) * 1e-6f;
    if (frame % 37 == 5) dt = 0.1f;
    if (frame % 53 == 9) dt = std::nextafter(0.05f, 0.0f);
    const TrackEntry* before = lazy.fig->state()->GetCurrent(0);
    const float prev = before ? before->trackTime : 0;
    const bool loop = before && before->loop;
    const size_t logged = logs[0].size();
    for (Side* s : sides) {
      script(*s, frame);
      s->c.Step(dt);
    }
    ASSERT_EQ(logs[0], logs[1]) << "frame " << frame;
    const TrackEntry* le = lazy.fig->state()->GetCurrent(0);
    const TrackEntry* ee = eager.fig->state()->GetCurrent(0);
    ASSERT_TRUE(le && ee);
    ASSERT_EQ(le->animationName(), ee->animationName()) << "frame " << frame;
    ASSERT_EQ(le->trackTime, ee->trackTime) << "frame " << frame;
    if (lazy.fig->skeleton()->slotsPending()) ++unread;
    if (le == before && loop && frame % 10 != 0) {
      // The count of whole loops passed, from the times read: each is one complete.
      const float dur = le->duration();
      const int want = std::max(0, static_cast<int>(std::floor(le->trackTime / dur) - std::floor(prev / dur)));
      int got = 0;
      for (size_t i = logged; i < logs[0].size(); ++i) got += logs[0][i] == "complete " + le->animationName();
      EXPECT_EQ(got, want) << "frame " << frame << ": " << prev << " to " << le->trackTime;
      completesSeen += got;
    }
    if (frame % 23 == 22 || frame == 601 || frame == 611) {
      ++readsAtFrame;
      EXPECT_EQ(pose(lazy), pose(eager)) << "frame " << frame;
    }
  }
  EXPECT_GT(completesSeen, 60);
  EXPECT_GT(readsAtFrame, 25);
  EXPECT_GT(unread, 600) << "the short way is taken";
  EXPECT_NE(std::find(logs[0].begin(), logs[0].end(), "event tick"), logs[0].end());
  EXPECT_NE(std::find(logs[0].begin(), logs[0].end(), "end jab"), logs[0].end());
}

// The short way's second step on (an entry it stepped before, unchanged but for its public
// fields) must give what the first one gives: over track times set by code to -0, far ahead, far
// back, below 0 and back (and, on a one-shot, NaN, infinity and its very end), the loop flag
// turned off and on again past a loop's end, entries reused at once for the same and for other
// animations, a queued entry behind a coasting one, animations whose slot keys start late, that
// key no slot, that last no time, a one-shot coasting on past its end, and bone rotations, flips,
// set attachments, reads between steps, and another state's tracks deferred over the figure's
// unread pose.
TEST_F(SkeletonTest, FigureCoastingOnItsLastSpanStepsAsOnePosedEveryFrame) {
  const char* kWave = R"({ "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 1 } ],
    "slots": [ { "name": "arm", "bone": "arm", "attachment": "a" }, { "name": "hat", "bone": "root" } ],
    "skins": { "default": { "arm": { "a": { "width": 1 }, "b": { "width": 2 } }, "hat": { "cap": { "width": 3 } } } },
    "animations": {
      "wave": { "duration": 0.3, "bones": { "arm": { "rotate": [[0, 0], [0.3, 80]] } },
                "slots": { "arm": { "attachment": [[0, "b"], [0.15, "a"]] } } },
      "late": { "duration": 0.4, "bones": { "arm": { "rotate": [[0, 10], [0.4, 50]] } },
                "slots": { "hat": { "attachment": [[0.2, "cap"]] } } },
      "sway": { "duration": 0.7, "bones": { "root": { "translate": [[0, 0, 0], [0.7, 3, 1]] } },
                "slots": { "hat": { "color": [[0, "#ff000080"], [0.7, "#00ff00ff"]] } } },
      "still": { "duration": 0 },
      "lift": { "duration": 0.5, "bones": { "root": { "translate": [[0, 0, 2], [0.5, 0, 4]] } } },
      "once": { "duration": 0.2, "bones": { "arm": { "scale": [[0, 1, 1], [0.2, 3, 2]] } },
                "slots": { "hat": { "attachment": [[0, "cap"]] } } } } })";
  std::shared_ptr<SkeletonData> waveData = LoadClean("wave.json", kWave);
  ASSERT_TRUE(waveData);
  EXPECT_EQ(waveData->FindAnimation("sway")->slotsWrittenFrom, -std::numeric_limits<float>::infinity());
  Context drawn(Quiet());
  Side lazy{ctx}, eager{drawn};
  MakeOnBoth(drawn, "Wave", waveData, lazy, eager);
  if (HasFatalFailure()) return;
  std::vector<std::string> logs[2];
  Side* sides[2] = {&lazy, &eager};
  for (int i = 0; i < 2; ++i) {
    AnimationState& st = *sides[i]->fig->state();
    std::vector<std::string>& log = logs[i];
    st.Start.Subscribe([&log](TrackEntry& e) { log.push_back("start " + e.animationName()); });
    st.Complete.Subscribe([&log](TrackEntry& e) { log.push_back("complete " + e.animationName()); });
    st.End.Subscribe([&log](TrackEntry& e) { log.push_back("end " + e.animationName()); });
  }
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  auto pose = [&bits](Side& s) {
    Context::Scope in(s.c);
    std::vector<uint32_t> v;
    for (const Bone& b : s.fig->skeleton()->bones())
      for (float x : {b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.a, b.b, b.c, b.d, b.worldX, b.worldY}) v.push_back(bits(x));
    for (const Slot& sl : s.fig->skeleton()->slots()) {
      for (float x : {sl.color.r, sl.color.g, sl.color.b, sl.color.a}) v.push_back(bits(x));
      v.push_back(static_cast<uint32_t>(std::hash<std::string>{}(sl.attachmentName)));
    }
    return v;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Act {
    int frame;
    enum Kind { Set, SetOnce, Queue, Time, Loop, Scale, Rotate, Unrotate, Flip, Attach, Foreign } kind;
    const char* name;
    float value;
  };
  const Act acts[] = {
      // Back over a loop's end, to a time the step brings into the span it left: that completes.
      {0, Act::Set, "wave", 0},         {18, Act::Time, nullptr, 0.297f}, {20, Act::Time, nullptr, -0.0f},
      {36, Act::Loop, nullptr, 0},
      {41, Act::Loop, nullptr, 1},      {44, Act::Time, nullptr, 1e7f},   {47, Act::Time, nullptr, 0.1f},
      {50, Act::Time, nullptr, -0.3f},  {60, Act::Set, "wave", 0},        {61, Act::Set, "wave", 0},
      {62, Act::Rotate, nullptr, 7},    {70, Act::Flip, nullptr, 1},      {80, Act::Set, "late", 0},
      {95, Act::Time, nullptr, 0.1f},   {100, Act::Set, "sway", 0},       {110, Act::Scale, nullptr, -1},
      {140, Act::Time, nullptr, -2e6f}, {143, Act::Time, nullptr, 0.2f},  {150, Act::Scale, nullptr, 1},
      {160, Act::Queue, "wave", 0},     {175, Act::Unrotate, nullptr, 0}, {180, Act::SetOnce, "once", 0},
      {185, Act::Time, nullptr, kNaN},  {188, Act::Time, nullptr, 0.05f}, {192, Act::Attach, "", 0},
      {194, Act::Time, nullptr, -0.05f},
      // Lands on the end to the bit (with the frame of 0.05 below): that step completes.
      {196, Act::Time, nullptr, 0.15f},
      {230, Act::Time, nullptr, kInf},  {240, Act::SetOnce, "still", 0},  {250, Act::Set, "still", 0},
      {260, Act::SetOnce, "once", 0},   {262, Act::Loop, nullptr, 1},     {275, Act::Loop, nullptr, 0},
      {280, Act::Flip, nullptr, 0},     {290, Act::Set, "wave", 0},       {291, Act::Scale, nullptr, 0},
      {300, Act::Scale, nullptr, 2.5f},
      // The same animation and a second track: the next step must not take the kept one alone.
      {310, Act::Foreign, nullptr, 0},
  };
  // Reads work out the pose and so take the next steps the long way: besides these, figures are
  // read only where no act follows soon.
  const int readsAt[] = {39, 42, 71, 97, 191, 194, 199, 311, 329};
  AnimationState foreign(waveData);
  foreign.SetAnimation(0, "wave", true);
  foreign.SetAnimation(1, "lift", true);
  foreign.Update(0.05f);
  auto script = [&acts, &foreign](Side& s, int frame) {
    Context::Scope in(s.c);
    SkeletonAnimation& f = *s.fig;
    AnimationState& st = *f.state();
    for (const Act& a : acts) {
      if (a.frame != frame) continue;
      TrackEntry* e = st.GetCurrent(0);
      switch (a.kind) {
        case Act::Set: f.SetAnimation(0, a.name, true); break;
        case Act::SetOnce: f.SetAnimation(0, a.name, false); break;
        case Act::Queue: f.AddAnimation(0, a.name, true, 0.05f); break;
        case Act::Time: e->trackTime = a.value; break;
        case Act::Loop: e->loop = a.value != 0; break;
        case Act::Scale: e->timeScale = a.value; break;
        case Act::Rotate: f.SetBoneRotation("arm", a.value); break;
        case Act::Unrotate: f.ClearBoneRotation("arm"); break;
        case Act::Flip: f.SetFlipX(a.value != 0); break;
        case Act::Attach: f.SetAttachment("hat", a.name); break;
        case Act::Foreign: foreign.DeferSlotsAndBones(*f.skeleton()); break;
      }
    }
  };
  auto quietAhead = [&acts](int frame) {
    return std::none_of(std::begin(acts), std::end(acts), [frame](const Act& a) { return a.frame > frame && a.frame <= frame + 4; });
  };
  uint32_t seed = 11;
  int unread = 0;
  for (int frame = 0; frame < 330; ++frame) {
    seed = seed * 1664525u + 1013904223u;
    const float dt = frame == 196 ? 0.05f : 1.0f / 60 + static_cast<float>(seed >> 21) * 2e-6f;
    for (Side* s : sides) {
      script(*s, frame);
      s->c.Step(dt);
    }
    ASSERT_EQ(logs[0], logs[1]) << "frame " << frame;
    const TrackEntry* le = lazy.fig->state()->GetCurrent(0);
    const TrackEntry* ee = eager.fig->state()->GetCurrent(0);
    ASSERT_TRUE(le && ee);
    ASSERT_EQ(le->animationName(), ee->animationName()) << "frame " << frame;
    ASSERT_EQ(bits(le->trackTime), bits(ee->trackTime)) << "frame " << frame;
    ASSERT_EQ(bits(le->animationTime()), bits(ee->animationTime())) << "frame " << frame;
    if (lazy.fig->skeleton()->slotsPending()) ++unread;
    if (std::find(std::begin(readsAt), std::end(readsAt), frame) != std::end(readsAt) ||
        (seed % 13 == 0 && quietAhead(frame))) {
      EXPECT_EQ(pose(lazy), pose(eager)) << "frame " << frame;
    }
  }
  EXPECT_GT(unread, 250) << "the short way is taken";
  EXPECT_NE(std::find(logs[0].begin(), logs[0].end(), "complete once"), logs[0].end());
  EXPECT_NE(std::find(logs[0].begin(), logs[0].end(), "start wave"), logs[0].end());
}

// A figure nobody hears complete keeps the short way over its loop's ends and its one-shot's end:
// each step gives the track time and the bones a step the long way gives, for loops long and short
// against the step, steps landing on an end to the bit, steps passing several loops, an entry
// queued past a few loops or past the end, and a handler of completes subscribed on the way (it
// hears every one after). As a one-shot then, it completes no more: the ends it passed marked it
// complete.
TEST_F(SkeletonTest, FigureCoastsOverTheEndsOfItsAnimationAsOneSteppedTheLongWay) {
  struct Case {
    const char* duration;
    const char* half;  // where its slot changes attachment
    float dt;
    int bigEvery;  // every so many steps one of `big` instead (0: none)
    float big;
    float queueAt;  // a delay from the start for an entry queued behind it (0: none)
    bool loops = true;  // else a one-shot till kLoops
  };
  const Case cases[] = {
      {"1", "0.5", 1.0f / 60, 0, 0, 0},
      {"0.3", "0.15", 1.0f / 60, 0, 0, 0},
      {"0.1", "0.05", 1.0f / 30, 0, 0, 0},
      {"0.25", "0.125", 1.0f / 16, 0, 0, 0},  // exact: lands on every loop's end
      {"0.3", "0.15", 1.0f / 60, 7, 0.95f, 0},  // three loops at once now and then
      {"0.05", "0.025", 0.01f, 5, 0.049999f, 0},  // a hair short of a whole loop
      {"3", "1.5", 0.1f, 0, 0, 0},
      {"0.3", "0.15", 1.0f / 60, 0, 0, 1.05f},
      {"0.25", "0.125", 1.0f / 16, 0, 0, 0.75f},  // starts on a loop's end, to the bit
      {"0.5", "0.25", 1.0f / 60, 0, 0, 0, false},
      {"0.25", "0.125", 1.0f / 16, 0, 0, 0, false},  // reaches its end to the bit
      {"0.3", "0.15", 1.0f / 60, 0, 0, 0.6f, false},
  };
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  auto boneBits = [&bits](Skeleton& sk) {
    std::vector<uint32_t> v;
    for (const Bone& b : sk.bones())
      for (float x : {b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.a, b.b, b.c, b.d, b.worldX, b.worldY}) v.push_back(bits(x));
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loops ? "loop" : "one-shot") + " of " + c.duration + ", step " + std::to_string(c.dt) +
                 ", queued at " + std::to_string(c.queueAt));
    const std::string d = c.duration;
    const std::string json = R"({ "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 1 } ],
      "slots": [ { "name": "arm", "bone": "arm", "attachment": "a" } ],
      "skins": { "default": { "arm": { "a": { "width": 1 }, "b": { "width": 2 } } } },
      "animations": {
        "loop": { "duration": )" + d + R"(, "bones": { "arm": { "rotate": [[0, 0], [)" + d + R"(, 80]],
                  "translate": [[0, 0, 0], [)" + d + R"(, 1, 2]] } },
                  "slots": { "arm": { "attachment": [[0, "a"], [)" + c.half + R"(, "b"]] } } },
        "next": { "duration": 0.5, "bones": { "root": { "translate": [[0, 0, 0], [0.5, 2, 1]] } } } } })";
    std::shared_ptr<SkeletonData> loopData = LoadClean("loop.json", json.c_str());
    ASSERT_TRUE(loopData);
    ASSERT_EQ(loopData->FindAnimation("loop")->slotsWrittenFrom, 0.0f);
    // The one stepped the short way when it can (a figure of a client that draws nothing), and the
    // one posed in full every step.
    SkeletonInstance lazy, eager;
    SkeletonInstance* figs[2] = {&lazy, &eager};
    std::vector<std::string> logs[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(figs[i]->Initialize(loopData));
      AnimationState& st = *figs[i]->state();
      std::vector<std::string>& log = logs[i];
      st.Start.Subscribe([&log](TrackEntry& e) { log.push_back("start " + e.animationName()); });
      st.End.Subscribe([&log](TrackEntry& e) { log.push_back("end " + e.animationName()); });
      ASSERT_TRUE(st.SetAnimation(0, "loop", c.loops));
      if (c.queueAt > 0) {
        ASSERT_TRUE(st.AddAnimation(0, "next", true, c.queueAt));
      }
    }
    // Unheard till kOneShot; then a one-shot, heard, till kLoops; looping again, its handler gone
    // (the first complete takes the long way, dropping it), till kHeard; heard from there on.
    constexpr int kSteps = 240, kOneShot = 70, kLoops = 90, kHeard = 150;
    int shortSteps = 0, completesHeard = 0;
    bool leftTheShortWay = false;
    Connection heard[2];
    for (int step = 0; step < kSteps; ++step) {
      const float dt = c.bigEvery && step % c.bigEvery == c.bigEvery - 1 ? c.big : c.dt;
      const TrackEntry* before = lazy.state()->GetCurrent(0);
      const float prev = before ? before->trackTime : 0;
      for (int i = 0; i < 2; ++i) {
        AnimationState& st = *figs[i]->state();
        if (step == kOneShot || step == kHeard)
          heard[i] = st.Complete.Subscribe([&log = logs[i]](TrackEntry& e) { log.push_back("complete " + e.animationName()); });
        if (step == kOneShot || step == kLoops) st.GetCurrent(0)->loop = step == kLoops;
        if (step == kLoops) heard[i].Disconnect();
      }
      // Reading the slots takes the next step the long way, which asks the entry whether it has
      // completed.
      if (step == kOneShot) {
        EXPECT_EQ(PoseBits(*lazy.skeleton()), PoseBits(*eager.skeleton()));
      }
      const size_t logged = logs[0].size();
      const bool wasShort = lazy.Update(dt, true);
      eager.Update(dt, false);
      ASSERT_EQ(logs[0], logs[1]) << "step " << step;
      const TrackEntry* le = lazy.state()->GetCurrent(0);
      const TrackEntry* ee = eager.state()->GetCurrent(0);
      ASSERT_TRUE(le && ee);
      ASSERT_EQ(le->animationName(), ee->animationName()) << "step " << step;
      ASSERT_EQ(bits(le->trackTime), bits(ee->trackTime)) << "step " << step;
      // Reading the bones leaves the slots waiting: the short way goes on.
      ASSERT_EQ(boneBits(*lazy.skeleton()), boneBits(*eager.skeleton())) << "step " << step;
      const int got = static_cast<int>(logs[0].size() - logged);
      if (step >= kHeard && le == before) {
        const float dur = le->duration();
        EXPECT_EQ(got, static_cast<int>(std::floor(le->trackTime / dur) - std::floor(prev / dur))) << "step " << step;
        completesHeard += got;
      } else if (step >= kOneShot && step < kHeard && le == before) {
        EXPECT_EQ(got, 0) << "step " << step;
      }
      if (step > 1 && step < kOneShot && le->animationName() == "loop") {
        shortSteps += wasShort;
        leftTheShortWay |= !wasShort && shortSteps > 0;
      }
    }
    EXPECT_GT(completesHeard, 0);
    EXPECT_GT(shortSteps, 0);
    EXPECT_FALSE(leftTheShortWay) << "the short way is left at an end";
    EXPECT_EQ(PoseBits(*lazy.skeleton()), PoseBits(*eager.skeleton()));
    if (c.queueAt > 0) {
      EXPECT_NE(std::find(logs[0].begin(), logs[0].end(), "start next"), logs[0].end());
    }
  }
}

// A track step with an entry queued behind the current one raises nothing while the track time
// stays below the queued entry's delay: the figure that draws nothing takes it the short way and
// must start the queued entry on the very step the drawn one does, whatever the delay (from the
// end, from the start, landing on a step to the bit, NaN, or set by code while it waits).
TEST_F(SkeletonTest, FigureWithAQueuedEntryStartsItOnTheStepAPosedOneDoes) {
  const char* kQueue = R"({ "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 1 } ],
    "slots": [ { "name": "arm", "bone": "arm", "attachment": "a" } ],
    "skins": { "default": { "arm": { "a": { "width": 1 } } } },
    "animations": {
      "once": { "duration": 0.4, "bones": { "arm": { "rotate": [[0, 0], [0.4, 60]] } },
                "slots": { "arm": { "color": [[0, "#ff0000ff"], [0.4, "#00ff00ff"]] } } },
      "loop": { "duration": 0.3, "bones": { "root": { "translate": [[0, 0, 0], [0.3, 2, 1]] } },
                "slots": { "arm": { "color": [[0, "#0000ffff"]] } } } } })";
  std::shared_ptr<SkeletonData> queueData = LoadClean("queue.json", kQueue);
  ASSERT_TRUE(queueData);
  constexpr float kDt = 1.0f / 64;  // exact in float: track times are sums of it
  enum class Delay { FromEnd, FromStart, OnAStep, JustAfterAStep, NaN, SetWhileWaiting };
  struct Case {
    const char* name;
    const char* first;
    bool firstLoops;
    Delay delay;
  };
  const Case cases[] = {
      {"one-shot, from its end", "once", false, Delay::FromEnd},
      {"one-shot, from its start", "once", false, Delay::FromStart},
      {"one-shot, on a step", "once", false, Delay::OnAStep},
      {"one-shot, just after a step", "once", false, Delay::JustAfterAStep},
      {"one-shot, NaN", "once", false, Delay::NaN},
      {"one-shot, set while waiting", "once", false, Delay::SetWhileWaiting},
      {"loop, from its loop's end", "loop", true, Delay::FromEnd},
      {"loop, on a step", "loop", true, Delay::OnAStep},
  };
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context lazyCtx(Quiet()), drawn(Quiet());
    Side lazy{lazyCtx}, eager{drawn};
    MakeOnBoth(drawn, "Queue", queueData, lazy, eager);
    if (HasFatalFailure()) return;
    std::vector<std::string> logs[2];
    Side* sides[2] = {&lazy, &eager};
    std::shared_ptr<TrackEntry> queued[2];
    for (int i = 0; i < 2; ++i) {
      Context::Scope in(sides[i]->c);
      AnimationState& st = *sides[i]->fig->state();
      std::vector<std::string>& log = logs[i];
      st.Start.Subscribe([&log](TrackEntry& e) { log.push_back("start " + e.animationName()); });
      st.Complete.Subscribe([&log](TrackEntry& e) { log.push_back("complete " + e.animationName()); });
      st.End.Subscribe([&log](TrackEntry& e) { log.push_back("end " + e.animationName()); });
      sides[i]->fig->SetAnimation(0, c.first, c.firstLoops);
    }
    int startedAt = -1;
    for (int frame = 0; frame < 60; ++frame) {
      for (int i = 0; i < 2; ++i) {
        Side& s = *sides[i];
        Context::Scope in(s.c);
        TrackEntry* e = s.fig->state()->GetCurrent(0);
        const char* next = c.firstLoops ? "once" : "loop";
        if (frame == 3) {
          switch (c.delay) {
            case Delay::FromEnd: queued[i] = s.fig->AddAnimation(0, next, true, 0); break;
            case Delay::FromStart: queued[i] = s.fig->AddAnimation(0, next, true, 0.1f); break;
            // Ten steps on: the track time then equals the delay to the bit, or lies a hair below.
            case Delay::OnAStep: queued[i] = s.fig->AddAnimation(0, next, true, e->trackTime + 10 * kDt); break;
            case Delay::JustAfterAStep:
              queued[i] = s.fig->AddAnimation(0, next, true, std::nextafter(e->trackTime + 10 * kDt, 1.0f));
              break;
            case Delay::NaN:
            case Delay::SetWhileWaiting: queued[i] = s.fig->AddAnimation(0, next, true, 5); break;
          }
          ASSERT_TRUE(queued[i]);
        }
        if (frame == 8 && c.delay == Delay::NaN) queued[i]->delay = std::numeric_limits<float>::quiet_NaN();
        if (frame == 8 && c.delay == Delay::SetWhileWaiting) queued[i]->delay = e->trackTime + 2 * kDt;
        s.c.Step(kDt);
      }
      ASSERT_EQ(logs[0], logs[1]) << "frame " << frame;
      const TrackEntry* le = lazy.fig->state()->GetCurrent(0);
      const TrackEntry* ee = eager.fig->state()->GetCurrent(0);
      ASSERT_TRUE(le && ee);
      ASSERT_EQ(le->animationName(), ee->animationName()) << "frame " << frame;
      ASSERT_EQ(bits(le->trackTime), bits(ee->trackTime)) << "frame " << frame;
      if (startedAt < 0 && frame > 3 && le == queued[0].get()) startedAt = frame;
      if (frame % 7 == 6) {
        Context::Scope in(lazy.c);
        std::vector<uint32_t> v[2];
        for (int i = 0; i < 2; ++i) {
          for (const Bone& b : sides[i]->fig->skeleton()->bones())
            for (float x : {b.x, b.y, b.rotation, b.worldX, b.worldY}) v[i].push_back(bits(x));
          for (const Slot& sl : sides[i]->fig->skeleton()->slots())
            for (float x : {sl.color.r, sl.color.g, sl.color.b, sl.color.a}) v[i].push_back(bits(x));
        }
        EXPECT_EQ(v[0], v[1]) << "frame " << frame;
      }
    }
    EXPECT_GT(startedAt, 3) << "the queued entry starts";
    if (c.delay == Delay::OnAStep) {
      EXPECT_EQ(startedAt, 12) << "on the step that reaches its delay";
    }
    if (c.delay == Delay::JustAfterAStep) {
      EXPECT_EQ(startedAt, 13);
    }
  }
}

// A rotation set over the pose standing now (as an aimer does between steps) need not work out a
// pose nobody has read: whatever reads the bones afterwards sees what setting the rotation on the
// bones worked out at once gave (its world transform as posed, until something works it out again),
// over coasting and full steps, several sets on one pose, poses replaced unread, kept rotations,
// flips, the setup pose, a pose applied over it, -0 and NaN.
TEST_F(SkeletonTest, RotationSetOverAnUnreadPoseReadsAsOneSetOnTheBonesAtOnce) {
  struct Fig {
    SkeletonAnimation* f;
    bool lazy;
  };
  Fig figs[2];
  for (int i = 0; i < 2; ++i) {
    figs[i].f = &ctx.CreateNode("Fig" + std::to_string(i))->AddComponent<SkeletonAnimation>();
    ASSERT_TRUE(figs[i].f->SetSkeletonData(ctx, "Figure"));
    figs[i].f->SetAnimation(0, "run", true);
    figs[i].lazy = i == 0;
  }
  auto bones = [](SkeletonAnimation& f) {
    std::vector<uint32_t> v;
    for (const Bone& b : f.skeleton()->bones())
      for (float x : {b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.a, b.b, b.c, b.d, b.worldX, b.worldY}) {
        uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        v.push_back(u);
      }
    return v;
  };
  const float odd[] = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f, 45.5f};
  uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int reads = 0, setsOverPending = 0, coasts = 0;
  for (int frame = 0; frame < 500; ++frame) {
    const uint32_t what = next() % 16;
    const int bone = static_cast<int>(next() % 3);
    const uint32_t sets = next() % 4;
    std::vector<std::pair<int, float>> values;
    for (uint32_t k = 0; k < sets; ++k)
      values.emplace_back(static_cast<int>(next() % 3), next() % 9 == 0 ? odd[next() % 4] : static_cast<float>(next() % 3600) * 0.1f);
    setsOverPending += sets > 0 && figs[0].f->skeleton()->posePending();
    for (Fig& g : figs) {
      Skeleton& sk = *g.f->skeleton();
      for (const auto& [b, deg] : values) {
        if (g.lazy)
          sk.SetPosedRotation(b, deg);
        else
          sk.bones()[b].rotation = deg;
      }
      switch (what) {
        case 0: g.f->instance().SetBoneRotation(bone, 20.0f + static_cast<float>(frame)); break;
        case 1: g.f->instance().ClearBoneRotation(bone); break;
        case 2: g.f->SetFlipX(!g.f->flipX()); break;
        case 3: sk.UpdateWorldTransform(); break;
        case 4: sk.SetBonesToSetupPose(); break;
        case 5: g.f->state()->Apply(sk); break;
        case 6: g.f->SetAnimation(0, "shoot", false); break;
        case 7: g.f->SetAnimation(0, frame % 2 ? "idle" : "run", true); break;
        default: break;
      }
    }
    if (next() % 3 == 0) {
      ++reads;
      ASSERT_EQ(bones(*figs[0].f), bones(*figs[1].f)) << "frame " << frame << " before the step";
    }
    ctx.Step(1.0f / 60);
    coasts += figs[0].f->skeleton()->posePending();
    if (frame % 5 == 0) {
      ++reads;
      ASSERT_EQ(bones(*figs[0].f), bones(*figs[1].f)) << "frame " << frame;
    }
  }
  EXPECT_GT(reads, 150);
  EXPECT_GT(setsOverPending, 100) << "most sets land on a pose nobody read";
  EXPECT_GT(coasts, 200);
}

TEST_F(SkeletonTest, SkeletonGraphicInACanvas) {
  Json tree = Json::parse(R"({ "name": "Hud", "components": [ { "type": "Canvas" } ],
      "children": [ { "name": "Fig", "components": [
        { "type": "RectTransform", "sizeDelta": [100, 100] },
        { "type": "SkeletonGraphic", "skeletonData": "Figure", "initialSkin": "Blue",
          "animation": "idle", "loop": true, "unitsPerSkeletonUnit": 50 } ] } ] })");
  LoadScope ls(ctx, "hud.json");
  Node* root = ctx.InstantiateTree(tree, ls, nullptr);
  ASSERT_TRUE(root);
  EXPECT_EQ(ls.errorCount(), 0);
  auto* g = root->Find("Fig")->GetComponent<SkeletonGraphic>();
  ASSERT_TRUE(g && g->state());
  EXPECT_EQ(g->skeleton()->skinName(), "Blue");
  EXPECT_EQ(g->state()->GetCurrent(0)->animationName(), "idle");
  ctx.device().SetScreenSize(800, 600);
  const DrawList& f = ctx.Service<RenderSystem>().BuildFrame();
  auto cmds = f.CommandsOf(g->handle());
  ASSERT_FALSE(cmds.empty());
  // The body: 1 by 2 skeleton units, 50 canvas units each, its centre 50 above the figure's origin.
  Rect b = f.BoundsOf(*cmds[0]);
  EXPECT_NEAR(b.width, 50, 1e-2f);
  EXPECT_NEAR(b.height, 100, 1e-2f);
  EXPECT_NEAR(b.center().y, 300 + 50, 1e-2f);
  EXPECT_EQ(f.vertices[f.indices[cmds[0]->firstIndex]].color, Color::blue());
}

// A figure in the world draws each slot with the picture of what the slot shows now: after the
// slot changes attachment, after the sprite library learns a sprite, and after the figure takes
// other data; outlines keep their turn and size (a region turned a quarter, a circle).
TEST_F(SkeletonTest, SlotsDrawThePictureOfWhatTheyShowNow) {
  const char* pics = R"({ "bones": [ { "name": "root" } ],
    "slots": [ { "name": "body", "bone": "root", "attachment": "a" }, { "name": "ring", "bone": "root", "attachment": "o" } ],
    "skins": { "default": {
      "body": { "a": { "sprite": "pic", "width": 2, "height": 1, "rotation": 90 }, "b": { "sprite": "later" } },
      "ring": { "o": { "type": "circle", "radius": 0.5, "x": 1 } } } } })";
  LoadScope ls(ctx, "pics.json");
  ctx.Service<SkeletonDataLibrary>().Add("Pics", SkeletonData::FromJson(Json::parse(pics), ls));
  std::string other = pics;
  other.replace(other.find("\"pic\""), 5, "\"later\"");
  ctx.Service<SkeletonDataLibrary>().Add("Other", SkeletonData::FromJson(Json::parse(other), ls));
  ASSERT_EQ(ls.errorCount(), 0);
  auto picture = [this](const char* id) {
    SpriteInfo si;
    si.id = id;
    si.rect = Rect(0, 0, 1, 1);
    si.pixels = std::make_shared<std::vector<uint8_t>>(4, 255);
    ctx.Service<SpriteLibrary>().Add(si);
  };
  picture("pic");
  ctx.device().SetScreenSize(1280, 720);
  Node* camNode = ctx.CreateNode("Cam");
  camNode->SetPosition({0, 0, -10});
  camNode->AddComponent<Camera>().clearFlags = CameraClearFlags::Nothing;
  auto& fig = ctx.CreateNode("Fig")->AddComponent<SkeletonAnimation>();
  ASSERT_TRUE(fig.SetSkeletonData(ctx, "Pics"));
  auto frame = [&] {
    const DrawList& f = ctx.Service<RenderSystem>().BuildFrame();
    return std::pair(&f, f.CommandsOf(fig.handle()));
  };
  auto [f, cmds] = frame();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0]->texture, "pic");
  // 72 pixels a unit: the region 2 by 1 turned upright, the circle of radius 0.5 a unit to the right.
  Rect body = f->BoundsOf(*cmds[0]), ring = f->BoundsOf(*cmds[1]);
  EXPECT_NEAR(body.width, 72, 1e-2f);
  EXPECT_NEAR(body.height, 144, 1e-2f);
  EXPECT_NEAR(ring.width, 72, 1e-2f);
  EXPECT_NEAR(ring.center().x, 640 + 72, 1e-2f);
  EXPECT_NEAR(ring.center().y, 360, 1e-2f);

  ASSERT_TRUE(fig.SetAttachment("body", "b"));
  std::tie(f, cmds) = frame();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0]->texture, "");  // no such picture yet: flat colour
  picture("later");
  std::tie(f, cmds) = frame();
  EXPECT_EQ(cmds[0]->texture, "later");
  ASSERT_TRUE(fig.SetAttachment("body", "a"));
  std::tie(f, cmds) = frame();
  EXPECT_EQ(cmds[0]->texture, "pic");
  ASSERT_TRUE(fig.SetSkeletonData(ctx, "Other"));
  std::tie(f, cmds) = frame();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0]->texture, "later");
}

}  // namespace
}  // namespace engine
