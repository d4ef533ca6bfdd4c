/*
 * Keeps the HUD's match status lines current from the match's own objects. Events switch panels
 * and refresh the counts, while the countdowns are worked out again in Update from a deadline and
 * the context's clock, so no remaining time is stored that could drift. References come in through
 * Load, and the small helpers below pass over an empty one, so a layout may leave parts out.
 * Subscriptions are made in Awake or Bind and held by the component, since their handlers capture
 * this.
 */
#include "hud/tips/match_tips.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "combat/buff/buff.h"
#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/math/vector.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/game_info.h"
#include "foundation/contracts/match.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/game_states.h"
#include "hud/camera/camera_manager.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "world/poison/poison_circle.h"

namespace hud {

namespace {

void SetNodeActive(const engine::Ref<engine::Node>& n, bool on) {
  if (engine::Node* p = n.get()) p->SetActive(on);
}
// An empty reference reads as inactive, so GameStartTip's Update skips a line whose node was not
// given.
bool NodeActive(const engine::Ref<engine::Node>& n) {
  engine::Node* p = n.get();
  return p && p->activeSelf();
}
void SetText(const engine::Ref<engine::Text>& t, std::string s) {
  if (engine::Text* p = t.get()) p->text = std::move(s);
}
// The tips' references, key after key: a node, or a component on a node, of the tree being loaded.
void ReadRefs(const nlohmann::json&, engine::LoadScope&) {}
// Takes the arguments in pairs, a key and then its reference, reads one pair and calls itself with
// the rest until the empty overload above ends it. A key without a reference after it does not
// compile.
template <class T, class... Rest>
void ReadRefs(const nlohmann::json& f, engine::LoadScope& scope, const char* key, engine::Ref<T>& out, Rest&... rest) {
  // The reference's type picks the reader at compile time: Ref<Node> reads a node, any other type
  // a component.
  if constexpr (std::is_same_v<T, engine::Node>)
    scope.ReadNodeRef(f, key, out);
  else
    scope.ReadComponentRef(f, key, out);
  ReadRefs(f, scope, rest...);
}
// A sound reads its own fields, through a reader built on the scope's context and file instead of
// the scope itself.
void ReadSound(const nlohmann::json& f, engine::LoadScope& scope, const char* key, foundation::PlayerSound& out) {
  foundation::ConfigReader reader(scope.context(), scope.file());
  out.Read(f, key, reader);
}
engine::Node* SelfNode(engine::Context& ctx) {
  match::Role* self = match::RoleManager::Of(ctx).Self();
  return self ? &self->node() : nullptr;
}

}  // namespace

// ---- GameStartTip ----

bool GameStartTip::TimingActive() const { return NodeActive(timeTip); }
void GameStartTip::SetTimingActive(bool on) { SetNodeActive(timeTip, on); }
bool GameStartTip::CountingActive() const { return NodeActive(warningTip); }
void GameStartTip::SetCountingActive(bool on) { SetNodeActive(warningTip, on); }

// Seconds until the countdown is due to begin, held at 0 once that moment has passed; also 0
// without a game manager.
float GameStartTip::GameStartLeftTime() const {
  match::GameManager* gm = match::GameManager::Instance(&context());
  return gm ? std::max(0.0f, static_cast<float>(gm->GameStartCounterTime - context().time().time)) : 0;
}

// Same form as GameStartLeftTime, but measured to the end of the countdown.
float GameStartTip::CountLeftTime() const {
  match::GameManager* gm = match::GameManager::Instance(&context());
  return gm ? std::max(0.0f, static_cast<float>(gm->GameStartCounterEndTime - context().time().time)) : 0;
}

// Both lines start hidden and the events move the tip one way: joining shows the waiting line, the
// countdown's start swaps it for the warning line, and loading closes the whole tip.
void GameStartTip::Awake() {
  SetCountingActive(false);
  SetTimingActive(false);
  auto& ev = context().Service<foundation::GameManagerEvents>();
  joined_ = ev.GameJoinSucced.Subscribe([this](foundation::IGameManager*) { SetTimingActive(true); });
  counter_ = ev.GameStartCounterBegined.Subscribe([this](foundation::IGameManager*) {
    SetTimingActive(false);
    SetCountingActive(true);
    // The opening number counts as already ticked, so the first sound comes at the first change: a
    // countdown from 5 shows 5 silently, then ticks at 4, 3, 2 and 1.
    lastTickNumber_ = engine::mathf::RoundToInt(CountLeftTime());
  });
  loading_ = ev.GameLoadingStarted.Subscribe([this](foundation::IGameManager*) {
    SetCountingActive(false);
    // Gone for good: the match scene makes a new tip for the next match.
    joined_ = {};
    counter_ = {};
    node().SetActive(false);
    // The sound is tied to the local role's node, not to this one, which has just been switched
    // off. Without a local role it is left out.
    if (engine::Node* self = SelfNode(context())) foundation::PlayerSoundExtersion::Play(&gameStartSound, self, true);
    // Cleared last because this connection belongs to the handler that is running; the captured
    // this is not used after it.
    loading_ = {};
  });
}

// The two lines are handled independently, each only while its node is active, so the events alone
// decide what is refreshed here.
void GameStartTip::Update() {
  if (TimingActive()) {
    foundation::GameStates* gs = foundation::GameStates::Instance(&context());
    const int maxPlayers = gs ? gs->GameInfo().maxPlayers : 0;
    SetText(timeText, engine::Format(kWaitingText, match::RoleManager::Of(context()).AliveCount(), maxPlayers,
                                     foundation::Helper::CovertTimeStr(GameStartLeftTime())));
  }
  if (!CountingActive()) return;
  // Rounds to the nearest second: 3.6 left shows 4 and 3.4 shows 3.
  const int n = engine::mathf::RoundToInt(CountLeftTime());
  if (n < 1) return;  // under half a second left: the line keeps its last number
  SetText(warningText, engine::Format(kCountText, n));
  // Update runs many times within one second; comparing with the last number gives one tick per
  // number.
  if (n != lastTickNumber_) {
    foundation::PlayerSoundExtersion::Play(&tickSound, SelfNode(context()), true);
    lastTickNumber_ = n;
  }
}

void GameStartTip::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRefs(f, scope, "timeTip", timeTip, "timeText", timeText, "warningTip", warningTip, "warningText", warningText);
  ReadSound(f, scope, "tickSound", tickSound);
  ReadSound(f, scope, "gameStartSound", gameStartSound);
}

