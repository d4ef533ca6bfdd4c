/*
 * Drives the audio system through gtest cases that step a Context by hand, so a sound starts,
 * fades and ends on a frame the test can name. A JSON catalogue is loaded first. Calls on the
 * system or on instance handles then change the state, and a step of the context moves the
 * timelines on. Results are read back from the handles, the logger's counts, the last mix and a
 * backend that records what it is told. Several cases run two contexts through the same seeded
 * walk and demand equal results. The later cases render through the SDL mixer, offline or on the
 * dummy driver, from a small WAV file written for each test.
 */
#include "engine/audio/audio.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "engine/audio/listener.h"
#include "engine/audio/recording.h"
#include "engine/audio/sdl_mixer.h"
#include "engine/core/random.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Catalogue lengths, fades and sustain points used with this step are multiples of it, so each
// boundary falls on a whole frame: a length of 0.5 is 4 steps, a fade of 0.25 is 2. A value such
// as 0.3 would break the exact position checks.
constexpr float kDt = 0.125f;  // exact in binary, so timeline sums are exact

// Many expected numbers below come from here. Loop brings its own fade of 0.25 while Theme falls
// back on the top-level 0.5; Shoot alone is 3D; "bus:/SFX" is not in the "buses" list, which lets
// a test check that it exists as a parent.
const char* kCatalogue = R"({
  "fadeOut": 0.5,
  "volumeGroups": { "vca:/SFX": 1, "vca:/MUS": 0.8 },
  "buses": ["bus:/SFX/Weapons", "bus:/MUS"],
  "events": {
    "event:/SFX/Shoot": { "length": 0.5, "3d": true, "bus": "bus:/SFX/Weapons", "volumeGroups": ["vca:/SFX"],
                          "minDistance": 1, "maxDistance": 11 },
    "event:/SFX/Loop": { "loop": true, "bus": "bus:/SFX", "volumeGroups": ["vca:/SFX"], "fadeOut": 0.25,
                         "parameters": { "health": { "min": 0, "max": 100, "default": 100 } } },
    "event:/MUS/Theme": { "loop": true, "bus": "bus:/MUS", "volumeGroups": ["vca:/MUS"] },
    "event:/VO/Line": { "length": 1, "bus": "bus:/VO", "properties": { "priority": 4.5, "channel": 2 } },
    "event:/SFX/Charge": { "length": 2, "sustainAt": 0.5, "bus": "bus:/SFX" }
  },
  "snapshots": { "snapshot:/Quiet": { "buses": { "bus:/SFX": 0.25 } } }
})";

// Only the console output is turned off. The logger still counts messages, which the tests rely on
// when they expect errors.
Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

// Gives each test a fresh context with the catalogue loaded and a recording backend listening. No
// device is opened, so what would be heard is judged from the records and from lastMix().
class AudioTest : public ::testing::Test {
 protected:
  AudioTest() : ctx_(Quiet()) {}
  void SetUp() override {
    // Turned off before a sound can play, so these tests do not depend on the audio hardware of
    // the machine.
    audio().SetDeviceOutputEnabled(false);
    // The system creates the backend and hands out a reference, so this pointer is borrowed and
    // must not be deleted here.
    rec_ = &audio().AddBackend<RecordingBackend>();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
    // half-loaded catalogue.
    ASSERT_TRUE(audio().LoadCatalogueJson(Json::parse(kCatalogue)));
  }
  AudioSystem& audio() { return ctx_.Service<AudioSystem>(); }
  // Advances frame by frame rather than by one long step, since a sound starts in its first frame
  // and moves on only from the second.
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) ctx_.Step(kDt);
  }
  // The count runs over the whole life of the context, so tests that provoke errors take it
  // beforehand and compare the difference.
  int Errors() const { return const_cast<Context&>(ctx_).logger().Count(LogType::Error); }
  // Finds the instance in the last mix by its id. A gain of 0 is a real answer (a sound beyond its
  // maximum distance is still mixed), so absence needs a value no gain can have.
  float GainOf(const EventInstance& e) const {
    for (auto& m : const_cast<AudioTest*>(this)->audio().lastMix())
      if (m.id == e.id()) return m.gain;
    return -1;  // not audible
  }

  Context ctx_;
  // Set in SetUp, because the backend can only be added once the context exists.
  RecordingBackend* rec_ = nullptr;
};

TEST_F(AudioTest, InstanceRunsOnTheGameClockAndEndsAfterItsLength) {
  EventInstance e = audio().CreateInstance("event:/SFX/Shoot");
  ASSERT_TRUE(e.isValid());
  EXPECT_EQ(e.playbackState(), PlaybackState::Stopped);
  EXPECT_TRUE(e.Start());
  EXPECT_EQ(e.playbackState(), PlaybackState::Starting);
  // The first frame takes the sound from Starting to Playing and leaves its position at 0; the
  // clock's step counts from the next frame.
  Step();
  EXPECT_EQ(e.playbackState(), PlaybackState::Playing);
  EXPECT_EQ(rec_->Count(AudioRecord::Kind::Started, "event:/SFX/Shoot"), 1);

  // A paused clock holds the timeline.
  ctx_.time().timeScale = 0;
  // Ten frames would be 1.25 s, more than twice the event's length, so the sound would have ended
  // if the time scale were ignored.
  Step(10);
  EXPECT_EQ(e.playbackState(), PlaybackState::Playing);
  EXPECT_DOUBLE_EQ(e.timelinePosition(), 0.0);
  ctx_.time().timeScale = 1;

  Step(3);  // 0.375 of 0.5 s
  EXPECT_EQ(e.playbackState(), PlaybackState::Playing);
  // The fourth counted step brings the position to 0.5, which equals the length: the end is
  // reached at the length, not one frame past it.
  Step();
  EXPECT_EQ(e.playbackState(), PlaybackState::Stopped);
  EXPECT_TRUE(e.isValid()) << "not released: the handle stays usable";
  EXPECT_EQ(rec_->Count(AudioRecord::Kind::Stopped, "event:/SFX/Shoot"), 1);

  // Started again, it plays from the beginning.
  e.Start();
  // One frame to start at 0 and one to advance, hence 0.125 rather than 0.25.
  Step(2);
  EXPECT_EQ(e.playbackState(), PlaybackState::Playing);
  EXPECT_DOUBLE_EQ(e.timelinePosition(), 0.125);

  // A looping event never ends by itself.
  EventInstance loop = audio().CreateInstance("event:/SFX/Loop");
  loop.Start();
  // About 25 s of game time, with no length in the catalogue to end it.
  Step(200);
  EXPECT_EQ(loop.playbackState(), PlaybackState::Playing);
  EXPECT_EQ(Errors(), 0);
}

