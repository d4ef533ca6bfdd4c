// The figures' walk: which figures step each frame and in what order, against a plain walk that
// asks every figure's node whether it is active when it comes to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "tests/support/quiet.h"

namespace engine {
namespace {

const char* kWalker = R"({
  "name": "Walker",
  "bones": [ { "name": "root" }, { "name": "body", "parent": "root", "y": 1 },
             { "name": "aim", "parent": "body", "x": 0.5, "rotation": 90 } ],
  "slots": [ { "name": "body", "bone": "body", "attachment": "body" }, { "name": "weapon", "bone": "aim" } ],
  "skins": { "default": { "body": { "body": { "width": 1, "height": 2 } },
                          "weapon": { "gun": { "width": 0.5, "height": 0.1 } } } },
  "animations": {
    "idle": { "duration": 0.3, "bones": { "body": { "rotate": [[0, 0], [0.15, 10], [0.3, 0]] } } },
    "run":  { "duration": 0.2, "bones": { "body": { "translate": [[0, 0, 0], [0.2, 1, 0]] } },
              "events": [[0.1, "step"]] },
    "shoot": { "duration": 0.25, "bones": { "aim": { "rotate": [[0, 0], [0.25, 350]] } },
               "slots": { "weapon": { "attachment": [[0, "gun"], [0.2, null]] } } }
  }
})";
const char* kAnimations[] = {"idle", "run", "shoot"};

// The same figure whose "shoot" writes its slots only from a time past its start.
const char* kLateSlots = R"({
  "name": "Walker",
  "bones": [ { "name": "root" }, { "name": "body", "parent": "root", "y": 1 },
             { "name": "aim", "parent": "body", "x": 0.5, "rotation": 90 } ],
  "slots": [ { "name": "body", "bone": "body", "attachment": "body" }, { "name": "weapon", "bone": "aim" } ],
  "skins": { "default": { "body": { "body": { "width": 1, "height": 2 } },
                          "weapon": { "gun": { "width": 0.5, "height": 0.1 } } } },
  "animations": {
    "idle": { "duration": 0.3, "bones": { "body": { "rotate": [[0, 0], [0.15, 10], [0.3, 0]] } } },
    "run":  { "duration": 0.2, "bones": { "body": { "translate": [[0, 0, 0], [0.2, 1, 0]] } },
              "events": [[0.1, "step"]] },
    "shoot": { "duration": 0.25, "bones": { "aim": { "rotate": [[0, 0], [0.25, 350]] } },
               "slots": { "weapon": { "attachment": [[0.05, "gun"], [0.2, null]],
                                      "color": [[0, [1, 1, 1, 1]], [0.25, [1, 0, 0, 0.5]]] } } }
  }
})";

// Turns its node off again, now and then, as the node is turned on (before a figure beside it
// hears of it, or after).
class Flicker : public Component {
 public:
  uint32_t (*next)(void*) = nullptr;
  void* side = nullptr;
  std::vector<std::string>* log = nullptr;
  void OnEnable() override {
    if (next(side) % 3 != 0) return;
    log->push_back("flicker " + node().name());
    node().SetActive(false);
  }
};

// One client's figures, world and UI, on leaves under a few parents that scripts turn on and off,
// move the figures between, destroy and add to. The system's side holds components; the plain
// side holds bare figures beside nodes of the same tree and walks them itself.
struct Side {
  explicit Side(bool plain) : plain(plain), c(testsupport::Quiet("t")), scope(c) {}
  bool plain;
  Context c;
  Context::Scope scope;
  std::shared_ptr<SkeletonData> data;
  Node* hud = nullptr;  // the canvas, never turned off
  std::vector<Node*> worldParents, uiParents;
  struct Fig {
    Node* node = nullptr;
    bool ui = false;
    SkeletonHost* host = nullptr;                // the system's side
    std::unique_ptr<SkeletonInstance> instance;  // the plain side
    float scale = 1;                             // the plain side's clock scale, applied by its walk
    SkeletonInstance* inst() const { return host ? &host->instance() : instance.get(); }
  };
  std::vector<Fig> figs;  // in the order they were made; a destroyed one keeps its place, empty
  uint32_t seed = 12345;
  std::vector<std::string> log;  // what the scripts did, in order, from within the walk
  // What a script does besides the acts below, when it draws none of them (for figure i).
  std::function<void(size_t)> more;
  // The plain walk poses every figure at each step, as a client that draws does.
  bool posesAtOnce = false;
  // The coming frame's step, for scripts that aim at the time it gives.
  float nextDt = 0;

