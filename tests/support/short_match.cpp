#include "tests/support/short_match.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "combat/buff/buff_info.h"
#include "combat/buff/buff_manager.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/app_config.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/game_info.h"
#include "foundation/contracts/match.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_state.h"
#include "match/team/team_manager.h"
#include "world/map/map.h"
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
  return engine::Format("({0},{1})", static_cast<long>(std::lround(p.x * 10)), static_cast<long>(std::lround(p.z * 10)));
}
std::string Num(double v) { return std::to_string(std::lround(v * 100)); }

std::string Name(match::TeamManager* tm, int id) {
  match::Player* p = tm ? tm->GetPlayer(id) : nullptr;
  return p ? p->name : std::string("?");
}

}  // namespace

struct ShortMatch::Seen {
  std::vector<std::string> outcome;
  std::string result;
  std::string worldAtStart, worldAtEnd;
  std::vector<std::string> errors;
  int ended = 0;
  int64_t circleBegunFrame = -1;
  bool circleWatched = false;
  bool stopped = false;  // the outcome is complete at GameEnded
  const combat::BuffInfo* poison = nullptr;
};

ShortMatch::ShortMatch(Options options) : options_(options) {
  for (int i = 0; i < options_.clients; ++i) seen_.push_back(std::make_unique<Seen>());
  world_ = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = options_.clients,
                                                            .seed = options_.seed,
                                                            .lagMs = options_.lagMs,
                                                            .jitterMs = options_.jitterMs,
                                                            .lossPercent = options_.lossPercent,
                                                            .recordFrames = options_.recordFrames});
  for (int i = 0; i < size(); ++i) {
    InstallTestConfig(i);
    Watch(i);
  }
}

ShortMatch::~ShortMatch() { world_.reset(); }

void ShortMatch::InstallTestConfig(int i) {
  Context& ctx = world_->client(i);
  Context::Scope scope(ctx);
  auto& cat = ctx.Service<foundation::ConfigAssets>();
  auto info = std::make_unique<foundation::GameInfo>();
  info->title = "short test match";
  info->startDelaySeconds = 2;
  info->countDownSeconds = 1;
  info->maxPlayers = static_cast<uint8_t>(options_.clients);
  info->maxLoadRolesTime = 5;
  info->maxLoadMapTime = 5;
  info->maxGameStartTime = 10;
  info->playerPerTeam = 1;
  const foundation::GameInfo& gameInfo = cat.Add(kGameInfoPath, std::move(info));
  auto* gs = foundation::GameStates::Instance(&ctx);
  // The application config is the catalogue's own object; the match scene reads its match config
  // from it when it wakes.
  const_cast<foundation::AppConfig&>(gs->appConfig()).singleModeGameInfo = &gameInfo;

  // Slow enough that nobody dies before the circle has closed (so every client's circle ends
  // alike), lasting long enough after the check stops at radius 0.
  auto poison = std::make_unique<combat::ResBuffInfo>();
  poison->duration = 60;
  poison->resetDurationWhileOverlapping = true;
  poison->triggerInterval = 0.5f;
  poison->type = combat::ResBuffInfo::ResType::HP;
  poison->resDeltaValue = -5;
  const combat::BuffInfo* buff = &cat.Add(kPoisonPath, std::move(poison));
  seen(i).poison = buff;
  auto circle = std::make_unique<world::PoisonCircleInfo>();
  using PT = world::PoisonCircleInfo::PointType;
  // {ratio, decreaseTime, waitTime, buff, point type, min and max rate to the next point}
  circle->decreseInfos = {{0.5f, 2, 1, buff, PT::Random, 0, 0},
                          {0.2f, 2, 0.5f, buff, PT::Random, 0.2f, 0.6f},
                          {0, 1, 0.5f, buff, PT::Random, 0, 0}};
  cat.Add(kCirclePath, std::move(circle));

  // The level names its own stages (or none): the test's take their place once it is loaded.
  // The circle of the match scene is watched from its load, as the master begins it before
  // anyone hears of the start.
  ctx.scenes().sceneLoaded.Subscribe([this, i, &ctx](engine::Scene&, engine::LoadSceneMode) {
    if (world::Map* map = world::Map::Instance(&ctx)) map->poisonCircleInfo = kCirclePath;
    world::PoisonCircle* pc = world::PoisonCircle::Instance(&ctx);
    if (!pc || seen(i).circleWatched) return;
    seen(i).circleWatched = true;
    pc->DecreaseBegun.Subscribe(pc, [this, i](float, int) { seen(i).circleBegunFrame = world_->frame(); });
  });
}

void ShortMatch::Line(int i, std::string line) {
  Seen& s = seen(i);
  if (!s.stopped) s.outcome.push_back(std::move(line));
}