// ---- GameTips ----

world::PoisonCircle* GameTips::PC() const { return world::PoisonCircle::Instance(&context()); }

// pcActive_ keeps what was asked for, so PCActive answers the same even when no pc node was given.
void GameTips::SetPCActive(bool on) {
  SetNodeActive(pc, on);
  pcActive_ = on;
}

void GameTips::SetKillRoleActive(bool on) {
  if (engine::Image* i = killRoleImage.get()) i->node().SetActive(on);
  if (engine::Text* t = killRoleCount.get()) t->node().SetActive(on);
}

// Works both numbers out afresh from the managers instead of adding to the old ones, so the
// handlers can call it in any order or twice for one death.
void GameTips::UpdateCounts() {
  auto& roles = match::RoleManager::Of(context());
  match::TeamManager* tm = match::TeamManager::Instance(&context());
  int left = 0, kills = 0;
  // Until the teams have spawned, single roles are counted and the kills are the local role's,
  // shown as 0 while it counts as dead. Afterwards both numbers are per team.
  if (!tm || !tm->IsSpawnFinished()) {
    left = roles.AliveCount();
    match::Role* self = roles.Self();
    kills = match::RoleExtersion::IsDead(self) ? 0 : self->KillCount();
  } else {
    left = tm->AliveTeamCount();
    kills = tm->self ? tm->self->KillCount() : 0;
  }
  SetText(leftRoleCount, foundation::StringManager::GetString(left));
  SetText(killRoleCount, foundation::StringManager::GetString(kills));
}

void GameTips::Awake() {
  auto& roles = match::RoleManager::Of(context());
  died_ = roles.Died.Subscribe([this](match::Role*, foundation::Entity*) { UpdateCounts(); });
  dropped_ = roles.Dropped.Subscribe([this](match::Role*) { UpdateCounts(); });
  loaded_ = context().Service<match::RoleEvents>().RoleLoaded.Subscribe([this](match::Role*) { UpdateCounts(); });
  started_ = context().Service<foundation::GameManagerEvents>().GameStarted.Subscribe(
      [this](foundation::IGameManager*) { UpdateCounts(); });
  // Team deaths are followed only if the team manager exists by now; the other events refresh the
  // counts either way.
  if (match::TeamManager* tm = match::TeamManager::Instance(&context()))
    teamDied_ = tm->TeamDied.Subscribe([this](match::Team*) { UpdateCounts(); });
}