  uint32_t Next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
  bool alive(size_t i) const { return figs[i].node != nullptr; }

  void Build(const std::shared_ptr<SkeletonData>& d) {
    data = d;
    c.Service<SkeletonDataLibrary>().Add("Walker", d);
    c.componentTypes().Register("Flicker", [this] {
      auto f = std::make_unique<Flicker>();
      f->next = [](void* s) { return static_cast<Side*>(s)->Next(); };
      f->side = this;
      f->log = &log;
      return std::unique_ptr<Component>(std::move(f));
    });
    hud = c.CreateNode("Hud");
    if (!plain) hud->AddComponent<Canvas>();
    for (int i = 0; i < 3; ++i) worldParents.push_back(c.CreateNode("W" + std::to_string(i)));
    for (int i = 0; i < 2; ++i) {
      Node* u = c.CreateNode("U" + std::to_string(i), hud);
      if (!plain) u->AddComponent<RectTransform>();
      uiParents.push_back(u);
    }
    for (int i = 0; i < 14; ++i) Make(i % 4 == 3);
  }

  // A figure on a new active leaf (it joins the walk at its end at once), then moved under a parent.
  void Make(bool ui) {
    Fig f;
    f.ui = ui;
    const std::string name = "F" + std::to_string(figs.size());
    const std::string& anim = kAnimations[Next() % 3];
    const bool loop = Next() % 4 != 0;
    const uint32_t how = Next() % 3;
    // Some nodes are turned on only once they hold the figure, which joins the walk then; some
    // come from data, the figure woken as the tree is.
    const bool flicker = how == 1 || (how == 2 && ui);
    const bool tree = how == 2 && !ui;
    if (tree) {
      Json t = {{"name", name}, {"components", Json::array({{{"type", "Flicker"}}})}};
      if (!plain) t["components"].push_back({{"type", "SkeletonAnimation"}, {"skeletonData", "Walker"}});
      LoadScope ls(c, "walker_tree.json");
      f.node = c.InstantiateTree(t, ls, nullptr);
      EXPECT_EQ(ls.errorCount(), 0);
      if (!plain) f.host = f.node->GetComponent<SkeletonAnimation>();
    } else {
      f.node = c.CreateNode(name, ui ? hud : nullptr);
    }
    if (flicker) {
      f.node->SetActive(false);
      auto& fl = f.node->AddComponent<Flicker>();
      fl.next = [](void* s) { return static_cast<Side*>(s)->Next(); };
      fl.side = this;
      fl.log = &log;
    }
    if (plain) {
      f.instance = std::make_unique<SkeletonInstance>();
      f.instance->Initialize(data);
      f.instance->state()->Apply(*f.instance->skeleton());
      f.instance->skeleton()->UpdateWorldTransform();
    } else if (!tree) {
      if (ui) f.node->AddComponent<RectTransform>();
      SkeletonHost* h = ui ? static_cast<SkeletonHost*>(&f.node->AddComponent<SkeletonGraphic>())
                           : static_cast<SkeletonHost*>(&f.node->AddComponent<SkeletonAnimation>());
      EXPECT_TRUE(h->SetSkeletonData(c, "Walker"));
      f.host = h;
    }
    if (flicker) f.node->SetActive(true);
    f.inst()->state()->SetAnimation(0, anim, loop);
    const size_t i = figs.size();
    // Some figures act from their completions, which come from inside the walk.
    if (Next() % 2 == 0)
      f.inst()->state()->Complete.Subscribe([this, i](TrackEntry& e) {
        log.push_back("complete " + std::to_string(i) + " " + e.animationName());
        if (Next() % 3 != 0) Act(i);
      });
    figs.push_back(std::move(f));
    Reparent(i);
  }