// Follows an instance through its ways of ending: faded, released while playing, stopped at once,
// and stopped before its first frame. Release only marks a sounding instance to be freed at its
// end, while a stopped one goes immediately.
TEST_F(AudioTest, FadeOutAndRelease) {
  EventInstance a = audio().CreateInstance("event:/SFX/Loop");  // its own fade: 0.25 s
  a.Start();
  Step();
  EXPECT_FLOAT_EQ(GainOf(a), 1.0f);
  a.Stop();
  // The state and the record change inside Stop itself, without waiting for a frame.
  EXPECT_EQ(a.playbackState(), PlaybackState::Stopping);
  EXPECT_EQ(rec_->Count(AudioRecord::Kind::Stopping), 1);
  // The fade is linear: 0.125 s of 0.25 s leaves a gain of 0.5, and the next step completes it.
  Step();
  EXPECT_EQ(a.playbackState(), PlaybackState::Stopping);
  EXPECT_FLOAT_EQ(GainOf(a), 0.5f) << "half of the fade is over";
  Step();
  EXPECT_EQ(a.playbackState(), PlaybackState::Stopped);
  EXPECT_FLOAT_EQ(GainOf(a), -1.0f) << "no longer in the mix";
  EXPECT_TRUE(a.isValid());
  EXPECT_TRUE(a.Release());
  EXPECT_FALSE(a.isValid()) << "a stopped instance is freed by its release";
  // The handle is still in scope, so this shows that freeing depends on Release and not on the
  // handle's lifetime.
  EXPECT_EQ(audio().liveInstanceCount(), 0);

  // Released while playing: it goes on, and is freed once its fade (the catalogue's 0.5 s) ends.
  EventInstance b = audio().CreateInstance("event:/MUS/Theme");
  b.Start();
  Step();
  b.Release();
  // A full second after the release the loop still plays, since nothing has asked it to stop.
  Step(8);
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.playbackState(), PlaybackState::Playing);
  b.Stop(StopMode::AllowFadeOut);
  // Three steps are 0.375 s of the 0.5 s fade. The fourth ends it, and the pending release then
  // frees the instance in that same frame.
  Step(3);
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.playbackState(), PlaybackState::Stopping);
  Step();
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.playbackState(), PlaybackState::Stopped) << "a freed handle reads neutral";
  EXPECT_EQ(rec_->Count(AudioRecord::Kind::Released, "event:/MUS/Theme"), 1);

  // An immediate stop skips the fade; so does any stop with a fade time of 0.
  EventInstance c = audio().CreateInstance("event:/SFX/Loop");
  c.Start();
  Step();
  c.Stop(StopMode::Immediate);
  EXPECT_EQ(c.playbackState(), PlaybackState::Stopped);
  // Theme names no fade of its own, so it takes the default. It is changed before the instance is
  // created and stopped, and Stop then has nothing to fade.
  audio().SetDefaultFadeOut(0);
  EventInstance d = audio().CreateInstance("event:/MUS/Theme");
  d.Start();
  Step();
  d.Stop();
  EXPECT_EQ(d.playbackState(), PlaybackState::Stopped);

  // Stopping before it was ever heard: nothing to fade, nothing recorded.
  EventInstance e = audio().CreateInstance("event:/MUS/Theme");
  e.Start();
  // No frame has run since Start, so the instance is still Starting and goes straight to stopped;
  // the release that follows can free it at once.
  e.Stop();
  e.Release();
  EXPECT_FALSE(e.isValid());
  // The two starts are those of b and d. The last instance was stopped before its first frame and
  // must not add a third.
  EXPECT_EQ(rec_->Count(AudioRecord::Kind::Started, "event:/MUS/Theme"), 2);
}

TEST_F(AudioTest, SustainPointHoldsUntilKeyOff) {
  EventInstance e = audio().CreateInstance("event:/SFX/Charge");
  e.Start();
  // The position reaches 0.5 on the fifth frame; the other five must leave it there.
  Step(10);
  EXPECT_EQ(e.playbackState(), PlaybackState::Sustaining);
  EXPECT_DOUBLE_EQ(e.timelinePosition(), 0.5);
  EXPECT_TRUE(e.KeyOff());
  // From 0.5, eleven steps of 0.125 give 1.875, just short of the length of 2. The twelfth reaches
  // it.
  Step(11);  // 1.5 s left after the sustain point
  EXPECT_EQ(e.playbackState(), PlaybackState::Playing);
  Step();
  EXPECT_EQ(e.playbackState(), PlaybackState::Stopped);
}

