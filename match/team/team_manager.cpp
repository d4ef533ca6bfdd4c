/*
 * Builds the match's teams from the matching roster and carries them from spawning to the final
 * ranking. The calls must come in order: Setup makes teams and players, SpawnRoles needs the state
 * still Idle, and StartGame sets the match running. Role events then drive the rest: a loaded role
 * is bound to its player by id, and a death or drop is recorded and may end the game. While
 * running, Update lets teams bring a dead member back beside a standing one, skipping settled
 * teams until an event stirs them. A per-context counter of team ids closes the code.
 */
#include "match/team/team_manager.h"

#include <algorithm>
#include <set>

#include "ai/role_ai.h"
#include "ai/role_ai_config.h"
#include "backend/matching.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/net/room_client.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/game_info.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/skin/role_skin_config.h"

namespace match {

namespace {

// Keeps the low 32 bits, read as signed: 4294967301 becomes 5 and 4294967295 becomes -1. Roster
// ids and role ids compare equal only if each roster id passes through here.
int Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

double Now(const engine::Context& ctx) { return ctx.time().time; }

bool IsMasterClient(engine::Context& ctx) { return ctx.Service<engine::room::RoomClient>().isMasterClient(); }

// The value is narrowed first and tested after; one below 0 or above Level4 falls back to Level1.
ai::RoleAILevel LevelOf(int64_t raw) {
  int v = Low32(raw);
  if (v < 0 || v > static_cast<int>(ai::RoleAILevel::Level4)) v = static_cast<int>(ai::RoleAILevel::Level1);
  return static_cast<ai::RoleAILevel>(v);
}

}  // namespace

// ---- Player ----

Role* Player::CurrentRole() const { return role.get(); }

// A player without a team is never self, so the answer counts only after Team::AddPlayer.
bool Player::IsSelf() const {
  if (!team) return false;
  auto* gs = foundation::GameStates::Instance();
  return gs && gs->UserId() == id;
}

// A player whose role has not loaded, has gone or carries no health counts as dead.
bool Player::IsDead() const {
  // RoleExtersion::IsDead, read in place: the teams ask it of every player every frame.
  const Role* r = role.get();
  const RoleHealth* h = r ? r->health() : nullptr;
  return !h || h->IsDead();
}
// IsDropped is asked separately because a dropped player's role can still be alive.
bool Player::IsActive() const { return role.get() && !IsDead() && !IsDropped; }
// A dropped player counts as finished, or IsSpawnFinished would wait for a role that may never
// come.
bool Player::IsFinishLoading() const { return role.get() || IsDropped; }

// The role's own count is added only while it lives, because OnDied moves it into the kept total.
// With 3 kept and 2 on the living role this gives 5; after the death 5 are kept and the role adds
// nothing.
int Player::KillPlayerCount() const {
  Role* r = role.get();
  return lastKillPlayerCount + (RoleExtersion::IsAlive(r) ? r->KillPlayerCount : 0);
}

int Player::KillRobotCount() const {
  Role* r = role.get();
  return lastKillRobotCount + (RoleExtersion::IsAlive(r) ? r->KillRobotCount : 0);
}

float Player::RespawnTime() const {
  const int interval = team && team->gameInfo ? team->gameInfo->respawnInterval : 10;
  return LastDeadTime + static_cast<float>(interval);
}

// Turns negative once the respawn is due: dead at 100 with an interval of 10, it gives 6 at time
// 104 and -2 at 112. Without a current context the time counts as 0.
float Player::RespawnLeftTime() const {
  engine::Context* ctx = engine::Context::Current();
  return RespawnTime() - (ctx ? static_cast<float>(Now(*ctx)) : 0.0f);
}

void Player::StartSpawn(engine::Vector3 pos, bool isRespawn) {
  engine::Context& ctx = engine::Context::Require();
  // Each role is created by one client: a person's by their own, a robot's by the master client.
  // Elsewhere the call does nothing, and the player gets its role through OnRoleLoaded.
  if (!(IsSelf() || (isRobot && IsMasterClient(ctx)))) return;
  if (!initData) return;
  // Written into the record the manager keeps for this player, so the flag stays until the next
  // spawn sets it.
  initData->isRespawn = isRespawn;
  Role* r = RoleManager::Of(ctx).Create(pos, *initData);
  // A first role waits inactive until StartGame wakes it, so nobody acts while others still load.
  // A respawned role joins a running match and stays active.
  if (r && !isRespawn) r->node().SetActive(false);
}

void Player::StartGame() {
  Role* r = role.get();
  // A player with no living role at the start is out for good: GetPlayerToRespawn passes over
  // dropped players.
  if (!r || RoleExtersion::IsDead(r)) {
    IsDropped = true;
    return;
  }
  r->node().SetActive(true);
  engine::Context& ctx = r->context();
  const bool autorun = foundation::CommandArgs::Instance(ctx).IsTrue("autorun");
  // The local player's role is driven by its AI only under autorun; a robot's runs on the master
  // client alone, the one that created it.
  if ((IsSelf() && autorun) || (isRobot && IsMasterClient(ctx)))
    if (ai::RoleAI* bot = r->ai()) bot->Run();
}

void Player::OnDied(foundation::Entity* killer) {
  engine::Context& ctx = engine::Context::Require();
  // Set before the return for other players below, since UpdateRespawn needs the time of death of
  // every player, not just the local one.
  LastDeadTime = static_cast<float>(Now(ctx));
  // The dying role's kills are kept here; it no longer counts in the totals.
  if (Role* r = role.get()) {
    lastKillPlayerCount += r->KillPlayerCount;
    lastKillRobotCount += r->KillRobotCount;
  }
  if (!IsSelf()) return;
  auto* feed = engine::Provided<foundation::IMessageList>(&ctx);
  if (!feed) return;
  if (killer)
    feed->Warning(engine::Format("您已阵亡，击杀者：{0}", killer->node().name()), 0);
  else
    feed->Warning("您已阵亡", 0);
}

// The team is told because a drop changes both who may be respawned and who still stands.
void Player::OnDropped() {
  IsDropped = true;
  if (team) team->RespawnInputsChanged();
  if (auto* feed = engine::Provided<foundation::IMessageList>())
    feed->Info(engine::Format("玩家<color=yellow>{0}</color>已<color=yellow>掉线</color>", Info.name()), 0);
}

// ---- Team ----

int Team::DeadCount() const {
  int n = 0;
  // A player both dead and dropped is counted once, so the count never exceeds the team's size.
  for (auto& p : players)
    if (p->IsDead() || p->IsDropped) ++n;
  return n;
}

// With three players, one dead and one dropped, the count is 2 and the team stands. A team without
// players has 0 of 0 and counts as dead.
bool Team::IsDead() const { return DeadCount() == static_cast<int>(players.size()); }

int Team::KillCount() const {
  int n = 0;
  for (auto& p : players) n += p->KillCount();
  return n;
}

Player* Team::Self() const {
  for (auto& p : players)
    if (p->IsSelf()) return p.get();
  return nullptr;
}

Player* Team::Other() const {
  for (auto& p : players)
    if (!p->IsSelf()) return p.get();
  return nullptr;
}

Player* Team::Get(int playerId) const {
  for (auto& p : players)
    if (p->id == playerId) return p.get();
  return nullptr;
}

Player* Team::GetOther(int playerId) const {
  for (auto& p : players)
    if (p->id != playerId) return p.get();
  return nullptr;
}

Player* Team::Add(int playerId, std::string playerName, bool robot) {
  auto p = std::make_unique<Player>();
  p->id = playerId;
  p->name = std::move(playerName);
  p->isRobot = robot;
  AddPlayer(std::move(p));
  // Players are held by pointer, so this address stays good when the list grows.
  return players.back().get();
}

void Team::AddPlayer(std::unique_ptr<Player> p) {
  RespawnInputsChanged();
  // Must come before IsSelf, which answers false without a team and would leave the team's isSelf
  // unset.
  p->team = this;
  if (p->IsSelf()) isSelf = true;
  players.push_back(std::move(p));
}

// IsDead also guards the role: a player that is not dead has one, so its entity can be read
// without a further check.
bool Team::CanSee(const foundation::Entity* other) const {
  for (auto& p : players)
    if (!p->IsDead() && foundation::EntityExtersion::CanSee(p->role.get()->entity(), other, true)) return true;
  return false;
}

bool Team::IsDeadOrCanSee(const foundation::Entity* other) const {
  // A dropped player still sees while its role lives, but no longer keeps the team standing.
  bool standing = false;
  for (auto& p : players) {
    // Player::IsDead with the role read once for its sight too.
    const Role* r = p->role.get();
    const RoleHealth* h = r ? r->health() : nullptr;
    if (!h || h->IsDead()) continue;
    if (!p->IsDropped) standing = true;
    if (foundation::EntityExtersion::CanSee(r->entity(), other, true)) return true;
  }
  // Reached only when no living role saw the target. A team whose one living player has dropped
  // gives true here, and so does an empty team.
  return !standing;
}

void Team::StartGame() {
  RespawnInputsChanged();  // players without a role count as dropped from here
  for (auto& p : players) p->StartGame();
}

// Gives the last dead player in list order, and only while a teammate stands. With A dead, B
// standing and C dead it is C; with A dead and B dropped there is none, as dropped players count
// on neither side.
Player* Team::GetPlayerToRespawn() const {
  Player* candidate = nullptr;
  bool someoneStands = false;
  for (auto& p : players) {
    if (p->IsDropped) continue;
    if (p->IsDead())
      candidate = p.get();
    else
      someoneStands = true;
  }
  return someoneStands ? candidate : nullptr;
}

void Team::UpdateRespawn() {
  // isRespawning holds from the request until OnRoleLoaded clears it, so a role that takes several
  // frames to load is not asked for again.
  if (isRespawning || nobodyWaits_) return;
  Player* candidate = GetPlayerToRespawn();
  // A team not marked as watched leaves nobodyWaits_ false and scans its players again on each
  // call.
  if (!candidate) {
    // Nobody is dead while someone stands, or nobody stands: only a death, a drop or a role
    // that loads or goes changes that, and a watching manager says so.
    nobodyWaits_ = respawnWatched;
    return;
  }
  engine::Context& ctx = engine::Context::Require();
  const int interval = gameInfo ? gameInfo->respawnInterval : 10;
  // Nothing is settled while a candidate waits, so this is tried every frame: dead at 50 with an
  // interval of 10, the player is due from 60 on.
  if (Now(ctx) < candidate->LastDeadTime + interval) return;
  Player* mate = GetOther(candidate->id);
  // An active mate has a role, which the position read below relies on.
  if (!mate || !mate->IsActive()) return;
  // Set before StartSpawn, so a role that loads during the call already finds the team respawning.
  // It is set on every client, including those where StartSpawn creates nothing, because the role
  // reaches them through OnRoleLoaded too.
  isRespawning = true;
  respawnPlayerId = candidate->id;
  ctx.logger().Info(engine::Format("Respawn player {0} near {1}", candidate->name, mate->name));
  candidate->StartSpawn(mate->CurrentRole()->node().position(), true);
}

// ---- TeamManager ----

const std::vector<SprotoType::PlayerInfo>* TeamManager::Roster() const {
  backend::Matching* m = matching.get();
  return m ? m->PlayerInfos() : nullptr;
}

int TeamManager::AliveTeamCount() const {
  int n = 0;
  for (auto& t : teams)
    if (!t->IsDead()) ++n;
  return n;
}

// False until SpawnRoles has run, then true once each player has a role or has dropped; in the
// later states it is simply true.
bool TeamManager::IsSpawnFinished() const {
  switch (state_) {
    case State::Idle: return false;
    case State::SpawnRoles:
      for (auto& t : teams)
        for (auto& p : t->players)
          if (!p->IsFinishLoading()) return false;
      return true;
    default: return true;
  }
}

// Returns a fresh value kept apart from initDatas_, so changing it touches no roster player's
// record.
RoleInitData TeamManager::GenSelfRoleInitData() {
  RoleInitData d;
  auto* gs = foundation::GameStates::Instance(&context());
  backend::Matching* m = matching.get();
  if (gs) {
    d.id = gs->UserId();
    d.name = gs->Username();
    int level = gs->SelfAILevel;
    if (level < 0 || level > static_cast<int>(ai::RoleAILevel::Level4)) level = 0;
    d.level = static_cast<ai::RoleAILevel>(level);
    d.skinName = gs->SkinName();
  }
  d.teamId = m ? m->TeamIdWhileWaiting : 0;
  d.isUndead = true;
  return d;
}

RoleInitData& TeamManager::GetRoleInitData(const SprotoType::PlayerInfo& pi, bool isUndead) {
  const int pid = Low32(pi.id());
  // One record per player id, held by pointer: Player::initData keeps its address, which must stay
  // good as more are added.
  auto& slot = initDatas_[pid];
  if (!slot) {
    slot = std::make_unique<RoleInitData>();
    slot->id = pid;
    auto* gs = foundation::GameStates::Instance(&context());
    // Chosen only when the record is made, so a robot keeps its random skin on later calls, while
    // the fields below are refreshed each time.
    if (gs) slot->skinName = pi.is_robot() ? gs->skinConfig().RandomOkSkinName() : gs->SkinName();
  }
  slot->name = pi.name();
  slot->level = LevelOf(pi.ai_level());
  slot->isRobot = pi.is_robot();
  slot->teamId = Low32(pi.team_id());
  slot->isUndead = isUndead;
  return *slot;
}

void TeamManager::Setup() {
  auto& log = context().logger();
  // A second run would subscribe the handlers twice and add the roster again.
  if (state_ != State::Idle || !teams.empty()) {
    log.Assert(false, engine::Format("TeamManager.Setup in state {0} with {1} teams", static_cast<int>(state_), teams.size()));
    return;
  }
  auto& roles = RoleManager::Of(context());
  // The handlers capture this; the connections are kept so that OnDestroy can end them.
  subscriptions_.emplace_back(context().Service<RoleEvents>().RoleLoaded.Subscribe([this](Role* r) { OnRoleLoaded(r); }));
  subscriptions_.emplace_back(roles.Died.Subscribe([this](Role* r, foundation::Entity* k) { OnRoleDied(r, k); }));
  subscriptions_.emplace_back(roles.Dropped.Subscribe([this](Role* r) { OnRoleDropped(r); }));
  // A role that goes leaves its player dead whether it died or not.
  subscriptions_.emplace_back(
      context().Service<RoleEvents>().RoleDestroyed.Subscribe([this](Role*) { RespawnInputsChanged(); }));
  auto* gs = foundation::GameStates::Instance(&context());
  gameInfo = gs ? &gs->GameInfo() : nullptr;
  const auto* roster = Roster();
  if (!roster) {
    log.Error("TeamManager.Setup without a roster");
    return;
  }
  const int teamCount = matching->TeamCount();
  for (const SprotoType::PlayerInfo& entry : *roster) {
    const int teamId = Low32(entry.team_id());
    Team* team = GetTeam(teamId);
    // The first roster entry of a team makes it, and later entries with the same team id join it.
    // The rank starts at the last place, 10 of 10 teams for example, until CheckGameEnd sets a
    // better one.
    if (!team) {
      team = AddTeam(teamId, false);
      team->gameInfo = gameInfo;
      team->rank = teamCount;
      team->respawnWatched = true;
    }
    RoleInitData& data = GetRoleInitData(entry, false);
    auto p = std::make_unique<Player>();
    p->id = Low32(entry.id());
    p->isRobot = entry.is_robot();
    p->Info = entry;
    p->initData = &data;
    p->AILevel = LevelOf(entry.ai_level());
    p->name = entry.name();
    if (p->isRobot && p->name.empty() && gs)
      if (const ai::RoleAIData* level = gs->aiConfig().Get(p->AILevel)) p->name = level->title + std::to_string(p->id);
    // The role's node is named from its init data: a made-up name is its name too.
    if (data.name.empty()) data.name = p->name;
    // Taken before the move empties p. IsSelf is asked only after AddPlayer, since it needs the
    // team.
    Player* player = p.get();
    team->AddPlayer(std::move(p));
    if (player->IsSelf()) self = team;
  }
}

void TeamManager::SpawnRoles(const std::vector<engine::Vector3>& positions) {
  auto& log = context().logger();
  const auto* roster = Roster();
  if (state_ != State::Idle || !roster) {
    log.Assert(false, engine::Format("TeamManager.SpawnRoles in state {0}", static_cast<int>(state_)));
    return;
  }
  if (positions.size() != roster->size())
    log.Error(engine::Format("SpawnRoles: {0} start positions for {1} players; those without one do not spawn",
                             positions.size(), roster->size()));
  // Positions pair with roster entries by index: three positions for four entries spawn entries 0
  // to 2.
  const size_t n = std::min(positions.size(), roster->size());
  for (size_t i = 0; i < n; ++i)
    if (Player* p = GetPlayer(Low32((*roster)[i].id()))) p->StartSpawn(positions[i], false);
  state_ = State::SpawnRoles;
}

void TeamManager::StartGame() {
  // From here on Update looks for players to respawn.
  state_ = State::Running;
  for (auto& t : teams) t->StartGame();
}

// Teams are held by pointer, so self, Winnder and each player's team stay good as the list grows.
Team* TeamManager::AddTeam(int id, bool isSelf) {
  auto t = std::make_unique<Team>();
  t->id = id;
  t->isSelf = isSelf;
  teams.push_back(std::move(t));
  return teams.back().get();
}

Team* TeamManager::GetTeam(int teamId) const {
  for (auto& t : teams)
    if (t->id == teamId) return t.get();
  return nullptr;
}

Player* TeamManager::GetPlayer(int playerId) const {
  for (auto& t : teams)
    if (Player* p = t->Get(playerId)) return p;
  return nullptr;
}

Team* TeamManager::GetTeamByPlayer(int playerId) const {
  Player* p = GetPlayer(playerId);
  return p ? p->team : nullptr;
}

void TeamManager::RespawnInputsChanged() {
  for (auto& t : teams) t->RespawnInputsChanged();
}

void TeamManager::OnRoleLoaded(Role* role) {
  RespawnInputsChanged();
  Player* p = role ? GetPlayer(role->Id) : nullptr;
  if (!p) return;
  // A respawned role replaces the player's former one here, which makes OnRoleDied ignore the old
  // role from now on.
  p->role = engine::Ref<Role>(role);
  Team* team = p->team;
  // A first role stops here and waits for TeamManager::StartGame; a respawned one is started
  // below, as the match is already running.
  if (!team->isRespawning) return;
  context().logger().Assert(role->Id == team->respawnPlayerId,
                            engine::Format("Respawned role {0}, expected {1}", role->Id, team->respawnPlayerId));
  team->isRespawning = false;
  p->StartGame();
}

void TeamManager::OnRoleDied(Role* role, foundation::Entity* killer) {
  RespawnInputsChanged();
  if (state_ == State::GameEnd || !role) return;
  Player* p = GetPlayer(role->Id);
  // Only the player's present role counts: a late death of a replaced one would add its kills
  // again and move the respawn time.
  if (!p || p->CurrentRole() != role) return;
  p->OnDied(killer);
  CheckGameEnd(p->team);
}

void TeamManager::OnRoleDropped(Role* role) {
  RespawnInputsChanged();
  if (state_ == State::GameEnd || !role) return;
  // Once this client is out of the room, a dropped role is not taken to mean that its player left.
  if (!context().Service<engine::room::RoomClient>().inRoom()) return;
  Player* p = GetPlayer(role->Id);
  // Unlike a death, a drop is accepted for a player with no role yet, so one that leaves while
  // loading is marked too.
  if (!p || (p->CurrentRole() && p->CurrentRole() != role)) return;
  p->OnDropped();
  CheckGameEnd(p->team);
}

void TeamManager::CheckGameEnd(Team* team) {
  if (team->IsDead()) {
    // The team is already dead and not among the living, so its place is one below them: with
    // three teams left it is fourth.
    const int alive = AliveTeamCount();
    team->rank = alive > 0 ? alive + 1 : 1;
  }
  // Ends the match with one team or none left. If the last teams fall together, Winnder stays
  // null.
  if (AliveTeamCount() <= 1) {
    Winnder = nullptr;
    for (auto& t : teams)
      if (!t->IsDead()) {
        t->rank = 1;
        Winnder = t.get();
        break;
      }
    state_ = State::GameEnd;
  }
  // Raised last, so listeners find the rank, the winner and the state already settled.
  if (team->IsDead()) TeamDied.Raise(team);
}

void TeamManager::Awake() {
  // A manager that cannot claim the instance removes its node and never provides ITeamManager.
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  engine::Provide<foundation::ITeamManager>(context(), this, this);
}

void TeamManager::Update() {
  if (state_ != State::Running) return;
  // A settled team has nobody to respawn until a role of the roster changes: not even called.
  for (auto& t : teams)
    if (!t->respawnSettled()) t->UpdateRespawn();
}

void TeamManager::OnDestroy() {
  // Dropped first, so no role event reaches the manager while it is being taken down.
  subscriptions_.clear();
  engine::Unprovide<foundation::ITeamManager>(context(), this);
  engine::ReleaseInstance(this);
}

void TeamManager::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "matching", matching);
}

