// A steady frame allocates nothing: a scene of widgets, figures, texts, lines and trails, stepped
// with the pointer moving over it, counted by the replaced global operator new of this program.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/input/input.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"
#include "engine/render/renderers.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "tests/common/alloc_counter.h"
#include "tests/support/quiet.h"
#include "tests/support/room_world.h"

namespace engine {
namespace {

// A small figure whose head hangs on the body bone and so swings with it. The first and last keys
// of the walk are both -5 degrees, which lets the loop close without a jump.
const char* kFigure = R"({"bones": [{"name": "root"}, {"name": "body", "parent": "root", "y": 0.9},
  {"name": "head", "parent": "body", "y": 0.5}],
  "slots": [{"name": "body", "bone": "body", "attachment": "b"}, {"name": "head", "bone": "head", "attachment": "h"}],
  "skins": {"default": {"body": {"b": {"width": 0.6, "height": 0.8}}, "head": {"h": {"type": "circle", "radius": 0.25}}}},
  "animations": {"walk": {"duration": 0.8, "bones": {"body": {"rotate": [[0, -5], [0.4, 5], [0.8, -5]]}}}}})";

// Builds the whole scene in the constructor and then advances it one frame per call. Everything
// that moves is computed from frame_, so each run repeats the same motion and an allocation count
// can be reproduced.
class FrameScene {
 public:
  FrameScene() : ctx_(testsupport::Quiet("frame")), scope_(ctx_) {
    ctx_.device().SetScreenSize(1280, 720);
    // Asking for a service is enough to bring it into being, as the plain counter structs further
    // down show: they are used without being registered.
    ctx_.Service<EventSystem>();
    ctx_.Service<RenderSystem>().SetAutoBuild(true);
    Node* camNode = ctx_.CreateNode("Cam");
    camNode->SetEulerAngles({60, 0, 0});
    // Steps back 30 units along the camera's own view direction, which leaves it looking at the
    // origin. The angles must be set first, because forward() depends on them.
    camNode->SetPosition(Vector3() - camNode->forward() * 30);
    camNode->AddComponent<Camera>().orthographicSize = 14;
    LoadScope ls(ctx_, "test");
    // The figure has to be in the library before the loop below, where components refer to it by
    // the name "Fig".
    ctx_.Service<SkeletonDataLibrary>().Add("Fig", SkeletonData::FromJson(Json::parse(kFigure), ls));

    for (int i = 0; i < 60; ++i) {
      Node* n = ctx_.CreateNode("R");
      // Ten columns by six rows, one unit apart: i = 37 lands at x = 7 - 5 = 2 and z = 3 - 3 = 0.
      n->SetPosition({(i % 10) - 5.0f, 0, (i / 10) - 3.0f});
      // Remainders 0 to 3 give ten nodes each of sprites, shapes, lines and trails; 4 and 5 share
      // the default, which makes twenty figures.
      switch (i % 6) {
        case 0: n->AddComponent<SpriteRenderer>().size = {0.8f, 0.8f}; break;
        case 1: {
          auto& s = n->AddComponent<ShapeRenderer>();
          s.shape = i % 2 ? ShapeRenderer::Shape::Box : ShapeRenderer::Shape::Circle;
          break;
        }
        case 2: {
          auto& l = n->AddComponent<LineRenderer>();
          l.SetPositions({{0, 0, 0}, {0.5f, 0, 0.2f}, {0.8f, 0, 0.8f}, {1.2f, 0, 0.4f}});
          l.SetWidth(0.1f, 0.3f);
          break;
        }
        case 3: {
          auto& t = n->AddComponent<TrailRenderer>();
          // At 1/60 second per frame a trail spans about 18 frames, so the warm-up fills it many
          // times over. Its node moves about 0.4 units a frame, well beyond the 0.05 needed for a
          // new vertex.
          t.time = 0.3f;
          t.minVertexDistance = 0.05f;
          movers_.push_back(n);
          break;
        }
        default: {
          auto& f = n->AddComponent<SkeletonAnimation>();
          f.SetSkeletonData(ctx_, "Fig");
          f.SetAnimation(0, "walk", true);
          break;
        }
      }
    }

    Node* canvasNode = ctx_.CreateNode("HUD");
    canvasNode->AddComponent<Canvas>();
    // Six panels of six labelled buttons and one portrait each, which makes 36 buttons. The panels
    // start 200 apart but are 240 wide, so neighbours overlap.
    for (int p = 0; p < 6; ++p) {
      Node* panel = ctx_.CreateNode("Panel", canvasNode);
      auto& prt = panel->AddComponent<RectTransform>();
      prt.SetSizeDelta({240, 130});
      prt.SetAnchoredPosition({-520.0f + p * 200, -200.0f});
      panel->AddComponent<Image>().color = {0, 0, 0, 0.3f};
      for (int b = 0; b < 6; ++b) {
        Node* btn = ctx_.CreateNode("Button", panel);
        auto& rt = btn->AddComponent<RectTransform>();
        rt.SetSizeDelta({44, 56});
        // Three columns by two rows: b = 4 sits at x = -96 + 48 = -48 and y = -30.
        rt.SetAnchoredPosition({-96.0f + (b % 3) * 48, b < 3 ? 30.0f : -30.0f});
        btn->AddComponent<Image>();
        btn->AddComponent<Button>();
        Node* label = ctx_.CreateNode("Label", btn);
        label->AddComponent<RectTransform>().SetSizeDelta({44, 20});
        auto& t = label->AddComponent<Text>();
        // Alternates marked-up text that is long for its 44-unit box with text mixing Chinese and
        // Latin characters, so both kinds are laid out in the counted frames.
        t.text = b % 2 ? "<color=#ff0000>score</color> <b>a long enough label</b>" : "按钮 play";
        // The label lies over its button and must not take the pointer's hits in its place.
        t.raycastTarget = false;
      }
      Node* fig = ctx_.CreateNode("Portrait", panel);
      fig->AddComponent<RectTransform>().SetSizeDelta({60, 60});
      auto& g = fig->AddComponent<SkeletonGraphic>();
      g.SetSkeletonData(ctx_, "Fig");
      g.SetAnimation(0, "walk", true);
    }
  }

