// Voices and role sounds: the voice channel rule (priority, a busy channel, a stopped line), the
// voice forms by relation with their catalogue properties, and the role sound player's events.
#include <gtest/gtest.h>

#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/item.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/recording.h"
#include "engine/core/random.h"
#include "combat/weapon/weapon_info.h"
#include "foundation/contracts/match.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/role/role_extersion.h"
#include "match/role/voice_speaker.h"
#include "role_world.h"

namespace {

using engine::AudioRecord;
using foundation::VoiceInfo;

const char* kVoices = R"({
  "events": {
    "event:/VO/A": { "length": 1, "properties": { "priority": 5, "channel": 1 } },
    "event:/VO/B": { "length": 1, "properties": { "priority": 5, "channel": 1 } },
    "event:/VO/C": { "length": 1, "properties": { "priority": 4.4, "channel": 1 } },
    "event:/VO/D": { "length": 1, "properties": { "priority": 2.5, "channel": 2.5 } },
    "event:/VO/Self": { "length": 1 },
    "event:/VO/Ally": { "length": 1 }
  }
})";

// The camera the listener follows.
class FollowCamera : public engine::Component, public foundation::ICameraManager {
 public:
  engine::Ref<engine::Node> binder;
  engine::Node* Binder() const override { return binder.get(); }
  void Bind(engine::Vector3) override {}
  engine::Camera* bindCamera() const override { return nullptr; }
  float Height() const override { return 10; }
  void Shake(float, float, float) override {}
  static FollowCamera& Make(engine::Context& ctx, engine::Node* follow) {
    auto& cm = ctx.CreateNode("MatchCamera")->AddComponent<FollowCamera>();
    cm.binder = engine::Ref<engine::Node>(follow);
    engine::Provide<foundation::ICameraManager>(ctx, &cm, &cm);
    return cm;
  }
};

VoiceInfo Voice(const char* enemy) {
  VoiceInfo v;
  v.self.sound = "event:/VO/Self";
  v.ally.sound = "event:/VO/Ally";
  v.enemy.sound = enemy;
  return v;
}

class VoiceChannels : public ::testing::Test {
 protected:
  VoiceChannels() : scope(ctx) {
    audio().SetDeviceOutputEnabled(false);
    rec = &audio().AddBackend<engine::RecordingBackend>();
    EXPECT_TRUE(audio().LoadCatalogueJson(engine::Json::parse(kVoices)));
    gs = &ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
    speaker = &ctx.CreateNode("Speaker")->AddComponent<match::VoiceSpeaker>();
  }
  static engine::Context::Options Quiet() {
    engine::Context::Options o;
    o.consoleLog = false;
    return o;
  }
  engine::AudioSystem& audio() { return ctx.Service<engine::AudioSystem>(); }
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) ctx.Step(1.0f / 60);
  }
  int Started(const char* path) { return rec->Count(AudioRecord::Kind::Started, path); }
  engine::Context ctx{Quiet()};
  engine::Context::Scope scope;
  engine::RecordingBackend* rec = nullptr;
  foundation::GameStates* gs = nullptr;
  match::VoiceSpeaker* speaker = nullptr;
  VoiceInfo a = Voice("event:/VO/A"), b = Voice("event:/VO/B"), c = Voice("event:/VO/C"), d = Voice("event:/VO/D");
};

TEST_F(VoiceChannels, PriorityBusyChannelsAndStoppedLines) {
  // Without a followed role the speaker counts as an enemy.
  struct Case {
    const char* name;
    const VoiceInfo* line;
    bool taken;
  };
  const Case cases[] = {
      {"a free channel", &a, true},
      {"another line of equal priority replaces it", &b, true},
      {"a lower priority is dropped", &c, false},
      {"the same line does not restart itself", &b, false},
      {"another channel plays beside it", &d, true},
      {"nothing to say", nullptr, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(speaker->Play(k.line), k.taken) << k.name;
    Step();
  }
  EXPECT_EQ(Started("event:/VO/A"), 1);
  EXPECT_EQ(Started("event:/VO/B"), 1);
  EXPECT_EQ(Started("event:/VO/C"), 0);
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Stopping, "event:/VO/A"), 1) << "the replaced line fades out";
  ASSERT_EQ(speaker->channels().size(), 2u);
  EXPECT_EQ(speaker->channels()[1].Id, 2) << "channel 2.5 rounds to the even 2";
  EXPECT_EQ(d.enemy.Priority, 2);
  EXPECT_EQ(c.enemy.Priority, 4);
  // Once the line ended, the same line and lower ones play again.
  Step(70);
  EXPECT_TRUE(speaker->Play(&c));
  Step(70);
  EXPECT_TRUE(speaker->Play(&b));
  Step();
  EXPECT_EQ(Started("event:/VO/B"), 2);
  speaker->Stop(&b);
  EXPECT_TRUE(speaker->channels()[0].IsStopped());
  speaker->StopAll();
  EXPECT_TRUE(speaker->channels().empty());
  gs->SetIsMuteSound(true);
  EXPECT_FALSE(speaker->Play(&a));
}