// Slots freed by one event are taken by the next of any kind, snapshots too: each instance keeps
// to its own event's timeline (length, sustain point, looping), frame by frame, whatever the slot
// held before.
TEST_F(AudioTest, ReusedSlotsFollowTheTimelineOfTheirNewEvent) {
  // What the catalogue says about one event, restated as numbers the test can compute with.
  struct Kind {
    const char* path;
    double length;  // < 0: never ends by itself
    // Below 0 means the event has no sustain point.
    double sustainAt;
  };
  // These figures repeat kCatalogue by hand, so a change to a length or sustain point there has to
  // be made here as well.
  const Kind kinds[] = {{"event:/SFX/Shoot", 0.5, -1}, {"event:/SFX/Loop", -1, -1}, {"event:/VO/Line", 1, -1},
                        {"event:/SFX/Charge", 2, 0.5}, {"event:/MUS/Theme", -1, -1}, {"snapshot:/Quiet", -1, -1}};
  // A playing instance with the number of frames stepped since its start, from which its expected
  // position is computed independently of the system.
  struct Live {
    const Kind* kind;
    EventInstance e;
    int frames = 0;
  };
  // A fixed seed makes the walk the same on each run, so a failing step number can be reproduced.
  Random rng(5);
  std::vector<Live> live;
  for (int step = 0; step < 400; ++step) {
    // Free one now and then (its slot goes to the next made), and make one when few play.
    if (!live.empty() && rng.Range(0, 4) == 0) {
      // The upper bound of Range is exclusive for integers, which is why a size can be passed
      // directly to get a valid index.
      const size_t i = static_cast<size_t>(rng.Range(0, static_cast<int>(live.size())));
      // A snapshot is started and stopped by path, so it is ended that way and needs no Release;
      // an event instance needs both calls to be freed.
      if (std::string_view(live[i].kind->path).starts_with("snapshot:"))
        audio().StopSnapshot(live[i].kind->path, StopMode::Immediate);
      else {
        live[i].e.Stop(StopMode::Immediate);
        live[i].e.Release();
      }
      // An immediate stop leaves no fade to wait for, so the handle must already be invalid before
      // the next instance takes the slot.
      EXPECT_FALSE(live[i].e.isValid()) << live[i].kind->path << " at step " << step;
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Keeping at most four alive makes new instances land in recently freed slots again and again,
    // which is the case under test.
    if (live.size() < 4) {
      const Kind& k = kinds[rng.Range(0, static_cast<int>(std::size(kinds)))];
      const bool snapshot = std::string_view(k.path).starts_with("snapshot:");
      bool taken = false;
      // Starting an active snapshot keeps the existing instance, so tracking it twice would give
      // one timeline two different frame counts. Comparing addresses works because each kind is an
      // element of the one table.
      for (auto& l : live) taken |= snapshot && l.kind == &k;
      if (!taken) {
        if (snapshot) {
          ASSERT_TRUE(audio().StartSnapshot(k.path));
          // StartSnapshot returns only success, so the handle is fetched by path. Index 0 is the
          // right one because a snapshot has at most one instance.
          live.push_back({&k, audio().GetInstances(k.path).at(0)});
        } else {
          live.push_back({&k, audio().CreateInstance(k.path)});
          live.back().e.Start();
        }
      }
    }
    Step();
    for (auto& l : live) {
      ++l.frames;
      // Started in the first frame, then a step of the clock a frame.
      const double t = (l.frames - 1) * static_cast<double>(kDt);
      const Kind& k = *l.kind;
      PlaybackState want = PlaybackState::Playing;
      double at = t;
      // Tested before the length because this walk never calls KeyOff: Charge holds at 0.5 for
      // good and must not be expected to end at 2.
      if (k.sustainAt >= 0 && t >= k.sustainAt) {
        want = PlaybackState::Sustaining;
        at = k.sustainAt;
      } else if (k.length >= 0 && t >= k.length) {
        want = PlaybackState::Stopped;
      }
      ASSERT_EQ(l.e.playbackState(), want) << k.path << " after " << l.frames << " frames, step " << step;
      // Stopped instances stay in the list until they are freed, but only their state is checked.
      if (want != PlaybackState::Stopped) {
        EXPECT_EQ(l.e.timelinePosition(), at) << k.path << " after " << l.frames << " frames";
      }
    }
  }
  EXPECT_EQ(Errors(), 0);
}

TEST_F(AudioTest, ParametersAreDeclaredClampedAndRecorded) {
  EventInstance e = audio().CreateInstance("event:/SFX/Loop");
  // Read before the sound starts, so the value comes from the catalogue and not from a set.
  EXPECT_FLOAT_EQ(e.GetParameter("health"), 100.0f) << "the declared default";
  // Set before the start, this value travels with the start record and makes no parameter record
  // of its own, which the count of 1 further down depends on.
  EXPECT_TRUE(e.SetParameter("health", 42));
  Attributes3D at;
  at.position = {1, 2, 3};
  // The place is given before the start so that the start record already carries it.
  e.Set3DAttributes(at);
  e.Start();
  Step();
  auto played = rec_->Played("event:/SFX/Loop");
  ASSERT_EQ(played.size(), 1u);
  ASSERT_EQ(played[0].parameters.size(), 1u);
  EXPECT_EQ(played[0].parameters[0].first, "health");
  EXPECT_FLOAT_EQ(played[0].parameters[0].second, 42.0f);
  EXPECT_EQ(played[0].position, Vector3(1, 2, 3));

  // Changes while playing are recorded once per change.
  e.SetParameter("health", 41);
  // Setting the value it already has must not reach the backends, or a game that sets a parameter
  // each frame would flood them.
  e.SetParameter("health", 41);
  EXPECT_EQ(rec_->Count(AudioRecord::Kind::Parameter), 1);
  // An out-of-range value is accepted and clamped to the declared 0..100, so the call succeeds;
  // only input with no usable meaning returns false.
  EXPECT_TRUE(e.SetParameter("health", 250));
  EXPECT_FLOAT_EQ(e.GetParameter("health"), 100.0f);
  EXPECT_TRUE(e.SetParameter("health", -3));
  EXPECT_FLOAT_EQ(e.GetParameter("health"), 0.0f);

  // Bad input: reported, the value stays.
  EXPECT_FALSE(e.SetParameter("health", std::nanf("")));
  EXPECT_FLOAT_EQ(e.GetParameter("health"), 0.0f);
  // Taken after the NaN call so that its report is not counted with those of the unknown name.
  int before = Errors();
  // Parameter names are case-sensitive: "Health" is not the declared "health".
  EXPECT_FALSE(e.SetParameter("Health", 1));
  EXPECT_FALSE(e.SetParameter("Health", 2));
  EXPECT_EQ(Errors(), before + 1) << "an unknown parameter is reported once";
}

// Stopping a bus reaches the events on it and on the buses below it. Shoot sits on a child of
// "bus:/SFX", Loop on the bus itself and Theme outside it, so one call shows all three relations.
TEST_F(AudioTest, StopAllEventsOfABusAndItsChildren) {
  EventInstance shoot = audio().CreateInstance("event:/SFX/Shoot");  // bus:/SFX/Weapons
  EventInstance loop = audio().CreateInstance("event:/SFX/Loop");    // bus:/SFX
  EventInstance music = audio().CreateInstance("event:/MUS/Theme");  // bus:/MUS
  for (EventInstance* e : {&shoot, &loop, &music}) e->Start();
  ASSERT_TRUE(audio().StartSnapshot("snapshot:/Quiet"));
  Step();

  EXPECT_TRUE(audio().HasBus("bus:/SFX")) << "a parent of a declared bus exists";
  EXPECT_TRUE(audio().StopAllEvents("bus:/SFX", StopMode::Immediate));
  EXPECT_EQ(shoot.playbackState(), PlaybackState::Stopped);
  EXPECT_EQ(loop.playbackState(), PlaybackState::Stopped);
  EXPECT_EQ(music.playbackState(), PlaybackState::Playing);

  // The master bus takes everything, with fade-out; snapshots are not on a bus.
  EXPECT_TRUE(audio().StopAllEvents("bus:/"));
  EXPECT_EQ(music.playbackState(), PlaybackState::Stopping);
  EXPECT_TRUE(audio().IsSnapshotActive("snapshot:/Quiet"));

  int before = Errors();
  EXPECT_FALSE(audio().StopAllEvents("bus:/Nope"));
  EXPECT_FALSE(audio().StopAllEvents("bus:/Nope"));
  EXPECT_FALSE(audio().StopAllEvents("bus:/SF")) << "a bus is matched by whole names, not prefixes";
  // Three failed calls but two different names: an unknown bus is reported once for each path.
  EXPECT_EQ(Errors(), before + 2);
}

TEST_F(AudioTest, VolumeGroupsScaleTheirEvents) {
  // Before any SetVolume the group has the level given in the catalogue.
  EXPECT_FLOAT_EQ(audio().GetVolume("vca:/MUS"), 0.8f);
  EventInstance music = audio().CreateInstance("event:/MUS/Theme");
  EventInstance loop = audio().CreateInstance("event:/SFX/Loop");
  music.Start();
  loop.Start();
  Step();
  EXPECT_FLOAT_EQ(GainOf(music), 0.8f);
  EXPECT_TRUE(audio().SetVolume("vca:/MUS", 0.25f));
  // A finite value out of range is clamped and the call succeeds, in contrast to the NaN below,
  // which is refused and leaves the old value.
  EXPECT_TRUE(audio().SetVolume("vca:/SFX", 7));
  Step();
  EXPECT_FLOAT_EQ(GainOf(music), 0.25f);
  EXPECT_FLOAT_EQ(audio().GetVolume("vca:/SFX"), 1.0f) << "clamped to 0..1";
  EXPECT_FLOAT_EQ(GainOf(loop), 1.0f);

  int before = Errors();
  EXPECT_FALSE(audio().SetVolume("vca:/SFX", std::nanf("")));
  EXPECT_FLOAT_EQ(audio().GetVolume("vca:/SFX"), 1.0f);
  EXPECT_FALSE(audio().SetVolume("vca:/Nope", 1));
  // Reading an unknown group gives 0 and adds no second report to the one made by the set above.
  EXPECT_FLOAT_EQ(audio().GetVolume("vca:/Nope"), 0.0f);
  EXPECT_EQ(Errors(), before + 2) << "the bad value once, the unknown group once";

  // A catalogue loaded later sets a playing event's group anew.
  ASSERT_TRUE(audio().LoadCatalogueJson(Json::parse(R"({ "volumeGroups": { "vca:/MUS": 0.5 } })")));
  // The new catalogue's 0.5 replaces the 0.25 set by hand earlier, and the running instance picks
  // it up without a restart.
  Step();
  EXPECT_FLOAT_EQ(GainOf(music), 0.5f);
}

// A headless client (no device, no backend) makes no mix in its frames; asked for one, it gives
// what a heard client was given, snapshot ducking, volume groups, rolloff and pan alike.
TEST(AudioUnheard, MixAskedForMatchesTheOneAHeardClientGets) {
  // Both contexts get identical calls. They differ in the recording backend alone, which is what
  // makes the first one mix in its frames.
  Context heard(Quiet()), unheard(Quiet());
  RecordingBackend* rec = nullptr;
  for (Context* c : {&heard, &unheard}) {
    AudioSystem& a = c->Service<AudioSystem>();
    a.SetDeviceOutputEnabled(false);
    if (c == &heard) rec = &a.AddBackend<RecordingBackend>();
    ASSERT_TRUE(a.LoadCatalogueJson(Json::parse(kCatalogue)));
    a.SetListener({});
    ASSERT_TRUE(a.PlayOneShot("event:/SFX/Shoot", {6, 0, 0}));
    ASSERT_TRUE(a.PlayOneShot("event:/SFX/Shoot", {-3, 0, 2}));
    // The handle is dropped at once, yet the sound plays on: a handle does not own its instance.
    a.CreateInstance("event:/MUS/Theme").Start();
    ASSERT_TRUE(a.StartSnapshot("snapshot:/Quiet"));
    ASSERT_TRUE(a.SetVolume("vca:/SFX", 0.5f));
  }
  // Three frames keep both one-shots, which last 0.5 s, in the mix for each comparison.
  for (int frame = 0; frame < 3; ++frame) {
    heard.Step(kDt);
    unheard.Step(kDt);
    const auto& want = rec->lastMix();
    const auto& got = unheard.Service<AudioSystem>().lastMix();
    ASSERT_EQ(got.size(), want.size()) << "frame " << frame;
    // Two empty mixes would compare as equal and prove nothing.
    ASSERT_FALSE(want.empty());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].id, want[i].id);
      // Compared exactly, not with a tolerance: a mix made on request has to give the same bits as
      // one made in the frame.
      EXPECT_EQ(got[i].gain, want[i].gain) << "voice " << i << ", frame " << frame;
      EXPECT_EQ(got[i].pan, want[i].pan) << "voice " << i << ", frame " << frame;
    }
  }
}

