// One-shots at nodes, the 1P/3P choice of player sounds and looping sounds, heard through a
// recording backend.
#include <gtest/gtest.h>

#include "engine/audio/audio.h"
#include "engine/audio/recording.h"
#include "engine/core/context.h"
#include "entity_fakes.h"
#include "foundation/audio/loopable_sound.h"
#include "foundation/audio/player_sound.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"

using namespace foundation;
using engine::AudioRecord;
using engine::Vector3;

namespace {

// The two hits end by themselves after half a second, or 30 frames, while the hum plays until it
// is stopped. The step counts in the tests depend on these lengths.
const char* kCatalogue = R"({
  "events": {
    "event:/Hit1P": { "length": 0.5, "3d": true },
    "event:/Hit3P": { "length": 0.5, "3d": true },
    "event:/Hum": { "loop": true, "3d": true }
  }
})";

// Gives each test its own context and audio system without device output. Calls made by a test
// show up in the recording after a Step, so tests step first and then check.
class AudioHelpers : public ::testing::Test {
 protected:
  AudioHelpers() {
    engine::Context::Options o;
    o.consoleLog = false;
    ctx = std::make_unique<engine::Context>(o);
    // Opened on the finished context and declared after it, so it closes before the context is
    // destroyed.
    scope = std::make_unique<engine::Context::Scope>(*ctx);
    audio().SetDeviceOutputEnabled(false);
    rec = &audio().AddBackend<engine::RecordingBackend>();
    // An EXPECT is used because a fatal ASSERT cannot stand in a constructor.
    EXPECT_TRUE(audio().LoadCatalogueJson(engine::Json::parse(kCatalogue)));
  }
  engine::AudioSystem& audio() { return ctx->Service<engine::AudioSystem>(); }
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) ctx->Step(1.0f / 60);
  }
  engine::Node* NodeAt(const char* name, Vector3 pos) {
    engine::Node* n = ctx->CreateNode(name);
    n->SetPosition(pos);
    return n;
  }
  // Counts starts, not sounds still playing; an empty path counts the starts of every event.
  int Played(std::string_view path = {}) { return rec->Count(AudioRecord::Kind::Started, path); }

  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Context::Scope> scope;
  engine::RecordingBackend* rec = nullptr;
};

// A null binder places the sound at the origin, a node carries its sound along, and an empty path
// plays nothing, which is why three calls give two starts.
TEST_F(AudioHelpers, OneShotsPlayAtTheOriginOrFollowTheBinderAndFreeThemselves) {
  engine::Node* box = NodeAt("Box", {4, 0, 2});
  SceneNodeExtension::Play("event:/Hit3P", nullptr);
  SceneNodeExtension::Play("event:/Hit1P", box);
  SceneNodeExtension::Play("", box);
  Step();
  auto played = rec->Played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].path, "event:/Hit3P");
  EXPECT_EQ(played[0].position, Vector3(0, 0, 0));
  EXPECT_EQ(played[1].path, "event:/Hit1P");
  EXPECT_EQ(played[1].position, Vector3(4, 0, 2));
  // Attached: the instance goes with the node; released at once, so it is freed at its end.
  box->SetPosition({6, 0, 2});
  Step();
  EXPECT_EQ(audio().GetInstances("event:/Hit1P").at(0).get3DAttributes().position, Vector3(6, 0, 2));
  // Forty frames are about 0.67 seconds, longer than the 0.5 second hits, so both instances have
  // ended and must be gone without anyone stopping them.
  Step(40);
  EXPECT_EQ(audio().liveInstanceCount(), 0);
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Released), 2);
}

TEST_F(AudioHelpers, NothingPlaysWhileMutedOrQuitting) {
  // Muting is a setting of GameStates. The neighbouring one-shot test has no such component and
  // still plays, so its absence counts as not muted.
  auto& gs = ctx->CreateNode("GameStates")->AddComponent<GameStates>();
  engine::Node* box = NodeAt("Box", {1, 0, 1});
  gs.SetIsMuteSound(true);
  SceneNodeExtension::Play("event:/Hit1P", box);
  SceneNodeExtension::Play("event:/Hit1P", nullptr);
  Step();
  EXPECT_EQ(Played(), 0);
  gs.SetIsMuteSound(false);
  SceneNodeExtension::Play("event:/Hit1P", box);
  Step();
  EXPECT_EQ(Played(), 1);
  // After Quit the same call that just played must stay silent, so the count remains at 1.
  ctx->Quit();
  SceneNodeExtension::Play("event:/Hit1P", box);
  Step();
  EXPECT_EQ(Played(), 1);
}

// Stop works by event path and not by node: both hums fade although they belong to different
// nodes, and the hit on node A is left to finish.
TEST_F(AudioHelpers, StopFadesEveryLiveInstanceOfThatEventOnly) {
  engine::Node* a = NodeAt("A", {1, 0, 0});
  engine::Node* b = NodeAt("B", {2, 0, 0});
  SceneNodeExtension::Play("event:/Hum", a);
  SceneNodeExtension::Play("event:/Hum", b);
  SceneNodeExtension::Play("event:/Hit1P", a);
  Step();
  SceneNodeExtension::Stop("event:/Hum");
  SceneNodeExtension::Stop("event:/Nothing");  // logged once by the audio system, no harm
  Step();
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Stopping, "event:/Hum"), 2);
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Stopping, "event:/Hit1P"), 0);
  // Stopping is a fade, so the instances are still alive at first; half a second lets them run out
  // before the count is taken.
  Step(30);
  EXPECT_EQ(audio().InstanceCount("event:/Hum"), 0);
}

