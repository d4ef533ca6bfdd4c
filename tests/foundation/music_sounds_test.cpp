// The music player's slots and play modes, cached sounds on an object and hit sounds by
// surface, heard through the recording audio backend.
#include <gtest/gtest.h>

#include <set>

#include "engine/audio/audio.h"
#include "engine/audio/recording.h"
#include "engine/core/context.h"
#include "entity_fakes.h"
#include "foundation/app/register_app.h"
#include "foundation/audio/music_player.h"
#include "foundation/audio/sound_player.h"
#include "foundation/settings/game_states.h"

using namespace foundation;
using engine::AudioRecord;

namespace {

// The tests lean on these entries: the Main track has a fade-out, the Game tracks loop until
// stopped, and the paths must match those in the player's slots below.
const char* kCatalogue = R"({
  "events": {
    "event:/MUS/Main": { "loop": true, "fadeOut": 1 },
    "event:/MUS/Game": { "loop": true, "parameters": { "Musprogress": { "min": 0, "max": 1 } } },
    "event:/MUS/Game2": { "loop": true },
    "event:/MUS/End": { "length": 2 },
    "event:/SFX/Hum1P": { "loop": true, "3d": true },
    "event:/SFX/Hum3P": { "loop": true, "3d": true },
    "event:/SFX/Wood": { "length": 0.2, "3d": true },
    "event:/SFX/Iron": { "length": 0.2, "3d": true },
    "event:/SFX/Iron2": { "length": 0.2, "3d": true }
  }
})";

// Match has two tracks so that Loop and Random have something to choose from; Empty has a type but
// no tracks, which is the error case.
const char* kPlayer = R"({ "name": "MusicPlayer", "components": [ { "type": "MusicPlayer", "slots": [
  { "name": "Menu", "type": "Main", "musics": ["event:/MUS/Main"] },
  { "name": "Match", "type": "Game", "musics": ["event:/MUS/Game", "event:/MUS/Game2"] },
  { "name": "End", "type": "GameEnd", "musics": ["event:/MUS/End"] },
  { "name": "Empty", "type": "ReadyGo", "musics": [] } ] } ] })";

class MusicAndSounds : public ::testing::Test {
 protected:
  // The order matters: the scope needs the context, and the component types must be registered
  // before any tree is built from JSON. The GameStates node is there so that tests can mute sound
  // through gs.
  MusicAndSounds() {
    engine::Context::Options o;
    o.consoleLog = false;
    ctx = std::make_unique<engine::Context>(o);
    scope = std::make_unique<engine::Context::Scope>(*ctx);
    RegisterAppComponents(ctx->componentTypes());
    audio().SetDeviceOutputEnabled(false);
    rec = &audio().AddBackend<engine::RecordingBackend>();
    EXPECT_TRUE(audio().LoadCatalogueJson(engine::Json::parse(kCatalogue)));
    gs = &ctx->CreateNode("GameStates")->AddComponent<GameStates>();
  }
  engine::AudioSystem& audio() { return ctx->Service<engine::AudioSystem>(); }
  // Builds a new player on each call, so a test calls it once and keeps the reference; a second
  // player in the same context would destroy itself.
  MusicPlayer& Player() {
    engine::LoadScope ls(*ctx, "MusicPlayer.json");
    engine::Node* n = ctx->InstantiateTree(engine::Json::parse(kPlayer), ls, nullptr);
    return *n->GetComponent<MusicPlayer>();
  }
  // Advances in frames of 1/60 s, so Step(90) is 1.5 s and Step(30) half a second.
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) ctx->Step(1.0f / 60);
  }
  // Lists the paths in the order they were started, repeats included, so a restart of the same
  // sound shows up as a second entry.
  std::vector<std::string> Started() {
    std::vector<std::string> out;
    for (auto& r : rec->Played()) out.push_back(r.path);
    return out;
  }
  int Errors() { return ctx->logger().Count(engine::LogType::Error); }

  std::unique_ptr<engine::Context> ctx;
  // Declared after ctx so that it is destroyed first, while the context it refers to still exists.
  std::unique_ptr<engine::Context::Scope> scope;
  engine::RecordingBackend* rec = nullptr;
  GameStates* gs = nullptr;
};