// Fills in the numbers before any event has come.
void GameTips::Start() { UpdateCounts(); }

// The timer shows only between shrinks: it is hidden before the circle starts and while it is
// decreasing.
void GameTips::Update() {
  world::PoisonCircle* circle = PC();
  if (!circle || !circle->IsStart()) {
    SetPCActive(false);
    return;
  }
  SetPCActive(!circle->IsDecreasing());
  if (circle->IsDecreasing()) return;
  // Rounds down to whole seconds, split below into minutes and seconds: 75.9 left gives 75, shown
  // as 1 and 15.
  const int secs = engine::mathf::FloorToInt(static_cast<float>(circle->NextDecreaseTime() - context().time().time));
  // The texts are written only when the whole second changes, not on every frame.
  if (secs == lastPCTimeShowed_) return;
  SetText(pcLeftTimeMinutes, foundation::StringManager::GetString(secs / 60));
  SetText(pcLeftTimeSeconds, foundation::StringManager::GetString(secs % 60));
  lastPCTimeShowed_ = secs;
}

void GameTips::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRefs(f, scope, "pc", pc, "pcLeftTimeMinutes", pcLeftTimeMinutes, "pcLeftTimeSeconds", pcLeftTimeSeconds,
           "leftRoleCount", leftRoleCount, "killRoleCount", killRoleCount, "killRoleImage", killRoleImage);
}

// ---- PoisonCircleTip ----

void PoisonCircleTip::Show(bool on) { SetNodeActive(tip, on); }

// Leaves early while the warning applies; all other cases, no circle or one not started included,
// fall through to the hiding call at the end.
void PoisonCircleTip::Update() {
  world::PoisonCircle* circle = world::PoisonCircle::Instance(&context());
  if (circle && circle->IsStart()) {
    const float now = static_cast<float>(context().time().time);
    const float left = circle->NextDecreaseTime() - now;
    const int whole = static_cast<int>(left);  // toward zero
    // The window is open at its upper end and closes below one second. With the default of 10,
    // exactly 10 left shows nothing, 9.9 shows 9, 1.2 shows 1 and 0.9 hides the tip.
    if (left < static_cast<float>(secondsBeforeShowTip) && whole >= 1) {
      Show(true);
      SetText(tipText, engine::Format(kText, whole));
      if (left <= static_cast<float>(secondsToTickSound) && now >= nextTickSoundTime_) {
        CameraManager* cam = CameraManager::Instance();
        foundation::PlayerSoundExtersion::Play(&tickSound, cam ? cam->Binder() : nullptr, true);
        // A moment on the clock, not a remaining time, so ticks are at least a second apart. It
        // needs no reset between shrinks: by the next warning it normally lies in the past and the
        // first tick plays at once.
        nextTickSoundTime_ = now + 1;
      }
      return;
    }
  }
  Show(false);
}

void PoisonCircleTip::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRefs(f, scope, "tip", tip, "tipText", tipText);
  scope.Read(f, "secondsBeforeShowTip", secondsBeforeShowTip);
  scope.Read(f, "secondsToTickSound", secondsToTickSound);
  ReadSound(f, scope, "tickSound", tickSound);
}

// ---- RespawnTip ----

bool RespawnTip::IsActive() const {
  engine::Text* t = text.get();
  return t && t->enabled();
}

// A text given in the data wins; the node's own is only looked up when there is none.
void RespawnTip::Awake() {
  if (!text.get()) text = engine::Ref<engine::Text>(node().GetComponent<engine::Text>());
}

void RespawnTip::Update() {
  engine::Text* t = text.get();
  if (!t) return;
  match::TeamManager* tm = match::TeamManager::Instance(&context());
  match::Player* p = tm && tm->self ? tm->self->GetPlayerToRespawn() : nullptr;
  if (!p) {
    // Only the text is disabled, not the node, so this Update keeps running and can show the line
    // again.
    t->SetEnabled(false);
    return;
  }
  t->SetEnabled(true);
  const int n = engine::mathf::RoundToInt(static_cast<float>(p->RespawnTime() - context().time().time));
  // The wording depends on whether the local role is dead; the seconds come from the player the
  // team reports as next to respawn.
  const bool selfDead = match::RoleExtersion::IsDead(match::RoleManager::Of(context()).Self());
  t->text = engine::Format(selfDead ? kSelfText : kAllyText, n);
}

void RespawnTip::Load(const nlohmann::json& f, engine::LoadScope& scope) { ReadRefs(f, scope, "text", text); }