TEST_F(AudioTest, OneShotsPlayWhereAskedAndFreeThemselves) {
  audio().SetListener({});  // at the origin, facing +z: +x is to the right
  EXPECT_TRUE(audio().PlayOneShot("event:/SFX/Shoot", {6, 0, 0}));
  EXPECT_TRUE(audio().PlayOneShot("event:/SFX/Shoot", {0, 0, -20}));
  // Counted before the first step: a one-shot occupies its instance from the call, not from the
  // frame it is first heard in.
  EXPECT_EQ(audio().InstanceCount("event:/SFX/Shoot"), 2);
  Step();
  auto played = rec_->Played("event:/SFX/Shoot");
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].position, Vector3(6, 0, 0));
  ASSERT_EQ(audio().lastMix().size(), 2u);
  // At distance 6 the linear rolloff gives (11 - 6) / (11 - 1) = 0.5, and the sound lies fully to
  // the right, so the pan is 1.
  EXPECT_FLOAT_EQ(audio().lastMix()[0].gain, 0.5f) << "half way through the 1..11 rolloff";
  EXPECT_FLOAT_EQ(audio().lastMix()[0].pan, 1.0f);
  EXPECT_FLOAT_EQ(audio().lastMix()[1].gain, 0.0f) << "beyond the maximum distance";
  // With the frame that started them these four make 0.5 s, the full length, and the instances
  // were released when they were made.
  Step(4);
  EXPECT_EQ(audio().liveInstanceCount(), 0) << "released one-shots are freed at their end";

  // Attached, it follows the node, and stays where the node was when it is destroyed.
  Node* n = ctx_.CreateNode("Emitter");
  n->SetPosition({1, 0, 1});
  EXPECT_TRUE(audio().PlayOneShotAttached("event:/SFX/Shoot", n));
  Step();
  n->SetPosition({2, 0, 1});
  Step();
  EventInstance live = audio().GetInstances("event:/SFX/Shoot").at(0);
  EXPECT_EQ(live.get3DAttributes().position, Vector3(2, 0, 1));
  // The velocity is derived from the change of position between updates, divided by the frame
  // time: 1 / 0.125 = 8.
  EXPECT_EQ(live.get3DAttributes().velocity, Vector3(8, 0, 0)) << "1 unit in one 0.125 s frame";
  ctx_.Destroy(n);
  Step();
  // The sound is only 0.25 s into its 0.5 s, so the handle is still live and the position read is
  // a real one.
  EXPECT_EQ(live.get3DAttributes().position, Vector3(2, 0, 1));
  EXPECT_EQ(Errors(), 0);
}

// One-shots, played by the system on the new instance's slot, against the same sounds made through
// handles (create, place or attach, start, release): every start, stop and release is told to
// backends alike, with the same place, velocity and axes, over a seeded walk of moving, turning,
// destroyed and remade nodes, unknown paths and a catalogue that gains and replaces events midway.
TEST(AudioOneShots, PlayAsTheSameSoundsMadeThroughHandles) {
  // Turns each callback into a line of text in the order received, so two systems can be compared
  // by comparing two lists of strings.
  struct Told : AudioBackend {
    std::vector<std::string> lines;
    // Every float to its last bit.
    void Add(const char* what, const AudioVoiceView& v) {
      std::string line = std::string(what) + " " + v.description.path + " #" + std::to_string(v.id);
      char buf[48];
      std::snprintf(buf, sizeof buf, " t=%a", v.time);
      line += buf;
      const Attributes3D& a = v.attributes;
      for (const Vector3& x : {a.position, a.velocity, a.forward, a.up}) {
        std::snprintf(buf, sizeof buf, " (%a %a %a)", x.x, x.y, x.z);
        line += buf;
      }
      lines.push_back(std::move(line));
    }
    void OnStarted(const AudioVoiceView& v) override { Add("started", v); }
    void OnStopping(const AudioVoiceView& v) override { Add("stopping", v); }
    void OnStopped(const AudioVoiceView& v) override { Add("stopped", v); }
    void OnReleased(const AudioVoiceView& v) override { Add("released", v); }
  };
  // Until this is loaded the Late path is unknown and fails to play. Shoot is replaced as well,
  // growing from 0.5 to 0.75 s.
  const char* kLater = R"({ "events": {
    "event:/SFX/Shoot": { "length": 0.75, "3d": true, "bus": "bus:/SFX/Weapons" },
    "event:/SFX/Late": { "length": 0.25, "3d": true, "bus": "bus:/SFX" } } })";
  // Valid, unknown and empty paths are mixed so that failing calls are compared between the two
  // sides too.
  const char* const kPaths[] = {"event:/SFX/Shoot", "event:/VO/Line", "event:/SFX/Charge", "event:/SFX/Late",
                                "event:/SFX/Nope", ""};
  constexpr int kNodes = 4;
  // One complete world: a context, its backend and its nodes. Two are kept because each needs its
  // own nodes, with the same moves applied to both.
  struct Side {
    Context ctx{Quiet()};
    Told* told = nullptr;
    Node* rig = nullptr;
    Node* nodes[kNodes] = {};
    AudioSystem& audio() { return ctx.Service<AudioSystem>(); }
  };
  // The first side uses the one-shot calls, the second builds the same sounds from handles.
  // Everything else done to them must stay identical.
  Side fast, plain;
  for (Side* s : {&fast, &plain}) {
    s->audio().SetDeviceOutputEnabled(false);
    s->told = &s->audio().AddBackend<Told>();
    ASSERT_TRUE(s->audio().LoadCatalogueJson(Json::parse(kCatalogue)));
    s->rig = s->ctx.CreateNode("Rig");
    // Odd nodes are children of the rig, so turning it moves them without touching them directly.
    for (int k = 0; k < kNodes; ++k) s->nodes[k] = s->ctx.CreateNode("Emitter", k % 2 ? s->rig : nullptr);
  }
  Random rnd(29);
  int latePlayed = 0;
  for (int frame = 0; frame < 240; ++frame) {
    if (frame == 120) {
      for (Side* s : {&fast, &plain}) ASSERT_TRUE(s->audio().LoadCatalogueJson(Json::parse(kLater)));
    }
    const int ops = rnd.Range(0, 4);
    for (int op = 0; op < ops; ++op) {
      const int what = rnd.Range(0, 6);
      // All random values are drawn here, before the loop over the sides, whether or not the
      // chosen operation uses them. Drawing inside the loop would give the sides different values.
      const int k = rnd.Range(0, kNodes);
      const std::string_view path = kPaths[rnd.Range(0, static_cast<int>(std::size(kPaths)))];
      const Vector3 p{rnd.Range(-5.0f, 5.0f), 0, rnd.Range(-5.0f, 5.0f)};
      const float yaw = rnd.Range(-180.0f, 180.0f);
      bool played[2] = {};
      for (Side* s : {&fast, &plain}) {
        AudioSystem& a = s->audio();
        Node* n = s->nodes[k];
        bool& got = played[s == &plain];
        switch (what) {
          case 0:
            if (s == &fast) {
              got = a.PlayOneShot(path, p);
            } else if (EventInstance e = a.CreateInstance(path)) {
              Attributes3D at;
              at.position = p;
              // The order matters: the place must be set before Start to appear in the start
              // record, and Release comes last because it would free an instance that has not
              // started.
              got = e.Set3DAttributes(at) && e.Start() && e.Release();
            }
            break;
          case 1:
          case 2:
            if (s == &fast) {
              got = a.PlayOneShotAttached(path, n);
            } else if (EventInstance e = a.CreateInstance(path)) {
              // The slot is null after its node was destroyed. Both sides then still play the
              // sound, merely with no node to follow.
              if (n) {
                e.AttachTo(n);
                const Attributes3D at = e.get3DAttributes();
                EXPECT_EQ(at.position, n->position());
                EXPECT_EQ(at.forward, n->forward()) << "attached, it takes the node's axes at once";
                EXPECT_EQ(at.up, n->up());
              }
              got = e.Start() && e.Release();
            }
            break;
          case 3:
            // Odd nodes move relative to the rig and even ones in the world, which covers
            // followers whose place depends on a parent.
            if (n) (k % 2 ? n->SetLocalPosition(p) : n->SetPosition(p));
            break;
          case 4:
            if (n) {
              // A quarter of the yaw is used as pitch, keeping it within 45 degrees either way, so
              // that the up axis changes as well as forward.
              n->SetEulerAngles({yaw * 0.25f, yaw, 0});
            } else {
              s->rig->SetEulerAngles({0, yaw, 0});
            }
            break;
          case 5:
            // A one-shot that followed it stays where it was last heard.
            if (n) {
              s->ctx.Destroy(n);
              // Cleared so that later operations see an empty slot instead of a destroyed node;
              // drawing this operation again for the slot makes a new one.
              s->nodes[k] = nullptr;
            } else {
              s->nodes[k] = s->ctx.CreateNode("Emitter", k % 2 ? s->rig : nullptr);
              s->nodes[k]->SetPosition(p);
            }
            break;
        }
      }
      // Checked after each operation, so a difference in the return value is caught before the
      // frame runs.
      ASSERT_EQ(played[0], played[1]) << "frame " << frame << ", " << path;
      if (played[0] && path == "event:/SFX/Late") ++latePlayed;
    }
    fast.ctx.Step(kDt);
    plain.ctx.Step(kDt);
    // The lines are never cleared, so each frame compares the full history including its order,
    // not just the newest calls.
    ASSERT_EQ(fast.told->lines, plain.told->lines) << "frame " << frame;
    for (const char* path : kPaths) {
      const auto paths = fast.audio().EventPaths();
      // HasEvent is checked against a plain search of the listed paths, before and after the
      // catalogue changes, for unknown and empty paths too.
      const bool listed = std::find(paths.begin(), paths.end(), path) != paths.end();
      ASSERT_EQ(fast.audio().HasEvent(path), listed) << path;
      if (listed) {
        EXPECT_EQ(fast.audio().GetEvent(path)->length, plain.audio().GetEvent(path)->length);
      }
    }
  }
  // The closing checks make sure the walk reached the cases it is meant for; without them a change
  // of seed could leave the new event unplayed and still pass.
  EXPECT_GT(latePlayed, 0) << "an event the catalogue gained plays";
  EXPECT_EQ(fast.audio().GetEvent("event:/SFX/Shoot")->length, 0.75f) << "a replaced event plays as replaced";
  EXPECT_GT(fast.told->lines.size(), 100u);
  EXPECT_EQ(fast.ctx.logger().Count(LogType::Error), plain.ctx.logger().Count(LogType::Error));
}