  // One frame with the pointer moving over the widgets, pressing and releasing now and then.
  void Frame() {
    // All input is queued before Step, so the frame being stepped is the one that handles it.
    Input& in = ctx_.Service<Input>();
    float t = static_cast<float>(frame_) * 0.05f;
    // The path stays within x 140 to 1140 and y 60 to 660, inside the 1280 x 720 screen. The
    // factor 1.3 keeps the two axes out of step, so the pointer sweeps over different widgets
    // instead of retracing one ellipse.
    in.MouseMove({640 + 500 * std::cos(t), 360 + 300 * std::sin(t * 1.3f)});
    // Held for ten frames and released for ten, so 120 frames contain six full presses.
    if (frame_ % 20 == 0) in.MouseButtonDown(0);
    if (frame_ % 20 == 10) in.MouseButtonUp(0);
    // A finger tapping along a row of buttons: down one frame, up the next.
    Vector2 touch{200 + static_cast<float>(frame_ % 40) * 20.0f, 160};
    // Even frames press and odd ones release 20 pixels further right: down at 200, up at 220, then
    // down at 240. After x = 980 the row starts again.
    if (frame_ % 2 == 0)
      in.TouchDown(1, touch);
    else
      in.TouchUp(1, touch);
    // Each mover runs one radian ahead of the one before it on a circle of radius 2, which keeps
    // the trails apart.
    for (size_t i = 0; i < movers_.size(); ++i) {
      float a = t * 4 + static_cast<float>(i);
      movers_[i]->SetPosition({std::cos(a) * 2, 0, std::sin(a) * 2});
    }
    ctx_.Step(1.0f / 60);
    ++frame_;
  }

  Context& ctx() { return ctx_; }