TEST_F(MusicAndSounds, LoopModeWalksTheTracksAndTheSameMusicIsNotRestarted) {
  MusicPlayer& m = Player();
  EXPECT_EQ(MusicPlayer::Instance(), &m);
  for (int i = 0; i < 3; ++i) {
    m.Play(MusicType::Game, MusicPlayMode::Loop);
    Step();
    m.Play(MusicType::Game, MusicPlayMode::Loop);  // already plays: nothing
    Step();
    m.Stop();
    // Gives the stopped track 1.5 s to end and be released, which the live instance count at the
    // end depends on.
    Step(90);
  }
  // Three rounds over two tracks: first, second, then back to the first. The repeated Play in each
  // round adds no entry and does not advance the track.
  EXPECT_EQ(Started(), (std::vector<std::string>{"event:/MUS/Game", "event:/MUS/Game2", "event:/MUS/Game"}));
  EXPECT_FALSE(m.IsPlaying());
  EXPECT_EQ(audio().liveInstanceCount(), 0) << "every stopped track was released";
}

TEST_F(MusicAndSounds, SwitchingMusicFadesTheOldOneOut) {
  MusicPlayer& m = Player();
  m.Play(MusicType::Main, MusicPlayMode::JustOne);
  Step();
  // The same type is already playing, so this must not start Main again; the list below holds it
  // once.
  m.Play(MusicType::Main, MusicPlayMode::JustOne);
  Step();
  m.Play(MusicType::GameEnd, MusicPlayMode::JustOne);
  Step();
  EXPECT_EQ(Started(), (std::vector<std::string>{"event:/MUS/Main", "event:/MUS/End"}));
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Stopping, "event:/MUS/Main"), 1) << "a fade-out, not a cut";
  EXPECT_EQ(m.CurrentMusic(), MusicType::GameEnd);
  EXPECT_EQ(m.CurrentSound(), "event:/MUS/End");
  // Random stays within the slot's tracks.
  std::set<std::string> drawn;
  // No frame is stepped between Play and Stop, so CurrentSound has to be set by Play itself. Both
  // tracks must turn up in 20 draws; with even odds, one would be missing about once in 500,000
  // runs.
  for (int i = 0; i < 20; ++i) {
    m.Play(MusicType::Game, MusicPlayMode::Random);
    drawn.insert(m.CurrentSound());
    m.Stop();
  }
  EXPECT_EQ(drawn, (std::set<std::string>{"event:/MUS/Game", "event:/MUS/Game2"}));
  m.Play(MusicType::Game, MusicPlayMode::Loop);
  Step();
  m.SetParameter("Musprogress", 1);
  Step();
  // Asks for the current track instead of a fixed path, so the check holds whichever of the two
  // Loop picked.
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Parameter, m.CurrentSound()), 1);
  EXPECT_EQ(Errors(), 0) << ctx->logger().Last();
}

TEST_F(MusicAndSounds, MusicWithoutTracksAndMutedPlayersPlayNothing) {
  MusicPlayer& m = Player();
  m.Play(MusicType::Main, MusicPlayMode::JustOne);
  Step();
  struct Case {
    const char* name;
    MusicType type;
  };
  // A failed Play must leave the player as it was: Main stays the current music and keeps
  // sounding.
  for (const Case& c : {Case{"a slot without tracks", MusicType::ReadyGo}}) {
    m.Play(c.type, MusicPlayMode::Loop);
    Step();
    EXPECT_EQ(m.CurrentMusic(), MusicType::Main) << c.name;
    EXPECT_TRUE(m.IsPlaying()) << c.name << ": the playing music goes on";
  }
  EXPECT_EQ(Errors(), 1);
  // The message gives the type as a number; 1 is ReadyGo, the type of the slot without tracks.
  EXPECT_EQ(ctx->logger().Last(), "No music for MusicType 1");
  // Muted: nothing starts and a playing music is not stopped.
  gs->SetIsMuteSound(true);
  // Stop is ignored too while muted, which is why Main still plays below and no Stopping record
  // exists.
  m.Stop();
  m.Play(MusicType::GameEnd, MusicPlayMode::JustOne);
  Step();
  EXPECT_TRUE(m.IsPlaying());
  EXPECT_EQ(Started(), (std::vector<std::string>{"event:/MUS/Main"}));
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Stopping), 0);
}

TEST_F(MusicAndSounds, ASecondPlayerGivesWayToTheFirst) {
  MusicPlayer& first = Player();
  engine::LoadScope ls(*ctx, "MusicPlayer.json");
  ctx->InstantiateTree(engine::Json::parse(kPlayer), ls, nullptr);  // destroys itself at once
  Step();
  EXPECT_EQ(MusicPlayer::Instance(), &first);
  // A player that knows no slot of a type logs and plays nothing.
  engine::Json none = {{"name", "Bare"}, {"components", {{{"type", "MusicPlayer"}}}}};
  first.Stop();
  // The first player has to be gone, with a step run, before the bare one is made; otherwise the
  // newcomer would give way and never become the instance.
  ctx->Destroy(&first.node());
  Step();
  engine::Node* bare = ctx->InstantiateTree(none, ls, nullptr);
  auto* m = bare->GetComponent<MusicPlayer>();
  ASSERT_EQ(MusicPlayer::Instance(), m);
  // Drops what was recorded so far, so the empty list below speaks for the bare player alone. It
  // covers parameter changes as well as plays.
  rec->Clear();
  m->Play(MusicType::Game, MusicPlayMode::Loop);
  m->SetParameter("Musprogress", 1);
  Step();
  EXPECT_TRUE(rec->records().empty());
  EXPECT_FALSE(m->IsPlaying());
}