// A sound following a node that rests keeps its place; a move of the node or of its parent, or
// attributes set by hand, are seen at the next update as before.
TEST_F(AudioTest, AFollowerAtRestKeepsItsPlaceAndSeesEveryMove) {
  Node* rig = ctx_.CreateNode("Rig");
  Node* n = ctx_.CreateNode("Emitter", rig);
  // With the rig at the origin the emitter stands at (1, 0, 0) in the world.
  n->SetLocalPosition({1, 0, 0});
  EventInstance e = audio().CreateInstance("event:/SFX/Loop");
  ASSERT_TRUE(e.AttachTo(n));
  e.Start();
  Step();
  // Only the parent moves; the follower must notice through its own node's world position. One
  // unit in one frame gives the velocity of 8.
  rig->SetPosition({0, 0, 1});
  Step();
  EXPECT_EQ(e.get3DAttributes().position, Vector3(1, 0, 1));
  EXPECT_EQ(e.get3DAttributes().velocity, Vector3(0, 0, 8));
  // With nothing moving, the velocity must fall back to 0 instead of keeping its last value.
  Step(3);
  EXPECT_EQ(e.get3DAttributes().position, Vector3(1, 0, 1));
  EXPECT_EQ(e.get3DAttributes().velocity, Vector3(0, 0, 0));
  Attributes3D away;
  away.position = {9, 9, 9};
  // Attributes set by hand on an attached sound last only until the next update reads the node.
  e.Set3DAttributes(away);
  Step();
  EXPECT_EQ(e.get3DAttributes().position, Vector3(1, 0, 1)) << "the node it follows wins again";
  // A yaw of 90 turns +z to +x and +x to -z. The emitter's local (1, 0, 0) becomes (0, 0, -1), and
  // with the rig at (0, 0, 1) it lands on the origin, within rounding.
  rig->SetEulerAngles({0, 90, 0});
  Step();
  EXPECT_NEAR(e.get3DAttributes().position.x, 0, 1e-5f);
  EXPECT_NEAR(e.get3DAttributes().position.z, 0, 1e-5f);
  EXPECT_NEAR(e.get3DAttributes().forward.x, 1, 1e-5f);
  // Two units out now point along -z, so z is 1 - 2 = -1.
  n->SetLocalPosition({2, 0, 0});
  Step();
  EXPECT_NEAR(e.get3DAttributes().position.z, -1, 1e-5f);
  EXPECT_EQ(Errors(), 0);
}

// The axes of a followed node that turned reach a backend told of the instance and a reader
// alike, exactly as the node gives them; attributes set since win over a turn not yet read.
TEST_F(AudioTest, AFollowerTurnedShowsItsNodesAxesToBackendsAndReaders) {
  // Keeps the attributes as passed to the callbacks, which shows what a backend sees when no
  // handle has read them first.
  struct Axes : AudioBackend {
    std::vector<Attributes3D> seen;
    void OnParameter(const AudioVoiceView& v, std::string_view, float) override { seen.push_back(v.attributes); }
    void OnStopping(const AudioVoiceView& v) override { seen.push_back(v.attributes); }
  };
  Axes& axes = audio().AddBackend<Axes>();
  Node* n = ctx_.CreateNode("Emitter");
  EventInstance e = audio().CreateInstance("event:/SFX/Loop");
  ASSERT_TRUE(e.AttachTo(n));
  e.Start();
  Step();
  n->SetEulerAngles({30, 90, 0});
  Step();
  // The set calls the backend directly, with no step or read in between, so the axes must already
  // be current at that moment.
  ASSERT_TRUE(e.SetParameter("health", 50));
  ASSERT_EQ(axes.seen.size(), 1u);
  EXPECT_EQ(axes.seen[0].forward, n->forward());
  EXPECT_EQ(axes.seen[0].up, n->up());
  n->SetEulerAngles({0, -45, 10});
  Step();
  EXPECT_EQ(e.get3DAttributes().forward, n->forward());
  EXPECT_EQ(e.get3DAttributes().up, n->up());
  // This turn is stepped but deliberately not read before the attributes are set below; it must
  // not overwrite them when they are read later.
  n->SetEulerAngles({0, 180, 0});
  Step();
  Attributes3D set;
  set.forward = {0, 1, 0};
  set.up = {0, 0, 1};
  e.Set3DAttributes(set);
  EXPECT_EQ(e.get3DAttributes().forward, Vector3(0, 1, 0));
  EXPECT_EQ(e.get3DAttributes().up, Vector3(0, 0, 1));
  n->SetEulerAngles({0, 0, 90});
  Step();
  // Loop has a fade, so the stop reports OnStopping and gives the second entry. After the turn and
  // step above, the node's axes count again, not those set by hand.
  e.Stop();
  ASSERT_EQ(axes.seen.size(), 2u);
  EXPECT_EQ(axes.seen[1].forward, n->forward());
  EXPECT_EQ(axes.seen[1].up, n->up());
}

TEST_F(AudioTest, MissingPathIsLoggedOnceAndGivesAnInvalidInstance) {
  int before = Errors();
  EventInstance e = audio().CreateInstance("event:/SFX/Nope");
  EXPECT_FALSE(e.isValid());
  EXPECT_FALSE(audio().CreateInstance("event:/SFX/Nope").isValid());
  // Creating, playing and looking up the same missing path share a single report, so the count
  // below rises by one only.
  EXPECT_FALSE(audio().PlayOneShot("event:/SFX/Nope"));
  EXPECT_EQ(audio().GetEvent("event:/SFX/Nope"), nullptr);
  EXPECT_EQ(Errors(), before + 1);
  // Everything on the invalid handle is neutral.
  EXPECT_FALSE(e.Start());
  EXPECT_FALSE(e.Stop());
  EXPECT_FALSE(e.Release());
  EXPECT_FALSE(e.SetParameter("x", 1));
  EXPECT_FLOAT_EQ(e.GetParameter("x"), 0.0f);
  EXPECT_EQ(e.playbackState(), PlaybackState::Stopped);
  EXPECT_EQ(e.path(), "");
  // An empty path is no error at all.
  EXPECT_FALSE(audio().CreateInstance("").isValid());
  EXPECT_FALSE(audio().PlayOneShot(""));
  EXPECT_EQ(Errors(), before + 1);
  Step();
  // A sound that was never created must leave no trace in the backends.
  EXPECT_TRUE(rec_->records().empty());
}

TEST_F(AudioTest, DescriptionsGiveUserPropertiesAndLiveInstances) {
  const EventDescription* d = audio().GetEvent("event:/VO/Line");
  ASSERT_NE(d, nullptr);
  EXPECT_FLOAT_EQ(d->UserProperty("priority"), 4.5f);
  EXPECT_FLOAT_EQ(d->UserProperty("channel"), 2.0f);
  EXPECT_FALSE(d->HasUserProperty("volume"));
  // The second argument is the fallback returned when the property is not declared.
  EXPECT_FLOAT_EQ(d->UserProperty("volume", -1), -1.0f);
  EXPECT_EQ(d->bus, "bus:/VO");
  EXPECT_TRUE(audio().HasBus("bus:/VO")) << "buses named by events exist";

  EventInstance a = audio().CreateInstance("event:/VO/Line");
  EventInstance b = audio().CreateInstance("event:/VO/Line");
  auto list = audio().GetInstances("event:/VO/Line");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0] == a || list[1] == a);
  // This instance was never started, so its release frees it immediately and the count falls
  // without a step.
  a.Release();
  EXPECT_EQ(audio().InstanceCount("event:/VO/Line"), 1);
  EXPECT_EQ(audio().GetInstances("event:/VO/Line").at(0), b);
  // The same pointer is expected, not an equal copy: the instance refers to the system's own
  // description.
  EXPECT_EQ(b.description(), d);
}