// Play takes the choice between the two paths as a flag, while PlayFrom derives it by comparing
// the source with the node the match camera follows. In both cases the sound is placed at the
// piece, not at the source.
TEST_F(AudioHelpers, PlayerSoundsAreHeardFirstPersonOnlyFromTheFollowedNode) {
  const PlayerSound sound{"event:/Hit1P", "event:/Hit3P"};
  engine::Node* piece = NodeAt("Piece", {3, 0, 3});
  engine::Node* self = NodeAt("Self", {0, 0, 0});
  engine::Node* other = NodeAt("Other", {5, 0, 0});

  PlayerSoundExtersion::Play(&sound, piece, true);
  PlayerSoundExtersion::Play(&sound, piece, false);
  PlayerSoundExtersion::Play(nullptr, piece, true);
  Step();
  EXPECT_EQ(Played("event:/Hit1P"), 1);
  EXPECT_EQ(Played("event:/Hit3P"), 1);

  rec->Clear();
  // Without a camera there is nothing to compare with, so PlayFrom stays silent and does not fall
  // back to third person.
  PlayerSoundExtersion::PlayFrom(&sound, piece, self);  // no match camera: nothing
  Step();
  EXPECT_EQ(Played(), 0);

  auto& cm = fakes::CameraManager::Make(*ctx, {0, 20, 0}, 90, 5);
  cm.binder = self;
  struct Case {
    const char* name;
    const engine::Node* from;
    const char* heard;
  };
  const Case cases[] = {
      {"the followed node", self, "event:/Hit1P"},
      {"another node", other, "event:/Hit3P"},
      {"no source", nullptr, "event:/Hit3P"},
  };
  for (const Case& c : cases) {
    rec->Clear();
    PlayerSoundExtersion::PlayFrom(&sound, piece, c.from);
    Step();
    auto played = rec->Played();
    ASSERT_EQ(played.size(), 1u) << c.name;
    EXPECT_EQ(played[0].path, c.heard) << c.name;
    EXPECT_EQ(played[0].position, Vector3(3, 0, 3)) << c.name;
  }
  // An entity stands for its node; a sound with only a 1P path is silent for others.
  rec->Clear();
  Entity& selfEntity = self->AddComponent<Entity>();
  PlayerSoundExtersion::PlayFrom(&sound, piece, &selfEntity);
  // The cast picks the Entity overload, since a bare nullptr would fit the node overload just as
  // well. A missing entity is heard as third person.
  PlayerSoundExtersion::PlayFrom(&sound, piece, static_cast<const Entity*>(nullptr));
  const PlayerSound onlyOwn{"event:/Hit1P", ""};
  // Another node calls for the 3P path, which is empty here. The sound must not fall back to its
  // 1P path, so the counts below come from the two calls before this one.
  PlayerSoundExtersion::PlayFrom(&onlyOwn, piece, other);
  Step();
  EXPECT_EQ(Played("event:/Hit1P"), 1);
  EXPECT_EQ(Played("event:/Hit3P"), 1);
  // Following nothing: everything is third person.
  cm.binder = nullptr;
  rec->Clear();
  // Source and followed node are both null here, so a plain comparison would find them equal and
  // choose first person; the result must be third person all the same.
  PlayerSoundExtersion::PlayFrom(&sound, piece, static_cast<const engine::Node*>(nullptr));
  Step();
  EXPECT_EQ(Played("event:/Hit3P"), 1);
}

// Play stops the running instance before it starts a new one, so one LoopableSound never leaves
// two loops behind. The recording therefore shows two starts but a single live instance.
TEST_F(AudioHelpers, ALoopPlaysOnceAtATimeUntilStoppedAndNeverWhileMuted) {
  LoopableSound loop;
  loop.Play();  // no path
  EXPECT_FALSE(loop.IsPlaying());
  loop.sound = "event:/Hum";
  loop.Play();
  Step(30);
  loop.Play();  // again: the first instance is stopped, not left looping
  // Half a second lets the replaced instance fade out, so that only the new one is counted.
  Step(30);
  EXPECT_TRUE(loop.IsPlaying());
  EXPECT_EQ(audio().InstanceCount("event:/Hum"), 1);
  EXPECT_EQ(Played("event:/Hum"), 2);
  loop.Stop();
  // A second Stop has nothing left to do and must not release an instance again; the two releases
  // counted below belong to the two starts.
  loop.Stop();
  Step(30);
  EXPECT_FALSE(loop.IsPlaying());
  EXPECT_EQ(audio().InstanceCount("event:/Hum"), 0);
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Released, "event:/Hum"), 2);

  auto& gs = ctx->CreateNode("GameStates")->AddComponent<GameStates>();
  gs.SetIsMuteSound(true);
  loop.Play();
  Step();
  EXPECT_FALSE(loop.IsPlaying());
  // Still the two starts from before, so the muted Play started nothing.
  EXPECT_EQ(Played("event:/Hum"), 2);
}

}  // namespace