void ShortMatch::Watch(int i) {
  Context& ctx = world_->client(i);
  Seen* s = &seen(i);
  ctx.logger().AddHook([s](const std::string& m, const std::string&, engine::LogType t) {
    if ((t == engine::LogType::Error || t == engine::LogType::Assert) && m.rfind("Audio event", 0) != 0)
      s->errors.push_back(m);
  });
  match::RoleManager& roles = match::RoleManager::Of(ctx);
  roles.Loaded.Subscribe([this, i](match::Role* r) {
    match::RoleHealth* h = r ? r->health() : nullptr;
    if (!h) return;
    const int id = r->Id;
    engine::Ref<match::RoleHealth> health(h);
    h->HPModified.Subscribe(h, [this, i, id, health](float) {
      if (match::RoleHealth* hh = health.get()) Line(i, "hp " + std::to_string(id) + " " + Num(hh->HP()));
    });
  });
  roles.Died.Subscribe([this, i, s, &ctx](match::Role* r, foundation::Entity* killer) {
    if (!r) return;
    match::TeamManager* tm = match::TeamManager::Instance(&ctx);
    std::string by = "nothing";
    match::Role* k = killer ? killer->GetComponent<match::Role>() : nullptr;
    if (k) {
      by = std::to_string(k->Id) + " " + Name(tm, k->Id);
    } else if (combat::BuffManager* bm = r->buffManager(); bm && bm->HasBuffByInfo(s->poison)) {
      by = "the poison circle";
    }
    Line(i, engine::Format("death: {0} {1} killed by {2}", r->Id, Name(tm, r->Id), by));
  });
  auto& events = ctx.Service<foundation::GameManagerEvents>();
  events.GameStarted.Subscribe([this, i, &ctx](foundation::IGameManager*) {
    match::TeamManager* tm = match::TeamManager::Instance(&ctx);
    if (!tm) return;
    std::map<int, std::string> entries;
    for (const auto& t : tm->teams)
      for (const auto& p : t->players)
        entries[p->id] = engine::Format("{0}:{1}:{2}{3}", p->id, t->id, p->name, p->isRobot ? ":robot" : "");
    std::string line = "roster:";
    for (const auto& [id, e] : entries) line += " " + e;
    Line(i, line);
  });
  events.GameEnded.Subscribe([this, i, s, &ctx](foundation::IGameManager*) {
    ++s->ended;
    match::TeamManager* tm = match::TeamManager::Instance(&ctx);
    if (!tm || s->stopped) return;
    if (match::Team* w = tm->Winnder) {
      std::string names;
      for (const auto& p : w->players) names += (names.empty() ? "" : ", ") + p->name;
      Line(i, engine::Format("match ended: winner team {0} ({1})", w->id, names));
    } else {
      Line(i, "match ended: no winner");
    }
    std::map<int, int> ranks;
    for (const auto& t : tm->teams) ranks[t->id] = t->rank;
    std::string line = "ranks:";
    for (const auto& [team, rank] : ranks) line += engine::Format(" {0}:{1}", team, rank);
    Line(i, line);
    if (match::Team* self = tm->Self()) {
      match::Player* p = self->Self();
      s->result = engine::Format("result: rank {0} of {1}, kills {2}", self->rank, tm->teams.size(), p ? p->KillCount() : 0);
    }
    s->worldAtEnd = WorldText(i);
    s->stopped = true;
  });
}

std::string ShortMatch::WorldText(int i) {
  Context& ctx = world_->client(i);
  Context::Scope scope(ctx);
  std::ostringstream out;
  if (world::MapManager* map = world::MapManager::Instance(&ctx)) {
    out << "registry: " << map->SceneObjectCount() << " objects, " << map->PickableObjectCount() << " pickables, next ids "
        << map->sceneObjectID() << " " << map->pickableObjectID() << "\n";
    for (const auto& [id, so] : map->SceneObjectsInIdOrder()) {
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
  const int maxFrames = static_cast<int>(options_.maxSeconds / MatchWorld::kFrame);
  auto allEnded = [&] {
    for (int i = 0; i < size(); ++i)
      if (seen(i).ended == 0) return false;
    return true;
  };
  const bool ended = world_->StepUntil(
      [&] {
        for (int i = 0; i < size(); ++i) {
          Seen& s = seen(i);
          if (s.worldAtStart.empty() && s.circleBegunFrame >= 0 && world_->frame() >= s.circleBegunFrame + 30)
            s.worldAtStart = WorldText(i);
        }
        return allEnded();
      },
      maxFrames);
  matchSeconds_ = static_cast<float>(world_->frame() - begin) * MatchWorld::kFrame;
  if (!ended) return false;
  world_->Step(60);
  return true;
}

const std::vector<std::string>& ShortMatch::Outcome(int i) const { return seen(i).outcome; }
const std::string& ShortMatch::Result(int i) const { return seen(i).result; }
const std::string& ShortMatch::WorldAtStart(int i) const { return seen(i).worldAtStart; }
const std::string& ShortMatch::WorldAtEnd(int i) const { return seen(i).worldAtEnd; }
int ShortMatch::Ended(int i) const { return seen(i).ended; }
const std::vector<std::string>& ShortMatch::Errors(int i) const { return seen(i).errors; }

}  // namespace testsupport