TEST_F(AudioTest, SnapshotsScaleTheirBusesWhileActive) {
  EventInstance loop = audio().CreateInstance("event:/SFX/Loop");
  EventInstance music = audio().CreateInstance("event:/MUS/Theme");
  loop.Start();
  music.Start();
  EXPECT_FALSE(audio().IsSnapshotActive("snapshot:/Quiet"));
  EXPECT_TRUE(audio().StartSnapshot("snapshot:/Quiet"));
  // Repeated starts do not nest, so the single stop below is enough to end the snapshot.
  EXPECT_TRUE(audio().StartSnapshot("snapshot:/Quiet")) << "starting an active snapshot keeps it";
  EXPECT_EQ(audio().InstanceCount("snapshot:/Quiet"), 1);
  EXPECT_TRUE(audio().IsSnapshotActive("snapshot:/Quiet"));
  Step();
  // Loop's own level is 1, scaled by the snapshot's 0.25 for its bus.
  EXPECT_FLOAT_EQ(GainOf(loop), 0.25f);
  EXPECT_FLOAT_EQ(GainOf(music), 0.8f) << "another bus is untouched";
  EXPECT_TRUE(audio().StopSnapshot("snapshot:/Quiet", StopMode::Immediate));
  EXPECT_FALSE(audio().IsSnapshotActive("snapshot:/Quiet"));
  Step();
  EXPECT_FLOAT_EQ(GainOf(loop), 1.0f);
  EXPECT_EQ(audio().InstanceCount("snapshot:/Quiet"), 0);

  int before = Errors();
  EXPECT_FALSE(audio().StartSnapshot("snapshot:/Nope"));
  EXPECT_FALSE(audio().StartSnapshot("event:/SFX/Loop")) << "an event is no snapshot";
  EXPECT_EQ(Errors(), before + 2);
}

TEST_F(AudioTest, RecordingReadsAsText) {
  audio().PlayOneShot("event:/SFX/Shoot", {1, 0, 2});
  // One frame to start and four to cover 0.5 s, so the text holds the whole life of the sound,
  // release included.
  Step(5);
  std::string text = rec_->Text();
  EXPECT_NE(text.find("started event:/SFX/Shoot #0 at (1, 0, 2)"), std::string::npos) << text;
  EXPECT_NE(text.find("stopped event:/SFX/Shoot"), std::string::npos) << text;
  EXPECT_NE(text.find("released event:/SFX/Shoot"), std::string::npos) << text;
  rec_->Clear();
  EXPECT_TRUE(rec_->records().empty());
}

TEST_F(AudioTest, HandlesOutliveTheirSystem) {
  EventInstance e = audio().CreateInstance("event:/SFX/Loop");
  e.Start();
  // The system goes while the instance is still playing. The handle has to find this out by itself
  // and answer neutrally.
  ctx_.RemoveService<AudioSystem>();
  EXPECT_FALSE(e.isValid());
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(e.playbackState(), PlaybackState::Stopped);
}

TEST_F(AudioTest, ListenerComponentFollowsItsNode) {
  // The component type must be registered by name, not merely usable from C++.
  EXPECT_TRUE(ctx_.componentTypes().Has("AudioListener"));
  Node* cam = ctx_.CreateNode("Camera");
  cam->AddComponent<AudioListener>();
  cam->SetPosition({3, 10, -4});
  // The listener takes the node's place during the step, so it is read only after a frame.
  Step();
  EXPECT_EQ(audio().listener().position, Vector3(3, 10, -4));
}

TEST(AudioCatalogue, BadEntriesAreReportedAndSkipped) {
  Context ctx(Quiet());
  AudioSystem& audio = ctx.Service<AudioSystem>();
  audio.SetDeviceOutputEnabled(false);
  // The eight faults are the group "SFX", the five bad fields of BadFields (length, loop, bus,
  // group, priority), the entry with the wrong prefix and the one that is not an object.
  Json cat = Json::parse(R"({
    "volumeGroups": { "vca:/SFX": 1, "SFX": 1 },
    "events": {
      "event:/Good": { "length": 1, "volumeGroups": ["vca:/SFX"] },
      "event:/BadFields": { "length": "long", "loop": 1, "bus": "SFX", "volumeGroups": ["vca:/Nope"],
                            "properties": { "priority": "high", "channel": 2 } },
      "sound:/Wrong": { "length": 1 },
      "event:/NotAnObject": 3
    }
  })");
  // Returns false as soon as something was reported, although the good entries are loaded; the
  // last argument is the name shown in the messages.
  EXPECT_FALSE(audio.LoadCatalogueJson(cat, {}, "test.json"));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 8);
  EXPECT_NE(ctx.logger().Last().find("test.json"), std::string::npos);
  EXPECT_TRUE(audio.HasEvent("event:/Good"));
  EXPECT_FALSE(audio.HasEvent("sound:/Wrong"));
  EXPECT_FALSE(audio.HasEvent("event:/NotAnObject"));
  EXPECT_FALSE(audio.HasVolumeGroup("SFX"));
  const EventDescription* bad = audio.GetEvent("event:/BadFields");
  ASSERT_NE(bad, nullptr) << "an entry with bad fields keeps its good ones and the defaults";
  // A refused bus falls back to the master bus, so the event still belongs to one that exists.
  EXPECT_EQ(bad->bus, "bus:/");
  EXPECT_FALSE(bad->looping);
  EXPECT_TRUE(bad->volumeGroups.empty());
  EXPECT_FLOAT_EQ(bad->UserProperty("channel"), 2.0f);
  EXPECT_FALSE(bad->HasUserProperty("priority"));

  // A broken or missing file changes nothing.
  fs::path dir = fs::temp_directory_path() / ("audio_cat_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // JSON that breaks off in the middle, so it fails in the parser and not in the checks of single
  // entries.
  std::ofstream(dir / "broken.json") << "{ \"events\": ";
  int before = ctx.logger().Count(LogType::Error);
  EXPECT_FALSE(audio.LoadCatalogue((dir / "broken.json").string()));
  EXPECT_FALSE(audio.LoadCatalogue((dir / "absent.json").string()));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), before + 2);
  // Still Good and BadFields from the first load: a failed load must not clear what is there.
  EXPECT_EQ(audio.EventPaths().size(), 2u);
  fs::remove_all(dir);
}

TEST(AudioCatalogue, TheShippedCatalogueLoadsCleanly) {
  Context ctx(Quiet());
  AudioSystem& audio = ctx.Service<AudioSystem>();
  audio.SetDeviceOutputEnabled(false);
  ASSERT_TRUE(audio.LoadCatalogue(std::string(MC_SOURCE_DIR) + "/data/audio/events.json"));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 0);
  for (const char* vca : {"vca:/MUS", "vca:/SFX", "vca:/VO"}) EXPECT_TRUE(audio.HasVolumeGroup(vca)) << vca;
  for (const char* bus : {"bus:/", "bus:/player"}) EXPECT_TRUE(audio.HasBus(bus)) << bus;
  EXPECT_TRUE(audio.StartSnapshot("snapshot:/Build-Out_Snapshot/Level_Guide"));
  EventInstance state = audio.CreateInstance("event:/Test/PlayerState");
  // A true result shows that the catalogue declares the parameter, since setting an undeclared one
  // fails.
  EXPECT_TRUE(state.SetParameter("health", 99));
  EventInstance heal = audio.CreateInstance("event:/Test/Heal");
  EXPECT_TRUE(heal.SetParameter("FullHealth", 1));
  EventInstance music = audio.CreateInstance("event:/MUS/Game");
  EXPECT_TRUE(music.SetParameter("Musprogress", 1));
  const EventDescription* voice = audio.GetEvent("event:/VO/Self/Dead");
  ASSERT_NE(voice, nullptr);
  EXPECT_TRUE(voice->HasUserProperty("priority"));
  EXPECT_TRUE(voice->HasUserProperty("channel"));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 0);
}