TEST_F(MusicAndSounds, ACachedSoundKeepsThePathItWasMadeWithUntilTheCameraLeaves) {
  // The first path is for the object the camera is bound to, the second for hearing it from
  // elsewhere.
  const PlayerSound hum{"event:/SFX/Hum1P", "event:/SFX/Hum3P"};
  engine::Node* role = ctx->CreateNode("Role");
  engine::Node* other = ctx->CreateNode("Other");
  auto& player = role->AddComponent<SoundPlayer>();
  player.Play(&hum, role);  // no match camera: nothing
  Step();
  EXPECT_TRUE(Started().empty());
  auto& cm = fakes::CameraManager::Make(*ctx, {0, 20, 0}, 90, 5);
  cm.binder = other;
  player.Play(&hum, role);  // heard from another node: 3P
  Step();
  cm.binder = role;
  player.Play(&hum, role);  // restarts the cached 3P instance
  Step();
  EXPECT_EQ(Started(), (std::vector<std::string>{"event:/SFX/Hum3P", "event:/SFX/Hum3P"}));
  // Two starts but one instance: the second Play reused the cached sound, although the camera is
  // now on the role and a new instance would be 1P.
  EXPECT_EQ(audio().InstanceCount("event:/SFX/Hum3P"), 1);
  player.Stop(&hum);
  Step(30);
  EXPECT_EQ(audio().InstanceCount("event:/SFX/Hum3P"), 1) << "stopped but still cached";
  // The camera leaves the role: everything is released; the next play makes a 1P instance.
  ctx->Service<CameraManagerEvents>().BinderChangged.Raise(role, other);
  Step(30);
  EXPECT_EQ(audio().InstanceCount("event:/SFX/Hum3P"), 0);
  // The binder still points at the role, since only the event was raised and the field was not
  // changed. The emptied cache therefore makes this play choose the 1P path.
  player.Play(&hum, role);
  Step();
  EXPECT_EQ(Started().back(), "event:/SFX/Hum1P");
  // Invalid sounds and muted players do nothing.
  const PlayerSound none{};
  player.Play(&none, role);
  player.Play(nullptr, role);
  gs->SetIsMuteSound(true);
  player.Play(&hum, role);
  Step();
  // Two starts of Hum3P and one of Hum1P; the empty, null and muted plays added none.
  EXPECT_EQ(Started().size(), 3u);
  gs->SetIsMuteSound(false);
  ctx->Destroy(role);
  Step(30);
  EXPECT_EQ(audio().InstanceCount("event:/SFX/Hum1P"), 0) << "released with its object";
}

TEST_F(MusicAndSounds, HitSoundsFollowTheTargetsSurface) {
  // Each slot leaves its first path empty and fills the second, the one heard here. IronWall
  // appears twice to show that the search stops at the first match.
  SurfaceSound hits;
  hits.slots = {{SurfaceType::Hard, {"", "event:/SFX/Wood"}},
                {SurfaceType::IronWall, {"", "event:/SFX/Iron"}},
                {SurfaceType::IronWall, {"", "event:/SFX/Iron2"}}};
  fakes::CameraManager::Make(*ctx, {0, 20, 0}, 90, 5);
  engine::Node* shooter = ctx->CreateNode("Shooter");
  struct Case {
    const char* name;
    bool entity;
    SurfaceType surface;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"hard", true, SurfaceType::Hard, {"event:/SFX/Wood"}},
      {"iron: only the first slot", true, SurfaceType::IronWall, {"event:/SFX/Iron"}},
      {"water: no slot", true, SurfaceType::Water, {}},
      {"no entity", false, SurfaceType::Hard, {}},
  };
  for (const Case& c : cases) {
    // Without this, sounds from the earlier cases would be counted in the next one.
    rec->Clear();
    engine::Node* target = ctx->CreateNode("Target");
    // The surface is read from the target's Entity. The last case leaves it out and expects
    // silence, even though its row says Hard.
    if (c.entity) target->AddComponent<Entity>().SurfaceType = c.surface;
    hits.Play(shooter, target);
    // A null target must add nothing; a sound from it would make the list longer than expected.
    hits.Play(shooter, nullptr);
    Step();
    EXPECT_EQ(Started(), c.heard) << c.name;
  }
}

}  // namespace