 private:
  // Members are built in this order and destroyed in reverse: the scope needs a finished context
  // and must end before it. The nodes in movers_ are created through the context and only pointed
  // to here.
  Context ctx_;
  Context::Scope scope_;
  std::vector<Node*> movers_;
  int frame_ = 0;
};

TEST(FrameAllocation, ASteadyFrameOfWidgetsFiguresTextsLinesAndTrailsAllocatesNothing) {
  FrameScene scene;
  // Warm-up: buffers reach their working sizes, trails fill to their length, every press and
  // release has happened once.
  for (int i = 0; i < 120; ++i) scene.Frame();
  // An empty scene would also allocate nothing, so the frame must hold a real amount of drawing
  // before the count means anything.
  ASSERT_GT(scene.ctx().Service<RenderSystem>().frame().commands.size(), 100u);

  size_t allocations = 0;
  {
    // Counting lasts for this block only. The total is copied out before the block ends, and the
    // expectation stays outside so that the test library's own allocations are not included.
    testing_alloc::Counting counting;
    for (int i = 0; i < 120; ++i) scene.Frame();
    allocations = counting.count();
  }
  EXPECT_EQ(allocations, 0u) << "allocations in 120 steady frames (MC_ALLOC_TRACE=1 shows where)";
}

// A tally kept as a service, so each client's context has its own and the test adds them up.
struct StreamReads {
  int64_t count = 0;
};

// Writes a pose and a counter at every serialize tick and reads the others' without keeping them.
class QuietStreamer : public Component, public room::RoomObserved {
 public:
  int counter = 0;
  void OnRoomSerializeView(room::RoomStream& s, const room::MessageInfo&) override {
    // One method serves both directions. The reader must take the values in the order and with the
    // types they were sent: int, Vector3, int16_t.
    if (s.isWriting()) {
      ++counter;
      s.SendNext(counter);
      s.SendNext(Vector3(static_cast<float>(counter), 0, 1));
      s.SendNext(static_cast<int16_t>(counter % 360));
      return;
    }
    int c = 0;
    Vector3 p;
    int16_t yaw = 0;
    // The chain stops at the first value that can not be read, so only a complete set raises the
    // tally.
    if (s.ReceiveNext(c) && s.ReceiveNext(p) && s.ReceiveNext(yaw)) ++context().Service<StreamReads>().count;
  }
};

TEST(FrameAllocation, RoomClientsPollingAndStreamingInARoomAllocateNothingPerFrame) {
  room::testing::RoomWorld world(2, 0.02);
  for (int i = 0; i < 2; ++i) {
    // The template goes into both contexts, because each client has to build its own copy of the
    // objects the other one instantiates.
    world.ctx(i).templates().Add("Quiet", [](Node& root) {
      root.AddComponent<room::RoomView>();
      root.AddComponent<QuietStreamer>();
    });
  }
  ASSERT_TRUE(world.JoinAll());
  for (int i = 0; i < 2; ++i) {
    Context::Scope scope(world.ctx(i));
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(world.client(i).Instantiate("Quiet", {static_cast<float>(k), 0, 0}, Quaternion::identity()));
  }
  auto reads = [&] { return world.ctx(0).Service<StreamReads>().count + world.ctx(1).Service<StreamReads>().count; };
  auto frame = [&](bool counted) {
    // The server steps outside the counter here, so the total covers the two clients alone.
    world.server.Step(1.0f / 60);
    size_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!counted) {
        world.ctx(i).Step(1.0f / 60);
        continue;
      }
      testing_alloc::Counting counting;
      world.ctx(i).Step(1.0f / 60);
      n += counting.count();
    }
    return n;
  };
  for (int i = 0; i < 120; ++i) frame(false);
  int64_t readBefore = reads();
  // Streams must already be arriving, and must go on arriving during the count; otherwise a silent
  // room would pass as one that allocates nothing.
  ASSERT_GT(readBefore, 0);

  size_t allocations = 0;
  for (int i = 0; i < 240; ++i) allocations += frame(true);
  EXPECT_GT(reads(), readBefore);
  EXPECT_EQ(allocations, 0u) << "allocations of two clients in 240 steady frames";
}