TEST(AudioCatalogue, EveryEventTheGameNamesIsInTheShippedCatalogue) {
  // A path missing from the catalogue is an error at the moment it plays (a win, a skin pick):
  // every literal event path of the game's sources and designer data must be there.
  Context ctx(Quiet());
  AudioSystem& audio = ctx.Service<AudioSystem>();
  audio.SetDeviceOutputEnabled(false);
  const fs::path root(MC_SOURCE_DIR);
  ASSERT_TRUE(audio.LoadCatalogue((root / "data/audio/events.json").string()));
  // The group captures the path without its quotes. Braces are excluded, so strings with
  // placeholders to be filled in at run time are not taken for paths. The raw string needs its own
  // delimiter because the pattern contains a parenthesis followed by a quote.
  const std::regex path(R"re("(event:/[^"{}]+)")re");
  int named = 0;
  // The iterator throws for a directory that does not exist, so renaming or removing one of these
  // fails the test until the list is updated.
  for (const char* dir : {"foundation", "backend", "match", "combat", "world", "ai", "hud", "devtools", "app", "data"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".json")) continue;
      std::ifstream in(entry.path());
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The matches point into the text and the iterator refers to the regex, so both have to
      // outlive this loop.
      for (std::sregex_iterator it(text.begin(), text.end(), path), end; it != end; ++it) {
        ++named;
        EXPECT_TRUE(audio.HasEvent((*it)[1].str())) << (*it)[1] << " named in " << entry.path();
      }
    }
  }
  // A scan that matched nothing would pass without a single check.
  EXPECT_GT(named, 40);
}

// ---- device output ----

// A mono 16-bit WAV of a constant level.
void WriteWav(const fs::path& file, int rate, int frames, int16_t level) {
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  uint32_t data = static_cast<uint32_t>(frames) * 2;
  out.write("RIFF", 4);
  // The size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk and 8 for
  // the data header make 36, plus the samples.
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<uint32_t>(rate));
  // Bytes per second: one channel of 2 bytes per frame. The next two fields are the bytes per
  // frame and the bits per sample.
  u32(static_cast<uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (int i = 0; i < frames; ++i) u16(static_cast<uint16_t>(level));
}

// Leaves device output enabled, unlike the other fixture, and loads events that name a real sound
// file. Each test picks its output itself, by opening the mixer offline or choosing an SDL driver
// before the first sound.
class AudioMixerTest : public ::testing::Test {
 protected:
  AudioMixerTest() : ctx_(Quiet()) {}
  void SetUp() override {
    // Remembered because tests overwrite the variable, which belongs to the whole process;
    // TearDown puts it back for the tests that follow.
    if (const char* d = std::getenv("SDL_AUDIODRIVER")) driver_ = d;
    // The test's name joins the process id so that two tests cannot meet in the same directory.
    dir_ = fs::temp_directory_path() / ("audio_mix_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // 800 frames at 8000 a second are 0.1 s, and 16384 of 32768 is half scale, hence the peak of
    // 0.5 expected at full gain.
    WriteWav(dir_ / "tone.wav", 8000, 800, 16384);  // 0.1 s at half scale
    Json cat = Json::parse(R"({
      "volumeGroups": { "vca:/SFX": 1 },
      "events": {
        "event:/Tone": { "loop": true, "sound": "tone.wav", "volumeGroups": ["vca:/SFX"], "fadeOut": 0 },
        "event:/Short": { "length": 1, "sound": "tone.wav" },
        "event:/Broken": { "length": 1, "sound": "absent.wav" },
        "event:/Silent": { "length": 1 }
      }
    })");
    // The directory is where the catalogue's sound names are looked up.
    ASSERT_TRUE(audio().LoadCatalogueJson(cat, dir_.string()));
  }
  void TearDown() override {
    // Output is shut off first, before the driver variable changes and the sound files are
    // deleted.
    audio().SetDeviceOutputEnabled(false);
    if (driver_.empty())
      unsetenv("SDL_AUDIODRIVER");
    else
      setenv("SDL_AUDIODRIVER", driver_.c_str(), 1);
    std::error_code ec;
    // The error code form does not throw, so a failed clean-up cannot fail the test.
    fs::remove_all(dir_, ec);
  }
  AudioSystem& audio() { return ctx_.Service<AudioSystem>(); }
  // Renders the next frames as interleaved stereo, two floats a frame, and returns the loudest
  // sample of either channel. Each call moves the voices on, so it is also used to skip ahead.
  float Peak(int frames) {
    std::vector<float> buf(static_cast<size_t>(frames) * 2);
    audio().deviceMixer()->Render(buf.data(), frames);
    float peak = 0;
    for (float s : buf) peak = std::max(peak, std::fabs(s));
    return peak;
  }
  Context ctx_;
  fs::path dir_;
  std::string driver_;
};

TEST_F(AudioMixerTest, PlaysTheSoundFileAtTheMixGain) {
  SdlMixer& mixer = *audio().deviceMixer();
  // Offline at the file's own rate: no device is opened and audio is produced only when Render is
  // called.
  mixer.OpenOffline(8000);
  EventInstance tone = audio().CreateInstance("event:/Tone");
  tone.Start();
  ctx_.Step(kDt);
  ASSERT_EQ(mixer.voiceCount(), 1);
  Peak(256);  // the gain glides in over the first buffer
  EXPECT_NEAR(Peak(256), 0.5f, 0.01f);
  audio().SetVolume("vca:/SFX", 0.5f);
  ctx_.Step(kDt);
  // Thrown away, since the change of volume glides over this buffer as well; the next one holds
  // the settled level of 0.5 * 0.5 = 0.25.
  Peak(256);
  EXPECT_NEAR(Peak(256), 0.25f, 0.01f);
  // Looping: still there well past the file's 0.1 s.
  Peak(2000);
  EXPECT_GT(Peak(256), 0.2f);
  tone.Stop();
  // The event's fade is 0, so the voice is gone within the Stop call, with no frame in between.
  EXPECT_EQ(mixer.voiceCount(), 0);
  EXPECT_FLOAT_EQ(Peak(256), 0.0f);

  // A file that cannot be read is silent, with one warning and no error.
  EventInstance broken = audio().CreateInstance("event:/Broken");
  broken.Start();
  ctx_.Step(kDt);
  // A second start of the same missing file must not add another warning.
  broken.Start();
  ctx_.Step(kDt);
  EXPECT_EQ(mixer.voiceCount(), 0);
  // The timeline does not depend on the sound file, so game code waiting for the end of the event
  // still gets it.
  EXPECT_EQ(broken.playbackState(), PlaybackState::Playing);
  EXPECT_EQ(ctx_.logger().Count(LogType::Warning), 1);
  EXPECT_EQ(ctx_.logger().Count(LogType::Error), 0);
}

TEST_F(AudioMixerTest, NoDeviceIsSilenceNotAnError) {
  // SDL reads the driver variable when its audio is initialised, so changing it afterwards would
  // test nothing.
  if (SDL_WasInit(SDL_INIT_AUDIO)) GTEST_SKIP() << "audio already set up by other code in this process";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  int infos = ctx_.logger().Count(LogType::Info);
  EventInstance a = audio().CreateInstance("event:/Short");
  a.Start();
  ctx_.Step(kDt);
  // A second sound gives the mixer another occasion to complain; the single message expected below
  // shows that it does not repeat itself.
  EventInstance b = audio().CreateInstance("event:/Short");
  b.Start();
  ctx_.Step(kDt);
  EXPECT_FALSE(audio().deviceMixer()->deviceOpen());
  EXPECT_EQ(ctx_.logger().Count(LogType::Info), infos + 1) << "logged once";
  EXPECT_EQ(ctx_.logger().Count(LogType::Error), 0);
  EXPECT_EQ(a.playbackState(), PlaybackState::Playing) << "the timeline runs without a device";
}