TEST_F(VoiceChannels, FormsByRelation) {
  VoiceInfo v = Voice("event:/VO/A");
  EXPECT_EQ(v.Get(VoiceInfo::Self).sound, "event:/VO/Self");
  EXPECT_EQ(v.Get(VoiceInfo::Ally).sound, "event:/VO/Ally");
  EXPECT_EQ(v.Get(VoiceInfo::Enemy).sound, "event:/VO/A");
  EXPECT_TRUE(v.isParsed);
  EXPECT_EQ(v.enemy.Priority, 5);
  EXPECT_EQ(v.enemy.Channel, 1);
  EXPECT_EQ(v.self.Priority, 0) << "no properties: 0";
  EXPECT_EQ(v.Get(7).sound, "event:/VO/A");
  EXPECT_EQ(ctx.logger().Last(), "Unknown RoleRelation 7");
}

// The shipped role on the whole-match harness, heard on its owner's client.
class RoleSounds : public ::testing::Test {
 protected:
  RoleSounds() : w(2) {}
  void SetUp() override {
    ASSERT_TRUE(w.JoinAll());
    role = w.Create(0, matchtest::RoleWorld::Data(matchtest::RoleWorld::UserId(0), "P1", 1));
    robot = w.Create(0, matchtest::RoleWorld::Data(900, "Bot", 2, true));
    ASSERT_TRUE(role && robot);
    engine::Context::Scope scope(w.ctx(0));
    FollowCamera::Make(w.ctx(0), &role->node());
    rec = &w.ctx(0).Service<engine::AudioSystem>().AddBackend<engine::RecordingBackend>();
    hook = w.ctx(0).logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(m);
    });
    w.Step(0.2f);
  }
  std::vector<std::string> Heard() {
    w.Step(0.05f);
    std::vector<std::string> out;
    for (auto& r : rec->Played()) out.push_back(r.path);
    rec->Clear();
    std::sort(out.begin(), out.end());  // what starts in one frame, in any order
    return out;
  }
  matchtest::RoleWorld w;
  match::Role* role = nullptr;
  match::Role* robot = nullptr;
  engine::RecordingBackend* rec = nullptr;
  std::vector<std::string> errors;
  int hook = 0;
};