struct CallsTaken {
  int64_t count = 0;
};

// Remote calls of every shape a steady match sends: an overloaded name (two components, told
// apart by their parameter lists), a long string with the message info, an array.
class QuietMover : public Component, public room::RpcTarget {
 public:
  void DeclareRpcs(room::RpcTable& rpcs) override {
    rpcs.Add("Move", &QuietMover::Move);
    rpcs.Add("Say", &QuietMover::Say);
    rpcs.Add("Path", &QuietMover::Path);
  }
  // Each handler checks its arguments before counting, so a call that arrives damaged is missing
  // from the total. Here x is the frame number and speed is 3, so the sum is never negative.
  void Move(Vector3 to, float speed) { Took(to.x + speed > -1); }
  void Say(const std::string& text, const room::MessageInfo& info) { Took(text.size() > 16 && info.view); }
  void Path(const std::vector<float>& points) { Took(points.size() == 40); }

 private:
  void Took(bool ok) {
    if (ok) ++context().Service<CallsTaken>().count;
  }
};

// Shares the name "Move" with QuietMover but takes a single vector. It counts only y = 2, the
// value sent with the one-vector call, so a call routed to the wrong overload (y = 0) adds
// nothing.
class QuietStopper : public Component, public room::RpcTarget {
 public:
  void DeclareRpcs(room::RpcTable& rpcs) override { rpcs.Add("Move", &QuietStopper::Stop); }
  void Stop(Vector3 at) { context().Service<CallsTaken>().count += at.y == 2 ? 1 : 0; }
};

TEST(FrameAllocation, RemoteCallsSentAndDispatchedInSteadyFramesAllocateNothing) {
  room::testing::RoomWorld world(2, 0.02);
  for (int i = 0; i < 2; ++i) {
    world.ctx(i).templates().Add("Caller", [](Node& root) {
      root.AddComponent<room::RoomView>();
      root.AddComponent<QuietMover>();
      root.AddComponent<QuietStopper>();
    });
  }
  ASSERT_TRUE(world.JoinAll());
  room::RoomView* views[2] = {};
  for (int i = 0; i < 2; ++i) {
    Context::Scope scope(world.ctx(i));
    Node* n = world.client(i).Instantiate("Caller", {0, 0, 0}, Quaternion::identity());
    ASSERT_NE(n, nullptr);
    views[i] = n->GetComponent<room::RoomView>();
  }
  // The text is too long for the usual in-place buffer of a string, so a copy made on the way
  // would show up as an allocation. It and the path are built once, outside the counted frames.
  const std::string text = "a line longer than any short string";
  const std::vector<float> path(40, 0.5f);
  auto send = [&](int i, int k) {
    room::RoomView& v = *views[i];
    float f = static_cast<float>(k);
    v.Rpc("Move", room::Target::All, Vector3(f, 0, 0), 3.0f);
    v.Rpc("Move", room::Target::Others, Vector3(f, 2, 0));
    v.Rpc("Say", room::Target::AllViaServer, text);
    v.Rpc("Path", room::Target::Others, path);
  };
  auto taken = [&] { return world.ctx(0).Service<CallsTaken>().count + world.ctx(1).Service<CallsTaken>().count; };
  // Sending and stepping both fall under the counter, with the client's context in scope, while
  // the server's step again stays outside.
  auto frame = [&](int k, bool counted) {
    world.server.Step(1.0f / 60);
    size_t n = 0;
    for (int i = 0; i < 2; ++i) {
      Context::Scope scope(world.ctx(i));
      if (!counted) {
        send(i, k);
        world.ctx(i).Step(1.0f / 60);
        continue;
      }
      testing_alloc::Counting counting;
      send(i, k);
      world.ctx(i).Step(1.0f / 60);
      n += counting.count();
    }
    return n;
  };
  for (int k = 0; k < 120; ++k) frame(k, false);
  // The later comparison is exact, 2 * 6 * 240 = 2880 calls, so calls still on their way at this
  // moment have to be matched by as many still on their way at the end.
  int64_t before = taken();
  ASSERT_GT(before, 0);

  size_t allocations = 0;
  for (int k = 0; k < 240; ++k) allocations += frame(k, true);
  // Every call reached its handlers: per frame and sender, Move(Vector3, float) here and there,
  // Move(Vector3) there, Say on both, Path there.
  EXPECT_EQ(taken() - before, 2 * 6 * 240);
  EXPECT_EQ(allocations, 0u) << "allocations of two clients sending and taking calls in 240 steady frames";
}