TEST_F(AudioMixerTest, OpensTheDeviceAtTheFirstSoundWithAFile) {
  // SDL's dummy driver accepts a device but plays nothing, so the opening can be tested on a
  // machine without sound.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EventInstance silent = audio().CreateInstance("event:/Silent");
  silent.Start();
  ctx_.Step(kDt);
  EXPECT_FALSE(audio().deviceMixer()->deviceOpen()) << "no file, no device";
  EventInstance tone = audio().CreateInstance("event:/Short");
  tone.Start();
  ctx_.Step(kDt);
  if (!audio().deviceMixer()->deviceOpen()) GTEST_SKIP() << "no dummy audio driver in this SDL";
  EXPECT_TRUE(audio().deviceMixer()->deviceSilent());
  EXPECT_EQ(audio().deviceMixer()->voiceCount(), 1);
  // Nothing is heard on the dummy driver, so no file is read: an absent one is not even noticed,
  // and the timeline runs as on a real device.
  EventInstance broken = audio().CreateInstance("event:/Broken");
  broken.Start();
  ctx_.Step(kDt);
  // The voice is counted although its file does not exist, where the offline mixer of the earlier
  // test drops it with a warning.
  EXPECT_EQ(audio().deviceMixer()->voiceCount(), 2);
  EXPECT_EQ(broken.playbackState(), PlaybackState::Playing);
  EXPECT_EQ(ctx_.logger().Count(LogType::Warning), 0);
  broken.Stop(StopMode::Immediate);
  tone.Stop(StopMode::Immediate);
  EXPECT_EQ(audio().deviceMixer()->voiceCount(), 0);
  audio().SetDeviceOutputEnabled(false);
  // Disabling the output closes the device at once, without a frame.
  EXPECT_FALSE(audio().deviceMixer()->deviceOpen());
  EXPECT_EQ(ctx_.logger().Count(LogType::Error), 0);
}

// A client whose only output is the dummy driver makes no mix in its frames. Its voices, and the mix
// it gives when asked, stay those of a client that mixes every frame offline, over a seeded
// walk of starts, restarts, stops with and without fades, releases, sustains, a snapshot, volumes,
// a moving ear, and sounds following nodes that move or are destroyed, their slots reused.
TEST_F(AudioMixerTest, ADummyDeviceAloneKeepsTheVoicesAndMixOfOneThatMixes) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Mute names no sound file, so it adds instances to the walk that never become voices. Times are
  // again multiples of the frame step.
  const Json cat = Json::parse(R"({
    "volumeGroups": { "vca:/FX": 1 },
    "buses": ["bus:/FX"],
    "events": {
      "event:/Loop": { "loop": true, "sound": "tone.wav", "bus": "bus:/FX", "volumeGroups": ["vca:/FX"], "fadeOut": 0.25 },
      "event:/Shot": { "length": 0.5, "3d": true, "sound": "tone.wav", "bus": "bus:/FX", "minDistance": 1, "maxDistance": 11 },
      "event:/Charge": { "length": 2, "sustainAt": 0.5, "3d": true, "sound": "tone.wav", "fadeOut": 0.375 },
      "event:/Mute": { "length": 0.375, "3d": true }
    },
    "snapshots": { "snapshot:/Duck": { "buses": { "bus:/FX": 0.25 }, "fadeOut": 0.25 } }
  })");
  const char* const paths[] = {"event:/Loop", "event:/Shot", "event:/Charge", "event:/Mute"};
  // One client with its own nodes and handles. The lists of both sides grow in step, so one index
  // means the same sound in each.
  struct Side {
    Context* ctx;
    AudioSystem* audio;
    std::vector<Node*> nodes;
    std::vector<EventInstance> sounds;
  };
  Context plainCtx(Quiet());
  Side fast{&ctx_, &audio(), {}, {}};
  Side plain{&plainCtx, &plainCtx.Service<AudioSystem>(), {}, {}};
  // Opened offline before its first sound, so this side never opens a device even though the
  // driver variable is set for the whole process.
  plain.audio->deviceMixer()->OpenOffline(8000);  // mixes every frame
  for (Side* s : {&fast, &plain}) {
    ASSERT_TRUE(s->audio->LoadCatalogueJson(cat, dir_.string()));
    for (int i = 0; i < 3; ++i) s->nodes.push_back(s->ctx->CreateNode("Emitter"));
    // This first sound makes the fast side open its device, which the check below needs, and keeps
    // the list from being empty when a sound is picked by modulo.
    s->sounds.push_back(s->audio->CreateInstance("event:/Loop"));
    s->sounds.back().Start();
    s->ctx->Step(kDt);
  }
  if (!fast.audio->deviceMixer()->deviceOpen())
    GTEST_SKIP() << "no dummy audio driver in this SDL";
  ASSERT_TRUE(fast.audio->deviceMixer()->deviceSilent());

  Random rng(11);
  int snapshots = 0;
  for (int step = 0; step < 600; ++step) {
    // The four values are drawn once a step, outside the loop over the sides, so both get the same
    // operation with the same arguments.
    const int op = rng.Range(0, 12);
    const int pick = rng.Range(0, 1 << 20);
    const int mode = rng.Range(0, 2);
    const Vector3 where{rng.Range(-12.0f, 12.0f), 0, rng.Range(-12.0f, 12.0f)};
    for (Side* s : {&fast, &plain}) {
      // The list is never pruned, so this may pick a handle whose instance was freed long ago.
      // Such a call must do nothing, even when the slot now holds another sound.
      auto sound = [&]() -> EventInstance& { return s->sounds[static_cast<size_t>(pick) % s->sounds.size()]; };
      Node* node = s->nodes[static_cast<size_t>(pick) % s->nodes.size()];
      const StopMode stop = mode ? StopMode::Immediate : StopMode::AllowFadeOut;
      switch (op) {
        case 0:
        case 1:
        case 2: {
          EventInstance e = s->audio->CreateInstance(paths[pick % std::size(paths)]);
          if (mode) e.AttachTo(node);
          else {
            Attributes3D a;
            a.position = where;
            e.Set3DAttributes(a);
          }
          e.Start();
          // One sound in three is released right after its start and frees itself; the others stay
          // until they are stopped and released by later operations.
          if (pick % 3 == 0) e.Release();  // a one-shot
          s->sounds.push_back(e);
          break;
        }
        case 3: sound().Stop(stop); break;
        case 4: sound().Release(); break;
        case 5: sound().KeyOff(); break;
        case 6: sound().Start(); break;
        case 7:
        case 8: node->SetPosition(where); break;
        case 9:
          s->ctx->Destroy(node);
          // The new node takes the destroyed one's place at once, so a later pick cannot reach a
          // dangling pointer.
          s->nodes[static_cast<size_t>(pick) % s->nodes.size()] = s->ctx->CreateNode("Emitter");
          break;
        case 10:
          // The same draw chooses both the branch and the stop mode, so a snapshot is stopped here
          // with its fade in each case.
          if (mode) s->audio->StartSnapshot("snapshot:/Duck");
          else s->audio->StopSnapshot("snapshot:/Duck", stop);
          break;
        case 11:
          // Maps -12..12 to -0.5..1.5, so volumes outside 0..1 and their clamping are part of the
          // walk.
          if (mode) s->audio->SetVolume("vca:/FX", where.x / 12 + 0.5f);
          else s->audio->SetListener({where, {}, Vector3::forward(), Vector3::up()});
          break;
      }
      s->ctx->Step(kDt);
    }
    if (op == 10 && mode) ++snapshots;
    const std::string at = "step " + std::to_string(step) + ", op " + std::to_string(op);
    ASSERT_EQ(fast.audio->deviceMixer()->voiceCount(), plain.audio->deviceMixer()->voiceCount()) << at;
    ASSERT_EQ(fast.audio->liveInstanceCount(), plain.audio->liveInstanceCount()) << at;
    // Asking for the mix is what makes the fast side compute it; the other side already made one
    // in its frame.
    const auto& got = fast.audio->lastMix();
    const auto& want = plain.audio->lastMix();
    ASSERT_EQ(got.size(), want.size()) << at;
    for (size_t i = 0; i < want.size(); ++i) {
      // The ids must agree as well as the levels, which shows that both sides reuse their slots in
      // the same order.
      EXPECT_EQ(got[i].id, want[i].id) << at;
      EXPECT_EQ(got[i].gain, want[i].gain) << at;
      EXPECT_EQ(got[i].pan, want[i].pan) << at;
    }
    ASSERT_EQ(fast.sounds.size(), plain.sounds.size());
    for (size_t i = 0; i < fast.sounds.size(); ++i)
      ASSERT_EQ(fast.sounds[i].playbackState(), plain.sounds[i].playbackState()) << at << ", sound " << i;
  }
  // Confirms that the walk started the snapshot at least once, so its ducking was really compared.
  EXPECT_GT(snapshots, 0);
  EXPECT_EQ(ctx_.logger().Count(LogType::Error), 0);
  EXPECT_EQ(plainCtx.logger().Count(LogType::Error), 0);
}

}  // namespace
}  // namespace engine
