/*
 * Plays one whole match across several clients and writes down, client by client, what each saw,
 * as text that can be compared for equality. The constructor builds a MatchWorld, and Watch
 * subscribes to each client's log, role, game and scene events; those handlers fill that client's
 * Seen. Run sends the clients to the waiting room scene and steps the world until each has seen
 * GameEnded or the time is up, taking snapshots through WorldText on the way. GameEnded closes a
 * client's outcome, while errors go on being collected.
 */
#include "tests/support/short_match.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "app/session_lines.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "foundation/app/app_manager.h"
#include "foundation/contracts/match.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_state.h"
#include "match/team/team_manager.h"
#include "tests/support/short_match_data.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace testsupport {

using engine::Context;

namespace {

// Tenths of a unit, so values streamed as floats compare as the same text.
std::string Pos(engine::Vector3 p) {
  // The height y is left out. A position with x 12.34 and z -0.56 reads (123,-6).
  return engine::Format("({0},{1})", static_cast<long>(std::lround(p.x * 10)), static_cast<long>(std::lround(p.z * 10)));
}
// Hundredths as a whole number: 87.5 becomes "8750".
std::string Num(double v) { return std::to_string(std::lround(v * 100)); }

}  // namespace

struct ShortMatch::Seen {
  std::vector<std::string> outcome;
  std::string result;
  std::string worldAtStart, worldAtEnd;
  std::vector<std::string> errors;
  int ended = 0;
  // -1 until the circle begins to decrease; Run takes 0 and above as begun.
  int64_t circleBegunFrame = -1;
  bool circleWatched = false;
  bool stopped = false;  // the outcome is complete at GameEnded
};

ShortMatch::ShortMatch(Options options) : options_(options) {
  // The records must exist before Watch, which captures pointers to them; unique_ptr keeps those
  // addresses fixed.
  for (int i = 0; i < options_.clients; ++i) seen_.push_back(std::make_unique<Seen>());
  world_ = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = options_.clients,
                                                            .seed = options_.seed,
                                                            .lagMs = options_.lagMs,
                                                            .jitterMs = options_.jitterMs,
                                                            .lossPercent = options_.lossPercent,
                                                            .recordFrames = options_.recordFrames,
                                                            .designerData = ShortMatchData(data_.path, options_.shippedCircle).string(),
                                                            .shareLoading = options_.shareLoading,
                                                            .transcribeRpcs = options_.transcribeRpcs});
  for (int i = 0; i < size(); ++i) Watch(i);
}

// The world goes first, while seen_ is still alive, because handlers running during teardown write
// into it. reset() nulls world_ before deleting the old object, which is what the GameEnded
// handler tests for.
ShortMatch::~ShortMatch() { world_.reset(); }

void ShortMatch::Line(int i, std::string line) {
  Seen& s = seen(i);
  // Events after the client's GameEnded are dropped, so the extra frames Run steps do not alter
  // the outcome.
  if (!s.stopped) s.outcome.push_back(std::move(line));
}