  void Reparent(size_t i) {
    const std::vector<Node*>& pool = figs[i].ui ? uiParents : worldParents;
    const uint32_t k = Next() % (pool.size() + 1);
    // A world figure may become a root; a UI one stays under the canvas.
    Node* to = k < pool.size() ? pool[k] : figs[i].ui ? hud : nullptr;
    figs[i].node->SetParent(to);
  }

  size_t Pick() {
    size_t i = Next() % figs.size();
    for (size_t n = 0; n < figs.size() && !alive(i); ++n) i = (i + 1) % figs.size();
    return i;
  }

  // One thing a script does, from the walk (`self` is the figure whose event it is) or between frames.
  void Act(size_t self) {
    const uint32_t what = Next() % 9;
    const size_t i = Pick();
    log.push_back("act " + std::to_string(what) + " on " + std::to_string(i));
    if (!alive(i)) return;
    switch (what) {
      case 0:
      case 1: figs[i].node->SetActive(!figs[i].node->activeSelf()); break;
      case 2: {
        std::vector<Node*>& pool = Next() % 2 ? worldParents : uiParents;
        Node* p = pool[Next() % pool.size()];
        p->SetActive(!p->activeSelf());
        break;
      }
      case 3: Reparent(i); break;
      case 4:
        // Not the figure whose handler this is: it is still inside its own step.
        if (i == self) break;
        c.DestroyImmediate(figs[i].node);
        figs[i].node = nullptr;
        figs[i].host = nullptr;
        figs[i].instance.reset();
        break;
      case 5:
        if (figs.size() < 40) Make(Next() % 3 == 0);
        break;
      case 6: {
        if (!figs[i].inst()->valid()) break;
        // A queued entry, counted from the end of the one playing or from its start.
        const float delay = (static_cast<float>(Next() % 100) - 30) * 0.01f;
        figs[i].inst()->state()->AddAnimation(0, kAnimations[Next() % 3], Next() % 2 == 0, delay);
        break;
      }
      case 7:
        if (figs[i].inst()->valid()) figs[i].inst()->state()->SetAnimation(0, kAnimations[Next() % 3], Next() % 2 == 0);
        break;
      default:
        if (more) more(i);
        break;
    }
  }

  void Frame(float dt) {
    c.Step(dt);
    if (!plain) return;
    // The plain walk: every figure made so far (those made by the walk too), in order, stepped
    // when its node is active as the walk comes to it.
    const float step = c.time().deltaTime;
    for (size_t i = 0; i < figs.size(); ++i)
      if (alive(i) && figs[i].node->activeInHierarchy()) figs[i].instance->Update(step * figs[i].scale, !posesAtOnce);
  }
};

void Bits(std::vector<uint32_t>& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  out.push_back(u);
}

// Everything a reader could see of a figure: its tracks (entries, times, flags, what is queued)
// and, when asked, its pose; reading the pose works it out, on both sides alike.
std::vector<uint32_t> Seen(SkeletonInstance& in, bool pose) {
  std::vector<uint32_t> v;
  if (!in.valid()) return {0xdeadu};
  AnimationState& st = *in.state();
  v.push_back(static_cast<uint32_t>(st.trackCount()));
  for (int t = 0; t < st.trackCount(); ++t) {
    const TrackEntry* e = st.GetCurrent(t);
    if (!e) continue;
    v.push_back(static_cast<uint32_t>(std::hash<std::string>{}(e->animationName())));
    Bits(v, e->trackTime);
    v.push_back(e->loop);
    v.push_back(e->ended());
    for (const TrackEntry* q = e->next(); q; q = q->next()) {
      v.push_back(static_cast<uint32_t>(std::hash<std::string>{}(q->animationName())));
      Bits(v, q->delay);
      Bits(v, q->trackTime);
    }
  }
  if (pose) {
    for (const Bone& b : in.skeleton()->bones())
      for (float x : {b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.a, b.b, b.c, b.d, b.worldX, b.worldY}) Bits(v, x);
    for (const Slot& s : in.skeleton()->slots()) v.push_back(static_cast<uint32_t>(std::hash<std::string>{}(s.attachmentName)));
  }
  return v;
}