// ---- TeamIdGenerator ----

namespace {
// Hands out team ids in rising order, one counter per context. Loading a scene or calling Reset
// rewinds next, so ids are unique only since the last of these.
class TeamIdCounter : public backend::ITeamIdSource {
 public:
  explicit TeamIdCounter(engine::Context& ctx) : ctx_(ctx) {
    sceneLoaded_ = foundation::AppManager::SceneLoaded(ctx).Subscribe([this](const std::string&) { next = 1; });
    engine::Provide<backend::ITeamIdSource>(ctx, this);
  }
  ~TeamIdCounter() override { engine::Unprovide<backend::ITeamIdSource>(ctx_, this); }
  // Gives next and then raises it: from 1 the calls return 1, 2, 3.
  int GenUnique() override { return next++; }
  int next = TeamIdGenerator::GenTeamIdStart;

 private:
  engine::Context& ctx_;
  // Ends with the counter, so the scene handler cannot run on a destroyed one.
  engine::ScopedConnection sceneLoaded_;
};
}  // namespace

int TeamIdGenerator::GenUnique(engine::Context& ctx) { return ctx.Service<TeamIdCounter>().GenUnique(); }
void TeamIdGenerator::Reset(engine::Context& ctx) { ctx.Service<TeamIdCounter>().next = GenTeamIdStart; }
// The result is unused; the call is there to have the counter built, since its constructor
// provides ITeamIdSource.
void TeamIdGenerator::Install(engine::Context& ctx) { ctx.Service<TeamIdCounter>(); }

}  // namespace match