void ShortMatch::Watch(int i) {
  Context& ctx = world_->client(i);
  Seen* s = &seen(i);
  ctx.logger().AddHook([s](const std::string& m, const std::string&, engine::LogType t) {
    // rfind from position 0 is a prefix test: messages that start with "Audio event" are not kept.
    if ((t == engine::LogType::Error || t == engine::LogType::Assert) && m.rfind("Audio event", 0) != 0)
      s->errors.push_back(m);
  });
  match::RoleManager& roles = match::RoleManager::Of(ctx);
  roles.Loaded.Subscribe([this, i](match::Role* r) {
    match::RoleHealth* h = r ? r->health() : nullptr;
    if (!h) return;
    const int id = r->Id;
    engine::Ref<match::RoleHealth> health(h);
    // The id is copied and the health held through a Ref, so the handler does not lean on the Role
    // pointer. It writes the health's current HP, not the event's argument: role 3 at 87.5 gives
    // "hp 3 8750".
    h->HPModified.Subscribe(h, [this, i, id, health](float) {
      if (match::RoleHealth* hh = health.get()) Line(i, "hp " + std::to_string(id) + " " + Num(hh->HP()));
    });
  });
  roles.Died.Subscribe([this, i, &ctx](match::Role* r, foundation::Entity* killer) {
    if (r) Line(i, app::session::DeathLine(ctx, *r, killer));
  });
  auto& events = ctx.Service<foundation::GameManagerEvents>();
  events.GameStarted.Subscribe([this, i, &ctx](foundation::IGameManager*) {
    if (match::TeamManager* tm = match::TeamManager::Instance(&ctx)) Line(i, app::session::RosterLine(*tm));
  });
  events.GameEnded.Subscribe([this, i, s, &ctx](foundation::IGameManager*) {
    // Counted before the early return, so a repeated end still shows in Ended().
    ++s->ended;
    match::TeamManager* tm = match::TeamManager::Instance(&ctx);
    // A match torn down before its end may end while the world goes: nothing is left to record.
    if (!tm || s->stopped || !world_) return;
    Line(i, app::session::MatchEndedLine(tm));
    // The map orders teams by id, so the line does not depend on the order of tm->teams: team 2
    // ranked 1 and team 1 ranked 3 give "ranks: 1:3 2:1".
    std::map<int, int> ranks;
    for (const auto& t : tm->teams) ranks[t->id] = t->rank;
    std::string line = "ranks:";
    for (const auto& [team, rank] : ranks) line += engine::Format(" {0}:{1}", team, rank);
    Line(i, line);
    s->result = app::session::ResultLine(tm);
    if (options_.describeWorlds) s->worldAtEnd = WorldText(i);
    // Set last, since Line discards whatever comes after it.
    s->stopped = true;
  });
  // The circle of the match scene is watched from its load, as the master begins it before
  // anyone hears of the start.
  ctx.scenes().sceneLoaded.Subscribe([this, i, &ctx](engine::Scene&, engine::LoadSceneMode) {
    world::PoisonCircle* pc = world::PoisonCircle::Instance(&ctx);
    // Scenes without a circle are passed over, and the flag keeps later scene loads from
    // subscribing again.
    if (!pc || seen(i).circleWatched) return;
    seen(i).circleWatched = true;
    pc->DecreaseBegun.Subscribe(pc, [this, i](float, int) { seen(i).circleBegunFrame = world_->frame(); });
  });
}

// Lists objects, pickables and roles in id order, so that two clients holding the same state give
// the same text. The result is never empty, as a missing registry or circle still gets a line; Run
// relies on that.
std::string ShortMatch::WorldText(int i) {
  Context& ctx = world_->client(i);
  Context::Scope scope(ctx);
  std::ostringstream out;
  if (world::MapManager* map = world::MapManager::Instance(&ctx)) {
    out << "registry: " << map->SceneObjectCount() << " objects, " << map->PickableObjectCount() << " pickables, next ids "
        << map->sceneObjectID() << " " << map->pickableObjectID() << "\n";
    for (const auto& [id, so] : map->SceneObjectsInIdOrder()) {
      // A null entry is still printed, with "?" and no position, so it shows up in a comparison.
      const world::SceneObjectInfo* kind = so ? so->Info() : nullptr;
      out << "  object " << id << " " << (kind ? kind->assetPath() : std::string("?")) << " "
          << (so ? Pos(so->node().position()) : std::string()) << "\n";
    }
    for (const auto& [id, po] : map->PickableObjectsInIdOrder()) {
      const world::PickableObjectInfo* kind = po ? po->GetInfo() : nullptr;
      out << "  pickable " << id << " " << (kind ? kind->assetPath() : std::string("?")) << " "
          << (po ? Pos(po->node().position()) : std::string()) << "\n";
    }
  } else {
    out << "registry: none\n";
  }
  if (world::PoisonCircle* pc = world::PoisonCircle::Instance(&ctx)) {
    out << "circle: stage " << pc->CurrentDecreaseId() << " of " << pc->TotalDecreaseTimes() << " at "
        << Pos(pc->Position()) << " radius " << Num(pc->Radius()) << (pc->CurrentCircleActive() ? "" : " hidden")
        << (pc->IsDecreasing() ? " shrinking" : "") << "\n";
    const auto& circles = pc->Circles();
    const auto& starts = pc->StartTimes();
    const auto& ends = pc->EndTimes();
    // Bounded by the shortest of the three lists, which also guarantees that starts[0] exists
    // inside the body. Starts of 12.5 and 40 seconds print as 0 and 2750.
    for (size_t k = 0; k < circles.size() && k < starts.size() && k < ends.size(); ++k) {
      // Times relative to the first start: every client's clock began at another moment.
      out << "  stage " << k << " to " << Pos(circles[k].position) << " radius " << Num(circles[k].radius) << " from "
          << Num(starts[k] - starts[0]) << " to " << Num(ends[k] - starts[0]) << "\n";
    }
  } else {
    out << "circle: none\n";
  }
  std::vector<match::Role*> roles = match::RoleManager::Of(ctx).AllRoles();
  std::sort(roles.begin(), roles.end(), [](const match::Role* a, const match::Role* b) { return a->Id < b->Id; });
  match::TeamManager* tm = match::TeamManager::Instance(&ctx);
  for (match::Role* r : roles) {
    match::RoleHealth* h = r->health();
    // Dead roles are left out; in the lines below, team 0 means no team was found and state -1
    // means the role has no state object.
    if (!h || h->IsDead()) continue;
    match::Team* team = tm ? tm->GetTeamByPlayer(r->Id) : nullptr;
    out << "role " << r->Id << " team " << (team ? team->id : 0) << " hp " << Num(h->HP()) << " bp " << Num(h->BP())
        << " state " << (r->state() ? r->state()->orthogonalStates : -1) << " at " << Pos(r->node().position())
        << (r->node().activeSelf() ? "" : " hidden") << "\n";
  }
  return out.str();
}