TEST_F(RoleSounds, RoleEventsPlayTheirSoundsAndVoices) {
  engine::Context::Scope scope(w.ctx(0));
  using V = std::vector<std::string>;
  role->health()->HPModified.Raise(-5);
  EXPECT_EQ(Heard(), (V{"event:/SFX/Role/RemoveHp", "event:/VO/Self/RemoveHp"}));
  role->health()->HPModified.Raise(0);
  EXPECT_EQ(Heard(), V{"event:/SFX/Role/AddHp"});
  role->health()->BPModified.Raise(3);
  role->health()->ShieldModified.Raise(-1);
  EXPECT_EQ(Heard(), (V{"event:/SFX/Role/AddShield", "event:/SFX/Role/RemoveEnergyShield"}));
  role->visibility()->InGrassChanged.Raise(true);
  role->visibility()->InGrassChanged.Raise(false);
  EXPECT_EQ(Heard(), V{"event:/SFX/Role/EnterGrass"});
  // The robot is heard third person: its grass sound has no 3P path.
  robot->visibility()->InGrassChanged.Raise(true);
  robot->health()->HPModified.Raise(-5);
  EXPECT_EQ(Heard(), V{"event:/SFX/Role/RemoveHp"}) << "an enemy's hit, without an enemy voice for it";
  // A refused weapon shot sounds dry; a charge-up hums on the role until it ends.
  combat::WeaponSkillInfo shot;
  shot.cd = 0;
  combat::SkillInfo charged;
  charged.cd = 0;
  charged.readingTime = 2;
  charged.readingSound = {"event:/SFX/Skill/Reading", "event:/SFX/Skill/Reading"};
  role->caster()->SetIsSilent(true);
  role->caster()->TryCast(shot.CreateSkill(&role->node()));
  EXPECT_EQ(Heard(), V{"event:/SFX/Role/DumbFire"});
  role->caster()->SetIsSilent(false);
  ASSERT_TRUE(role->caster()->TryCast(charged.CreateSkill(&role->node())));
  EXPECT_EQ(Heard(), V{"event:/SFX/Skill/Reading"});
  w.Step(2.5f);
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Stopping, "event:/SFX/Skill/Reading"), 1);
  rec->Clear();
  // Conveyor belts are heard by the followed role only, one loop at a time.
  role->movement()->ConveyorBeltMoved.Raise(1);
  robot->movement()->ConveyorBeltMoved.Raise(1);
  EXPECT_EQ(Heard(), V{"event:/SFX/Conveyor/SpeedUp"});
  role->movement()->ConveyorBeltMoved.Raise(-1);
  EXPECT_EQ(Heard(), V{"event:/SFX/Conveyor/SlowDown"});
  EXPECT_EQ(rec->Count(AudioRecord::Kind::Started), 0);
  role->movement()->ConveyorBeltMoved.Raise(0);
  w.Step(0.5f);
  auto& audio = w.ctx(0).Service<engine::AudioSystem>();
  EXPECT_EQ(audio.GetInstances("event:/SFX/Conveyor/SpeedUp").size() + audio.GetInstances("event:/SFX/Conveyor/SlowDown").size(), 2u)
      << "stopped but kept cached";
  for (auto* path : {"event:/SFX/Conveyor/SpeedUp", "event:/SFX/Conveyor/SlowDown"})
    for (auto& e : audio.GetInstances(path)) EXPECT_EQ(e.playbackState(), engine::PlaybackState::Stopped) << path;
  // A weapon of the best quality taken into the weapon bag is announced; others are not.
  world::ItemInfo good, plain;
  good.quality = world::ItemQuality::Level3;
  plain.quality = world::ItemQuality::Level2;
  auto goodItem = good.CreateItem(role->node());
  auto plainItem = plain.CreateItem(role->node());
  role->inventoryManager()->WeaponInventory()->Added.Raise(plainItem.get(), 1);
  EXPECT_EQ(Heard(), V{});
  role->inventoryManager()->WeaponInventory()->Added.Raise(goodItem.get(), 1);
  EXPECT_EQ(Heard(), V{"event:/VO/Self/PickGoodWeapon"});
  match::RoleManager::Of(w.ctx(0)).Died.Raise(role, nullptr);
  EXPECT_EQ(Heard(), (V{"event:/SFX/Role/Dead", "event:/VO/Self/Dead"}));
  w.ctx(0).logger().RemoveHook(hook);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  // Every role's player plays the end sound (no team manager here: the fail sound). The
  // application root reports the end without a match of its own.
  w.ctx(0).Service<foundation::GameManagerEvents>().GameEnded.Raise(nullptr);
  EXPECT_EQ(Heard(), (V{"event:/SFX/Role/Fail", "event:/SFX/Role/Fail"}));
}

// Runs a walk's mid-frame step among the roles' own updates.
class MidFrame : public engine::Component {
 public:
  std::function<void()> step;
  void Update() override {
    if (step) step();
  }
};

// A component of no role, to change a node's components and nothing else.
class Passenger : public engine::Component {};