// The room server's side of a loopback room too: relaying streams and calls, answering pings and
// handing frames over to the clients' links, once every buffer has grown.
TEST(FrameAllocation, ALoopbackRoomsServerAndClientsRelayingStreamsAndCallsAllocateNothingPerFrame) {
  room::testing::RoomWorld world(3, 0.02);
  for (int i = 0; i < 3; ++i) {
    world.ctx(i).templates().Add("Busy", [](Node& root) {
      root.AddComponent<room::RoomView>();
      root.AddComponent<QuietStreamer>();
      root.AddComponent<QuietMover>();
      root.AddComponent<QuietStopper>();
    });
  }
  ASSERT_TRUE(world.JoinAll());
  room::RoomView* views[3] = {};
  for (int i = 0; i < 3; ++i) {
    Context::Scope scope(world.ctx(i));
    Node* n = world.client(i).Instantiate("Busy", {0, 0, 0}, Quaternion::identity());
    ASSERT_NE(n, nullptr);
    views[i] = n->GetComponent<room::RoomView>();
  }
  const std::string text = "a line longer than any short string";
  auto frame = [&](int k, bool counted) {
    size_t n = 0;
    {
      // Counting starts when the object is constructed, so the optional is filled only in counted
      // frames. The server gets its own block, which ends before the clients begin.
      std::optional<testing_alloc::Counting> counting;
      if (counted) counting.emplace();
      world.server.Step(1.0f / 60);
      if (counted) n += counting->count();
    }
    for (int i = 0; i < 3; ++i) {
      Context::Scope scope(world.ctx(i));
      std::optional<testing_alloc::Counting> counting;
      if (counted) counting.emplace();
      // The y of 2 makes QuietStopper count the call on each of the two other clients.
      views[i]->Rpc("Move", room::Target::Others, Vector3(static_cast<float>(k), 2, 0));
      // Client i speaks when k % 7 equals i, so the long text goes out on three frames in seven
      // and never from two clients at once.
      if (k % 7 == i) views[i]->Rpc("Say", room::Target::AllViaServer, text);
      world.ctx(i).Step(1.0f / 60);
      if (counted) n += counting->count();
    }
    return n;
  };
  auto taken = [&] {
    int64_t n = 0;
    for (int i = 0; i < 3; ++i) n += world.ctx(i).Service<CallsTaken>().count;
    return n;
  };
  auto reads = [&] {
    int64_t n = 0;
    for (int i = 0; i < 3; ++i) n += world.ctx(i).Service<StreamReads>().count;
    return n;
  };
  // Past the frames whose messages grow by a byte (stream sequence numbers from 128 on).
  for (int k = 0; k < 900; ++k) frame(k, false);
  // Calls, streams and received frames are noted here and must all have grown after the 360
  // counted frames, which proves the room was busy throughout.
  const int64_t calls = taken(), streams = reads();
  const uint64_t frames = world.client(0).stats().framesReceived;
  size_t allocations = 0;
  for (int k = 0; k < 360; ++k) allocations += frame(k, true);
  EXPECT_GT(taken(), calls);
  EXPECT_GT(reads(), streams);
  EXPECT_GT(world.client(0).stats().framesReceived, frames);
  EXPECT_EQ(allocations, 0u) << "allocations of the server and three clients in 360 steady frames";
}

}  // namespace
}  // namespace engine