bool ShortMatch::Run() {
  for (int i = 0; i < size(); ++i) {
    Context& ctx = world_->client(i);
    Context::Scope scope(ctx);
    auto* app = foundation::AppManager::Instance(&ctx);
    auto* gs = foundation::GameStates::Instance(&ctx);
    if (!app || !gs) return false;
    app->LoadScene(gs->appConfig().sceneWaitingRoom);
  }
  const int64_t begin = world_->frame();
  // The limit in frames, fraction dropped: 60 seconds is about 3600.
  const int maxFrames = static_cast<int>(options_.maxSeconds / MatchWorld::kFrame);
  auto allEnded = [&] {
    for (int i = 0; i < size(); ++i)
      if (seen(i).ended == 0) return false;
    return true;
  };
  const bool ended = world_->StepUntil(
      [&] {
        // The stop condition doubles as the per-frame hook: snapshots first, then the caller's
        // everyFrame, then the check for the end.
        for (int i = 0; options_.describeWorlds && i < size(); ++i) {
          Seen& s = seen(i);
          // Taken once, half a second after this client's own circle event: begun at frame 1200,
          // it is due from frame 1230. The empty string marks it as not yet taken.
          if (s.worldAtStart.empty() && s.circleBegunFrame >= 0 && world_->frame() >= s.circleBegunFrame + 30)
            s.worldAtStart = WorldText(i);
        }
        if (options_.everyFrame) options_.everyFrame(*this);
        return allEnded();
      },
      maxFrames);
  // Counts from the scene load request, so the waiting room is included. It is set on a timeout
  // too, and leaves out the extra second below.
  matchSeconds_ = static_cast<float>(world_->frame() - begin) * MatchWorld::kFrame;
  if (!ended) return false;
  // One more second lets late errors and a second GameEnded come in before the test looks.
  world_->Step(60);
  return true;
}

const std::vector<std::string>& ShortMatch::Outcome(int i) const { return seen(i).outcome; }
const std::string& ShortMatch::Result(int i) const { return seen(i).result; }
// Stays empty when describeWorlds is off or the circle never began on this client.
const std::string& ShortMatch::WorldAtStart(int i) const { return seen(i).worldAtStart; }
const std::string& ShortMatch::WorldAtEnd(int i) const { return seen(i).worldAtEnd; }
int ShortMatch::Ended(int i) const { return seen(i).ended; }
const std::vector<std::string>& ShortMatch::Errors(int i) const { return seen(i).errors; }

}  // namespace testsupport