// A seeded run of frames in which scripts, between frames and from inside the walk, turn figures'
// nodes and their parents off and on, move figures under inactive parents and back, destroy
// figures (ahead of the walk and behind it), make new ones and queue and set entries: the system's
// walk steps the same figures in the same order as the plain one, frame by frame, to the bit.
TEST(SkeletonWalkTest, StepsTheFiguresAPlainWalkOfEveryNodeSteps) {
  Side sys(false), plain(true);
  std::shared_ptr<SkeletonData> data;
  {
    LoadScope ls(sys.c, "walker.json");
    data = SkeletonData::FromJson(Json::parse(kWalker), ls);
    ASSERT_EQ(ls.errorCount(), 0);
  }
  for (Side* s : {&sys, &plain}) {
    Context::Scope in(s->c);
    s->Build(data);
    // One figure acts from every step of its own.
    s->figs[1].inst()->UpdateComplete.Subscribe([s](SkeletonInstance&) {
      s->log.push_back("step 1");
      if (s->Next() % 4 == 0) s->Act(1);
    });
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  int inactiveSteps = 0, destroyed = 0, queued = 0;
  size_t logged = 0;
  uint32_t dtSeed = 99;
  for (int frame = 0; frame < 600; ++frame) {
    dtSeed = dtSeed * 1664525u + 1013904223u;
    const float dt = 1.0f / 60 + static_cast<float>(dtSeed >> 22) * 1e-5f;
    for (Side* s : {&sys, &plain}) {
      Context::Scope in(s->c);
      for (int k = 0; k < 2; ++k) s->Act(SIZE_MAX);
      s->Frame(dt);
    }
    ASSERT_EQ(sys.log, plain.log) << "frame " << frame;
    logged += sys.log.size();
    sys.log.clear();
    plain.log.clear();
    ASSERT_EQ(sys.figs.size(), plain.figs.size()) << "frame " << frame;
    size_t alive = 0;
    const bool pose = frame % 7 == 3;
    for (size_t i = 0; i < sys.figs.size(); ++i) {
      ASSERT_EQ(sys.alive(i), plain.alive(i)) << "frame " << frame << " figure " << i;
      if (!sys.alive(i)) continue;
      ++alive;
      ASSERT_EQ(sys.figs[i].node->activeInHierarchy(), plain.figs[i].node->activeInHierarchy());
      Context::Scope in(sys.c);
      std::vector<uint32_t> a = Seen(*sys.figs[i].inst(), pose);
      Context::Scope in2(plain.c);
      ASSERT_EQ(a, Seen(*plain.figs[i].inst(), pose)) << "frame " << frame << " figure " << i;
      if (!sys.figs[i].node->activeInHierarchy()) ++inactiveSteps;
      if (const TrackEntry* e = sys.figs[i].inst()->state()->GetCurrent(0); e && e->next()) ++queued;
    }
    destroyed = static_cast<int>(sys.figs.size() - alive);
    ASSERT_EQ(sys.c.Service<SkeletonSystem>().count(), alive) << "frame " << frame;
  }
  // The run went through what it is for.
  EXPECT_GT(inactiveSteps, 500);
  EXPECT_GT(destroyed, 5);
  EXPECT_GT(queued, 100);
  EXPECT_GT(sys.figs.size(), 25u);
  EXPECT_GT(logged, 1000u);
}

// The same walk where scripts also set a figure's clock scale, keep bone rotations over its
// animation (-0 and NaN among them, and a bone the figure lacks) and clear them, give it its data
// again (its tracks gone) or none for a while: a figure's state and skeleton are held in place
// and its flags beside the scale, and the system's walk must still step each figure as the
// plain one does, which scales the frame itself and poses every figure at once.
TEST(SkeletonWalkTest, FiguresGivenScalesRotationsAndDataAgainStepAsThePlainWalkSteps) {
  Side sys(false), plain(true);
  plain.posesAtOnce = true;
  std::shared_ptr<SkeletonData> data;
  {
    LoadScope ls(sys.c, "walker.json");
    data = SkeletonData::FromJson(Json::parse(kWalker), ls);
    ASSERT_EQ(ls.errorCount(), 0);
  }
  int scaled = 0, rotated = 0, cleared = 0, again = 0, none = 0;
  for (Side* s : {&sys, &plain}) {
    Context::Scope in(s->c);
    s->Build(data);
    const bool counts = s == &sys;
    s->more = [s, counts, &scaled, &rotated, &cleared, &again, &none](size_t i) {
      Side::Fig& f = s->figs[i];
      SkeletonInstance& in = *f.inst();
      constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
      static constexpr float kScales[] = {1, 0.5f, 2.5f, 0, -0.0f, -1, 1.0000001f};
      static constexpr float kDegrees[] = {12, -0.0f, 0, 270, kNaN};
      switch (s->Next() % 7) {
        case 0: {
          const float k = kScales[s->Next() % 7];
          if (f.host)
            f.host->timeScale = k;
          else
            f.scale = k;
          scaled += counts;
          break;
        }
        case 1:
        case 2: {
          const int bone = static_cast<int>(s->Next() % 4);  // 3: the figure has no such bone
          in.SetBoneRotation(bone, kDegrees[s->Next() % 5]);
          rotated += counts;
          break;
        }
        case 3:
        case 4:
          in.ClearBoneRotation(static_cast<int>(s->Next() % 4));
          cleared += counts;
          break;
        case 5:
          if (f.host) {
            EXPECT_TRUE(f.host->SetSkeletonData(s->c, "Walker"));
          } else {
            in.Initialize(s->data);
            in.state()->Apply(*in.skeleton());
            in.skeleton()->UpdateWorldTransform();
          }
          again += counts;
          break;
        default:
          in.Initialize(nullptr);
          none += counts;
          break;
      }
    };
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  int stepsWithoutData = 0, posesRead = 0;
  uint32_t dtSeed = 5;
  for (int frame = 0; frame < 400; ++frame) {
    dtSeed = dtSeed * 1664525u + 1013904223u;
    const float dt = 1.0f / 60 + static_cast<float>(dtSeed >> 22) * 1e-5f;
    for (Side* s : {&sys, &plain}) {
      Context::Scope in(s->c);
      s->Act(SIZE_MAX);
      for (int k = 0; k < 2; ++k)
        if (const size_t i = s->Pick(); s->alive(i)) s->more(i);
      s->Frame(dt);
    }
    ASSERT_EQ(sys.log, plain.log) << "frame " << frame;
    sys.log.clear();
    plain.log.clear();
    ASSERT_EQ(sys.figs.size(), plain.figs.size()) << "frame " << frame;
    // Reading a pose works it out and so takes the next steps the long way: read now and then.
    const bool pose = frame % 5 == 2;
    for (size_t i = 0; i < sys.figs.size(); ++i) {
      ASSERT_EQ(sys.alive(i), plain.alive(i)) << "frame " << frame << " figure " << i;
      if (!sys.alive(i)) continue;
      Context::Scope in(sys.c);
      std::vector<uint32_t> a = Seen(*sys.figs[i].inst(), pose && (i + frame) % 3 == 0);
      Context::Scope in2(plain.c);
      ASSERT_EQ(a, Seen(*plain.figs[i].inst(), pose && (i + frame) % 3 == 0)) << "frame " << frame << " figure " << i;
      if (!sys.figs[i].inst()->valid() && sys.figs[i].node->activeInHierarchy()) ++stepsWithoutData;
      posesRead += pose && (i + frame) % 3 == 0;
    }
  }
  // The run went through what it is for.
  EXPECT_GT(scaled, 50);
  EXPECT_GT(rotated, 100);
  EXPECT_GT(cleared, 100);
  EXPECT_GT(again, 50);
  EXPECT_GT(none, 50);
  EXPECT_GT(stepsWithoutData, 150);
  EXPECT_GT(posesRead, 150);
}

// Every bone of a figure as it stands (reading them works out a deferred pose, as any reader does).
std::vector<uint32_t> BonesSeen(SkeletonInstance& in) {
  std::vector<uint32_t> v;
  if (!in.valid()) return {0xdeadu};
  for (const Bone& b : in.skeleton()->bones())
    for (float x : {b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.a, b.b, b.c, b.d, b.worldX, b.worldY}) Bits(v, x);
  return v;
}

// Figures that keep bone rotations over their animation for many frames (as a role keeps its aim),
// set rotations on the pose standing, flip, have their track stopped, their clocks scaled at each
// level (0, -0 and negative among them) and now and then take a step handler that drops itself
// after a few steps, while the scripts also turn nodes off and on, destroy figures (from within
// the walk too) and make new ones in the room freed: every bone of every figure, read every
// frame, and every event match to the bit a plain walk that poses every figure at once.
TEST(SkeletonWalkTest, FiguresKeepingRotationsShowEveryFrameWhatPosingAtOnceShows) {
  Side sys(false), plain(true);
  plain.posesAtOnce = true;
  std::shared_ptr<SkeletonData> data;
  {
    LoadScope ls(sys.c, "walker.json");
    data = SkeletonData::FromJson(Json::parse(kLateSlots), ls);
    ASSERT_EQ(ls.errorCount(), 0);
  }
  int kept = 0, cleared = 0, posed = 0, flipped = 0, stopped = 0, scaled = 0, handlers = 0;
  for (Side* s : {&sys, &plain}) {
    Context::Scope in(s->c);
    s->Build(data);
    const bool counts = s == &sys;
    s->more = [s, counts, &kept, &cleared, &posed, &flipped, &stopped, &scaled, &handlers](size_t i) {
      Side::Fig& f = s->figs[i];
      SkeletonInstance& in = *f.inst();
      if (!in.valid()) return;
      constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
      static constexpr float kScales[] = {1, 0.5f, 2.5f, 0, -0.0f, -1, 1.0000001f};
      static constexpr float kDegrees[] = {12, -0.0f, 0, 270, kNaN, -45.5f};
      const int bone = static_cast<int>(s->Next() % 4);  // 3: the figure has no such bone
      switch (s->Next() % 10) {
        case 0:
        case 1:
          in.SetBoneRotation(bone, kDegrees[s->Next() % 6]);
          kept += counts;
          break;
        case 2:
          in.ClearBoneRotation(bone);
          cleared += counts;
          break;
        case 3:
          in.skeleton()->SetPosedRotation(bone, kDegrees[s->Next() % 6]);
          posed += counts;
          break;
        case 4:
          if (s->Next() % 2)
            in.skeleton()->flipX = !in.skeleton()->flipX;
          else
            in.skeleton()->flipY = !in.skeleton()->flipY;
          flipped += counts;
          break;
        case 5:
          in.state()->ClearTrack(0);
          stopped += counts;
          break;
        case 6: {
          const float k = kScales[s->Next() % 7];
          switch (s->Next() % 3) {
            case 0:
              if (f.host)
                f.host->timeScale = k;
              else
                f.scale = k;
              break;
            case 1: in.state()->timeScale = k; break;
            default:
              if (TrackEntry* e = in.state()->GetCurrent(0)) e->timeScale = k;
              break;
          }
          scaled += counts;
          break;
        }
        case 7: {
          // Steps the long way while it is there, then drops itself.
          auto left = std::make_shared<int>(static_cast<int>(s->Next() % 4) + 1);
          auto conn = std::make_shared<Connection>();
          *conn = in.UpdateComplete.Subscribe([s, i, left, conn](SkeletonInstance&) {
            s->log.push_back("stepped " + std::to_string(i));
            if (--*left == 0) conn->Disconnect();
          });
          handlers += counts;
          break;
        }
        case 8:
          // Every step handler and kept rotation at once: the next step is a short one with none.
          in.UpdateComplete.Clear();
          for (int b = 0; b < 4; ++b) in.ClearBoneRotation(b);
          cleared += counts;
          break;
        default:
          in.state()->SetAnimation(0, kAnimations[s->Next() % 3], s->Next() % 4 != 0);
          break;
      }
    };
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  int bonesRead = 0, inactive = 0;
  uint32_t dtSeed = 77;
  for (int frame = 0; frame < 500; ++frame) {
    dtSeed = dtSeed * 1664525u + 1013904223u;
    const float dt = 1.0f / 60 + static_cast<float>(dtSeed >> 22) * 1e-5f;
    for (Side* s : {&sys, &plain}) {
      Context::Scope in(s->c);
      if (frame % 3 == 0) s->Act(SIZE_MAX);
      for (int k = 0; k < 2; ++k)
        if (const size_t i = s->Pick(); s->alive(i)) s->more(i);
      s->Frame(dt);
    }
    ASSERT_EQ(sys.log, plain.log) << "frame " << frame;
    sys.log.clear();
    plain.log.clear();
    ASSERT_EQ(sys.figs.size(), plain.figs.size()) << "frame " << frame;
    // The slots are read now and then: reading them takes the next step the long way.
    const bool slots = frame % 9 == 4;
    for (size_t i = 0; i < sys.figs.size(); ++i) {
      ASSERT_EQ(sys.alive(i), plain.alive(i)) << "frame " << frame << " figure " << i;
      if (!sys.alive(i)) continue;
      Context::Scope in(sys.c);
      const std::vector<uint32_t> a = BonesSeen(*sys.figs[i].inst()), at = Seen(*sys.figs[i].inst(), slots);
      Context::Scope in2(plain.c);
      ASSERT_EQ(a, BonesSeen(*plain.figs[i].inst())) << "frame " << frame << " figure " << i;
      ASSERT_EQ(at, Seen(*plain.figs[i].inst(), slots)) << "frame " << frame << " figure " << i;
      ++bonesRead;
      inactive += !sys.figs[i].node->activeInHierarchy();
    }
  }
  // The run went through what it is for.
  EXPECT_GT(kept, 100);
  EXPECT_GT(cleared, 50);
  EXPECT_GT(posed, 50);
  EXPECT_GT(flipped, 50);
  EXPECT_GT(stopped, 50);
  EXPECT_GT(scaled, 50);
  EXPECT_GT(handlers, 50);
  EXPECT_GT(bonesRead, 5000);
  EXPECT_GT(inactive, 500);
}

// Figures waiting on a queued entry for many frames (a health bar's hit before its idle), whose
// scripts move the waiting entry's delay to the very time the coming step gives and a hair either
// side of it, behind the time, to -0, NaN and infinity, flip the playing entry's loop, scale the
// clocks at each level, queue more behind the waiting one, set and clear the track, while nodes
// go off and on and figures are destroyed (from within the walk too): every event, track and bone
// of every figure, read every frame, match to the bit a plain walk that poses every figure at once.
TEST(SkeletonWalkTest, FiguresWaitingOnAQueuedEntryStepAsThePlainWalkSteps) {
  Side sys(false), plain(true);
  plain.posesAtOnce = true;
  std::shared_ptr<SkeletonData> data;
  {
    LoadScope ls(sys.c, "walker.json");
    data = SkeletonData::FromJson(Json::parse(kWalker), ls);
    ASSERT_EQ(ls.errorCount(), 0);
  }
  int queued = 0, aimed = 0, moved = 0, flipped = 0, scaled = 0, reset = 0;
  for (Side* s : {&sys, &plain}) {
    Context::Scope in(s->c);
    s->Build(data);
    const bool counts = s == &sys;
    s->more = [s, counts, &queued, &aimed, &moved, &flipped, &scaled, &reset](size_t i) {
      Side::Fig& f = s->figs[i];
      SkeletonInstance& in = *f.inst();
      if (!in.valid()) return;
      AnimationState& st = *in.state();
      TrackEntry* e = st.GetCurrent(0);
      TrackEntry* q = e ? e->next() : nullptr;
      constexpr float kInf = std::numeric_limits<float>::infinity();
      switch (s->Next() % 16) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
          // Counted from the start of the entry it waits behind: the figure plays on, waiting, for
          // up to two seconds.
          const TrackEntry* last = e;
          while (last && last->next()) last = last->next();
          const float wait = 0.2f + static_cast<float>(s->Next() % 180) * 0.01f;
          st.AddAnimation(0, kAnimations[s->Next() % 3], s->Next() % 2 == 0, (last ? last->trackTime : 0) + wait);
          queued += counts;
          break;
        }
        case 5:
        case 6:
        case 7:
        case 8: {
          if (!q) break;
          // The time the coming step gives, as the walk works it out (the plain side scales the
          // frame itself).
          const float hostScale = f.host ? f.host->timeScale : f.scale;
          float d = s->nextDt * hostScale * st.timeScale;
          if (d < 0) d = 0;
          const float next = e->trackTime + d * e->timeScale;
          const float aims[] = {next, std::nextafter(next, kInf), std::nextafter(next, -kInf), next + 0.05f};
          q->delay = aims[s->Next() % 4];
          aimed += counts;
          break;
        }
        case 9: {
          if (!q) break;
          const float delays[] = {e->trackTime, -0.0f, std::numeric_limits<float>::quiet_NaN(), kInf, e->trackTime + 0.5f};
          q->delay = delays[s->Next() % 5];
          moved += counts;
          break;
        }
        case 10:
          if (e) e->loop = !e->loop;
          flipped += counts;
          break;
        case 11: {
          static constexpr float kScales[] = {1, 0.5f, 2.5f, 0, -0.0f, -1};
          const float k = kScales[s->Next() % 6];
          switch (s->Next() % 3) {
            case 0:
              if (f.host)
                f.host->timeScale = k;
              else
                f.scale = k;
              break;
            case 1: st.timeScale = k; break;
            default:
              if (e) e->timeScale = k;
              break;
          }
          scaled += counts;
          break;
        }
        case 12:
          if (s->Next() % 2)
            st.SetAnimation(0, kAnimations[s->Next() % 3], s->Next() % 4 != 0);
          else
            st.ClearTrack(0);
          reset += counts;
          break;
        default:
          // Back to the plain clock, so that most figures move on.
          if (f.host)
            f.host->timeScale = 1;
          else
            f.scale = 1;
          st.timeScale = 1;
          if (e) e->timeScale = 1;
          break;
      }
    };
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  int waiting = 0, started = 0;
  uint32_t dtSeed = 31;
  std::vector<const TrackEntry*> waitedOn;
  for (int frame = 0; frame < 500; ++frame) {
    dtSeed = dtSeed * 1664525u + 1013904223u;
    const float dt = 1.0f / 60 + static_cast<float>(dtSeed >> 22) * 1e-5f;
    for (Side* s : {&sys, &plain}) {
      Context::Scope in(s->c);
      s->nextDt = dt;
      if (frame % 8 == 0) s->Act(SIZE_MAX);
      for (int k = 0; k < 2; ++k)
        if (const size_t i = s->Pick(); s->alive(i)) s->more(i);
    }
    // What each of the system's figures waits on as the frame begins.
    waitedOn.assign(sys.figs.size(), nullptr);
    for (size_t i = 0; i < sys.figs.size(); ++i)
      if (sys.alive(i) && sys.figs[i].inst()->valid())
        if (const TrackEntry* e = sys.figs[i].inst()->state()->GetCurrent(0)) waitedOn[i] = e->next();
    for (Side* s : {&sys, &plain}) {
      Context::Scope in(s->c);
      s->Frame(dt);
    }
    ASSERT_EQ(sys.log, plain.log) << "frame " << frame;
    sys.log.clear();
    plain.log.clear();
    ASSERT_EQ(sys.figs.size(), plain.figs.size()) << "frame " << frame;
    for (size_t i = 0; i < sys.figs.size(); ++i) {
      ASSERT_EQ(sys.alive(i), plain.alive(i)) << "frame " << frame << " figure " << i;
      if (!sys.alive(i)) continue;
      Context::Scope in(sys.c);
      // The bones alone: reading the slots would take the next step the long way.
      const std::vector<uint32_t> a = BonesSeen(*sys.figs[i].inst()), at = Seen(*sys.figs[i].inst(), false);
      Context::Scope in2(plain.c);
      ASSERT_EQ(a, BonesSeen(*plain.figs[i].inst())) << "frame " << frame << " figure " << i;
      ASSERT_EQ(at, Seen(*plain.figs[i].inst(), false)) << "frame " << frame << " figure " << i;
      if (i < waitedOn.size() && waitedOn[i] && sys.figs[i].inst()->valid()) {
        const TrackEntry* e = sys.figs[i].inst()->state()->GetCurrent(0);
        waiting += e && e->next() == waitedOn[i];
        started += e == waitedOn[i];
      }
    }
  }
  // The run went through what it is for.
  EXPECT_GT(queued, 200);
  EXPECT_GT(aimed, 100);
  EXPECT_GT(moved, 20);
  EXPECT_GT(flipped, 30);
  EXPECT_GT(scaled, 35);
  EXPECT_GT(reset, 30);
  EXPECT_GT(waiting, 2500);
  EXPECT_GT(started, 40);
}

}  // namespace
}  // namespace engine
