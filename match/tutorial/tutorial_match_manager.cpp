/*
 * Leads the player through a list of tutorial matches, each of which sets up matching, robots and
 * the player's role in its own way. currMatchId is the index of the match in force; it moves on at
 * start, after a login and after each game, past every match whose conditions are met. The event
 * handlers reach that match through Apply, which does nothing once the tutorial is disabled or
 * finished. In the course of a match they write the settings to GameStates, then start the robot
 * schedule, then change the player's role.
 */
#include "match/tutorial/tutorial_match_manager.h"

#include "ai/role_ai_level.h"
#include "backend/agent.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/scene.h"
#include "foundation/contracts/match.h"
#include "foundation/settings/command_args.h"
#include "foundation/stats/attr.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_state.h"
#include "match/skin/role_skin_config.h"
#include "match/tutorial/robot_spawn_info.h"
#include "match/tutorial/robot_spawner.h"

namespace match {

using engine::Format;

namespace {
constexpr engine::EnumName<foundation::LoadingMode> kLoadingModes[] = {{"Random", foundation::LoadingMode::Random},
                                                                       {"Specify", foundation::LoadingMode::Specify}};
const char* Bool(bool v) { return v ? "True" : "False"; }
}  // namespace

// ---- configs ----

bool TutorialMatchInfo::IsConditionOk() const {
  // One fulfilled condition is enough. An empty list is never fulfilled, so a match without
  // conditions stays in force and the matches behind it are not reached.
  for (const foundation::AppCondition& c : conditions)
    if (c.IsOk()) return true;
  return false;
}

void TutorialMatchInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "needSetFriendTeamId", needSetFriendTeamId);
  r.Read(f, "friendTeamdId", friendTeamdId);
  r.Read(f, "canGetReady", canGetReady);
  r.Read(f, "needSetSingleMode", needSetSingleMode);
  r.ReadEnum(f, "loadingMode", loadingMode, kLoadingModes);
  r.ReadScene(f, "map", map);
  r.Read(f, "canOnlyJoinRobot", canOnlyJoinRobot);
  r.Read(f, "alwaysNewMatch", alwaysNewMatch);
  r.Read(f, "isPlayerUndead", isPlayerUndead);
  r.Read(f, "playerDamageDecrease", playerDamageDecrease);
  r.ReadAsset(f, "robotSpawnInfo", robotSpawnInfo);
  r.ReadTemplate(f, "templateForGameStart", templateForGameStart);
  r.ReadList(f, "conditions", conditions,
             [](const engine::Json& item, foundation::ConfigReader& rr, foundation::AppCondition& c) { c.Load(item, rr); });
}

void TutorialMatchManagerInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadScene(f, "gameScene", gameScene);
  r.ReadAssetList(f, "matchInfos", matchInfos);
}

// ---- the manager ----

TutorialMatchManager* TutorialMatchManager::CreateRoot(engine::Context& ctx) {
  // A repeated call returns the existing manager; a second one would destroy its own node in
  // Awake.
  if (TutorialMatchManager* m = Instance(&ctx)) return m;
  engine::Context::Scope scope(ctx);
  return &ctx.CreateNode("TutorialMatchManager")->AddComponent<TutorialMatchManager>();
}

void TutorialMatchManager::Load(const engine::Json& fields, engine::LoadScope& scope) { scope.Read(fields, "info", infoPath); }

foundation::GameStates* TutorialMatchManager::States() const { return foundation::GameStates::Instance(&context()); }

void TutorialMatchManager::Awake() {
  engine::Context& ctx = context();
  // A duplicate takes its whole node with it and returns before it subscribes, so each event is
  // handled once.
  if (!engine::ClaimInstance(this)) {
    ctx.Destroy(&node());
    return;
  }
  // The node has to outlive scene loads, since currMatchId and the subscriptions serve one match
  // after another.
  ctx.DontDestroyOnLoad(&node());
  ctx.logger().Assert(backend::Agent::Instance(&ctx) == nullptr, "TutorialMatchManager must be created before Agent");
  // An info that is already set wins over the path from the scene data.
  if (!info && !infoPath.empty()) info = ctx.Service<foundation::ConfigAssets>().Find<TutorialMatchManagerInfo>(infoPath);

  subscriptions_.emplace_back(
      ctx.scenes().sceneLoaded.Subscribe([this](engine::Scene& s, engine::LoadSceneMode) { OnSceneLoaded(s.path()); }));
  // Progress is judged afresh for whoever logged in: the index goes back to 0 and climbs past the
  // matches whose conditions hold now. A failed login leaves it alone.
  subscriptions_.emplace_back(backend::Agent::Logined(ctx).Subscribe([this](const SprotoType::Login::response& r) {
    if (!r.ok()) return;
    currMatchId = 0;
    TryUpdateToNextTutorialMatch();
  }));
  auto& events = ctx.Service<foundation::GameManagerEvents>();
  subscriptions_.emplace_back(events.MatchingWillStarted.Subscribe([this](foundation::IGameManager*) { OnMatchingWillStarted(); }));
  subscriptions_.emplace_back(events.GameJoinSucced.Subscribe([this](foundation::IGameManager*) { OnGameJoinSucced(); }));
  subscriptions_.emplace_back(events.GameStarted.Subscribe([this](foundation::IGameManager*) { OnGameStarted(); }));
  subscriptions_.emplace_back(events.GameEnded.Subscribe([this](foundation::IGameManager*) { TryUpdateToNextTutorialMatch(); }));
}