// The speaker keeps the followed node's role between lines: over a seeded walk of the camera
// following the speaker itself, allies, enemies, a node without a role and none, of components
// added to and removed from the followed node, team changes, and destroys of the followed role
// (mid-frame, and immediate with a new role made in its place), each line takes the form of the
// relation to the role a fresh look at the followed node finds.
TEST(VoiceListener, TheKeptListenerAnswersAsAFreshLookUpOverAWalk) {
  matchtest::RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  engine::Context::Scope scope(ctx);
  match::Role* speakerRole = w.Create(0, matchtest::RoleWorld::Data(800, "Speaker", 2, true));
  ASSERT_TRUE(speakerRole && speakerRole->config() && speakerRole->config()->deadVoice);
  auto* speaker = speakerRole->node().GetComponent<match::VoiceSpeaker>();
  ASSERT_TRUE(speaker);
  const VoiceInfo* voice = speakerRole->config()->deadVoice;
  std::vector<engine::Ref<match::Role>> roles;
  int nextId = 900;
  auto spawn = [&] {
    const int n = nextId - 900;
    match::Role* r = w.Create(0, matchtest::RoleWorld::Data(nextId++, "R" + std::to_string(n), 1 + n % 2, true),
                              {static_cast<float>(n % 5), 0, 2});
    if (r) roles.push_back(engine::Ref<match::Role>(r));
    return r;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(spawn());
  FollowCamera& cm = FollowCamera::Make(ctx, nullptr);
  engine::Node* bare = ctx.CreateNode("Bare");
  auto& mid = ctx.CreateNode("MidFrame")->AddComponent<MidFrame>();
  int seen[3] = {0, 0, 0};
  auto check = [&](int step, const char* when) {
    engine::Node* followed = cm.Binder();
    const match::Role* fresh = followed ? followed->GetComponent<match::Role>() : nullptr;
    const int rel = static_cast<int>(match::RoleExtersion::GetRelationTo(speakerRole, fresh));
    const VoiceInfo::Voice& want = voice->Get(rel, &ctx);
    speaker->StopAll();
    ASSERT_TRUE(speaker->Play(voice)) << when << " step " << step;
    const VoiceInfo::Voice* got = nullptr;
    for (const auto& c : speaker->channels())
      if (c.Id == want.Channel) got = c.current;
    EXPECT_EQ(got, &want) << when << " step " << step << ": " << (got ? got->sound : "nothing") << " for " << want.sound;
    ++seen[rel % 3];
  };
  engine::Random rng(9);
  for (int step = 0; step < 300 && !HasFailure(); ++step) {
    std::vector<match::Role*> live;
    for (auto& r : roles)
      if (match::Role* p = r.get()) live.push_back(p);
    if (live.size() < 3) spawn();
    if (live.empty()) continue;
    match::Role* r = live[static_cast<size_t>(rng.Range(0, static_cast<int>(live.size())))];
    engine::Node* followed = cm.Binder();
    match::Role* followedRole = followed ? followed->GetComponent<match::Role>() : nullptr;
    std::function<void()> midStep;
    switch (rng.Range(0, 10)) {
      case 0:
      case 1: cm.binder = engine::Ref<engine::Node>(&r->node()); break;
      case 2: cm.binder = engine::Ref<engine::Node>(&speakerRole->node()); break;
      case 3: cm.binder = engine::Ref<engine::Node>(rng.Range(0, 2) == 0 ? bare : nullptr); break;
      case 4:
        if (followed) followed->AddComponent<Passenger>();
        break;
      case 5:
        if (followed)
          if (auto* p = followed->GetComponent<Passenger>()) ctx.DestroyImmediate(p);
        break;
      case 6:
        if (followedRole && followedRole->entity()) followedRole->entity()->TeamId = rng.Range(1, 3);
        break;
      case 7:
        if (followedRole && followedRole != speakerRole)
          midStep = [&ctx, ref = engine::Ref<match::Role>(followedRole)] {
            if (match::Role* p = ref.get()) ctx.Destroy(&p->node());  // gone at the frame's end
          };
        break;
      case 8:  // the followed role goes at once and a new one is followed, maybe in its place
        if (followedRole && followedRole != speakerRole) {
          ctx.DestroyImmediate(&followedRole->node());
          if (match::Role* again = spawn()) cm.binder = engine::Ref<engine::Node>(&again->node());
        }
        break;
      default: break;
    }
    check(step, "between frames");
    mid.step = [&, midStep, step] {
      check(step, "mid-frame, before");
      if (midStep) midStep();
      check(step, "mid-frame, after");
    };
    w.Step(0.1f);
    mid.step = nullptr;
    check(step, "after the frame");
  }
  for (int k = 0; k < 3; ++k) EXPECT_GT(seen[k], 0) << "relation " << k;
}

}  // namespace