// ---- StateBuffTipBar ----

bool StateBuffTipBar::Active() const { return NodeActive(tipBar); }
void StateBuffTipBar::SetActive(bool on) { SetNodeActive(tipBar, on); }

// The base class sets itself up first, then the bar starts hidden. timeText is blanked here and
// not written again: the time left is shown by the slider alone.
void StateBuffTipBar::Awake() {
  LocalRoleBindable::Awake();
  loading_ = context().Service<foundation::GameManagerEvents>().GameLoadingStarted.Subscribe(
      [this](foundation::IGameManager*) { SetActive(false); });
  SetActive(false);
  SetText(timeText, "");
  if (!stateBuff()) SetUpdateIdle(true);  // until a buff is shown
}

// Replaces the previous binding. A null node, or one without a buff manager, leaves the references
// empty and nothing subscribed, and the bar then waits.
void StateBuffTipBar::Bind(engine::Node* obj) {
  DropBound();
  manager_ = engine::Ref<combat::BuffManager>(obj ? obj->GetComponent<combat::BuffManager>() : nullptr);
  state_ = engine::Ref<match::RoleState>(obj ? obj->GetComponent<match::RoleState>() : nullptr);
  if (combat::BuffManager* m = manager_.get()) {
    Hold(m->BuffAdded.Subscribe(
        [this](combat::BuffManager* bm, const combat::BuffManager::EventArgs& e) { OnBuffAdded(bm, e.buff); }));
    Hold(m->BuffRemoved.Subscribe(
        [this](combat::BuffManager*, const combat::BuffManager::EventArgs& e) { OnBuffRemoved(e.buff); }));
  }
}

// Takes over the bar for a buff that imprisons or silences and ignores the rest. A later one
// simply overwrites the type, label and buff of the one shown.
void StateBuffTipBar::OnBuffAdded(combat::BuffManager* m, combat::Buff* buff) {
  auto* sb = dynamic_cast<combat::StateBuff*>(buff);
  if (!sb || !sb->stateInfo) return;
  const match::RoleState::Type type = sb->stateInfo->state;
  const char* label = type == match::RoleState::Type::IsImprisoned ? kImprisonedText
                      : type == match::RoleState::Type::IsSilent   ? kSilentText
                                                                   : nullptr;
  if (!label) return;
  // The manager holds the new instance among those waiting to start.
  std::shared_ptr<combat::Buff> held;
  // The event hands over a raw pointer, but the weak reference needs the shared owner, so it is
  // looked up by address in both of the manager's lists. If neither holds it, the bar stays as it
  // was.
  for (const auto* list : {&m->buffsToAdd, &m->buffs})
    for (const auto& b : *list)
      if (b.get() == buff) held = b;
  if (!held) return;
  stateType_ = type;
  SetText(text, label);
  SetUpdateIdle(false);
  stateBuff_ = held;
  SetActive(true);
}

void StateBuffTipBar::OnBuffRemoved(combat::Buff* buff) {
  // Removing some other buff must not close the bar. The null test matters because an empty
  // stateBuff() would otherwise equal a null argument.
  if (!buff || stateBuff() != buff) return;
  stateBuff_.reset();
  SetUpdateIdle(true);
  SetActive(false);
}

void StateBuffTipBar::Update() {
  combat::Buff* b = stateBuff();
  if (!b) {
    SetUpdateIdle(true);  // its manager dropped it: until the next one
    return;
  }
  match::RoleState* s = state_.get();
  // A living buff is not enough: the role must also be in that state at the moment. The bar hides
  // while it is not and comes back if the state returns, since Update keeps running.
  const bool on = s && s->GetOrthogonalState(stateType_);
  SetActive(on);
  if (!on) return;
  // Set without notifying, so showing the remaining share does not fire the slider's change
  // handlers.
  if (engine::Slider* sl = slider.get()) sl->SetValueWithoutNotify(b->LeftPercent());
}

// Undoes Bind and also forgets the shown buff, so nothing of the old role is left on the bar for
// the next one.
void StateBuffTipBar::UnBind() {
  DropBound();
  stateBuff_.reset();
  SetUpdateIdle(true);
  if (engine::Slider* sl = slider.get()) sl->SetValueWithoutNotify(0);
  SetActive(false);
}

void StateBuffTipBar::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRefs(f, scope, "tipBar", tipBar, "slider", slider, "text", text, "timeText", timeText);
}

}  // namespace hud