void TutorialMatchManager::Start() { TryUpdateToNextTutorialMatch(); }

void TutorialMatchManager::OnDestroy() {
  // Only the instance subscribed; a duplicate holds none.
  subscriptions_.clear();
  engine::ReleaseInstance(this);
}

// Runs the callback before returning, and only with GameStates present, which is why the handlers
// use States() without a check of their own. Nothing below the first test guards info or the
// index, so IsFinished has to turn away an index past the last entry. An empty entry in the list
// skips the callback.
void TutorialMatchManager::Apply(const std::function<void(const TutorialMatchInfo&)>& callback) {
  foundation::GameStates* gs = States();
  if (!gs || gs->IsDisableMatchTutorial() || IsFinished()) return;
  if (const TutorialMatchInfo* m = info->matchInfos[static_cast<size_t>(currMatchId)]) callback(*m);
}

void TutorialMatchManager::TryUpdateToNextTutorialMatch() {
  // The conditions are asked without a context argument, so this manager's context is made the
  // current one while they are checked.
  engine::Context::Scope scope(context());
  // Passes several finished matches in one go: with three matches, the first two of them finished,
  // the index moves from 0 to 2, and with all three finished it ends at 3, the match count. An
  // empty entry stops the walk, as it has no conditions to ask. The index only grows here; a login
  // alone sets it back.
  while (currMatchId < MatchCount()) {
    const TutorialMatchInfo* m = info->matchInfos[static_cast<size_t>(currMatchId)];
    if (!m || !m->IsConditionOk()) break;
    context().logger().Info(Format("Tutorial match {0} is finished", m->assetName()));
    ++currMatchId;
  }
}

void TutorialMatchManager::OnSceneLoaded(const std::string& path) {
  // Other scenes leave the settings untouched, and without a configured game scene no scene load
  // changes them.
  if (!info || info->gameScene.empty() || path != info->gameScene) return;
  Apply([this](const TutorialMatchInfo& m) {
    foundation::GameStates* gs = States();
    gs->SetCanGetReady(m.canGetReady);
    // Only switches team mode off; a match that does not ask for single mode keeps the mode as it
    // is.
    if (m.needSetSingleMode) gs->SetIsTeamMode(false);
  });
}

void TutorialMatchManager::OnMatchingWillStarted() {
  Apply([this](const TutorialMatchInfo& m) {
    engine::Context& ctx = context();
    foundation::GameStates* gs = States();
    // The friend team id, the scene id and the robot level of the player are written only when the
    // match provides them, and otherwise keep their earlier values. The loading mode and the two
    // matching flags are overwritten each time, so those of an earlier tutorial match do not
    // linger.
    if (m.needSetFriendTeamId) gs->SetFriendTeamId(m.friendTeamdId);
    gs->SetLoadingMode(m.loadingMode);
    if (m.loadingMode == foundation::LoadingMode::Specify) gs->SetLoadSceneId(gs->loadingConfig().GetSceneId(m.map));
    gs->CanOnlyJoinRobot = m.canOnlyJoinRobot;
    gs->AlwaysNewMatch = m.alwaysNewMatch;
    // A rate schedule draws a level by weight here, while a fixed one gives the level of its first
    // slot and still has that slot for its first robot.
    if (m.robotSpawnInfo) gs->SelfAILevel = static_cast<int>(m.robotSpawnInfo->GenSelfAILevel());
    if (foundation::CommandArgs::Instance(ctx).IsTrue("autorun")) {
      gs->SetSkinName(gs->skinConfig().RandomOkSkinName());
      ctx.logger().Info(Format("SkinName is {0}", gs->SkinName()));
    }
    ctx.logger().Info(Format("Tutorial match is {0} CanOnlyJoinRobot {1} AlwaysNewMatch {2} SelfAILevel {3}", m.assetName(),
                             Bool(gs->CanOnlyJoinRobot), Bool(gs->AlwaysNewMatch),
                             ai::RoleAILevelName(static_cast<ai::RoleAILevel>(gs->SelfAILevel))));
  });
}

void TutorialMatchManager::OnGameJoinSucced() {
  Apply([this](const TutorialMatchInfo& m) {
    if (!m.robotSpawnInfo) return;
    // Each client may get here, but Run does nothing unless the spawner's view belongs to this
    // client. Without a spawner the match goes on with no scheduled robots.
    if (RobotSpawner* spawner = RobotSpawner::Instance(&context())) spawner->Run(m.robotSpawnInfo);
  });
}

void TutorialMatchManager::OnGameStarted() {
  Apply([this](const TutorialMatchInfo& m) {
    engine::Context& ctx = context();
    // The player's role may be absent; both changes to it are then left out, while the template is
    // still created.
    Role* self = RoleManager::Of(ctx).Self();
    if (self && m.isPlayerUndead)
      if (RoleState* s = self->state()) s->SetIsUnDead(true);
    // A decrease of 0 or less adds no modifier, so the role keeps its own value.
    if (self && m.playerDamageDecrease > 0)
      if (RoleHealth* h = self->health())
        h->damageDecrease.AddModifier(foundation::AttrModifier::Make(m.playerDamageDecrease, foundation::AttrModType::Flat, nullptr));
    if (!m.templateForGameStart.empty()) ctx.Instantiate(m.templateForGameStart, {}, {});
  });
}

}  // namespace match
