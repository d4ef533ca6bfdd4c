/*
 * Fills the rank board and reports how long it was open. Start binds the player's own row,
 * requests the Win ranking and notes the start time; later choices go through GetRankListByType,
 * which answers from a cache per ranking or asks Agent, whose reply refills the cache and perhaps
 * the rows. ReturnToMainUI sends the stage time and loads the next scene. Awake has to run before
 * Start, since it fills the button map that ActiveButton walks.
 */
#include "backend/rank/rank.h"

#include "backend/records.h"
#include "engine/core/loader.h"
#include "foundation/app/app_manager.h"
#include "foundation/audio/music_player.h"
#include "foundation/settings/game_states.h"

namespace backend {

// Each text is optional: a template that leaves one unset just does not show that column.
void RankListItem::Bind(const SprotoType::UserInfo& user) {
  if (usernameText) usernameText->text = user.username();
  if (totalCountText) totalCountText->text = std::to_string(user.total_rounds());
  if (winCountText) winCountText->text = std::to_string(user.win_rounds());
  if (killCountText) killCountText->text = std::to_string(user.kill_player_count());
}

// Replaces the whole list, so an empty vector leaves the board without rows.
void RankList::Bind(const std::vector<SprotoType::UserInfo>& users) {
  Clear();
  for (const auto& u : users) Add(u);
}

void RankList::Clear() {
  engine::Node* r = root.get();
  if (!r) return;
  // Destroying may take a row out of the list at once (outside a frame), so collect first.
  std::vector<engine::Ref<engine::Node>> rows;
  // Rows already waiting for destruction are skipped, so calling Clear twice in a frame does not
  // destroy them again.
  for (size_t i = 0; i < r->childCount(); ++i)
    if (!r->child(i)->destroyRequested()) rows.emplace_back(r->child(i));
  for (auto& row : rows) {
    if (!row) continue;
    row->SetActive(false);  // not shown for the rest of this frame
    context().Destroy(row.get());
  }
}

void RankList::Add(const SprotoType::UserInfo& user) {
  engine::Node* r = root.get();
  if (!r) {
    engine::log::Error("RankList has no root for its rows");
    return;
  }
  engine::Node* row = context().Instantiate(itemPreab, {}, {}, r);
  if (!row) return;
  // A row without the component is logged but stays under the root; Rows leaves it out, while
  // Clear still removes it.
  if (auto* item = row->GetComponent<RankListItem>()) {
    item->Bind(user);
  } else {
    engine::log::ErrorF("Template {0} has no RankListItem", itemPreab);
  }
}

std::vector<RankListItem*> RankList::Rows() const {
  std::vector<RankListItem*> out;
  if (engine::Node* r = root.get()) {
    for (size_t i = 0; i < r->childCount(); ++i) {
      engine::Node* row = r->child(i);
      if (row->destroyRequested()) continue;
      if (auto* item = row->GetComponent<RankListItem>()) out.push_back(item);
    }
  }
  return out;
}

void Rank::Load(const engine::Json& fields, engine::LoadScope& scope) {
  scope.Read(fields, "buttonActiveColor", buttonActiveColor);
  scope.Read(fields, "buttonDeactiveColor", buttonDeactiveColor);
}

// An image left unset is stored as an empty Ref, which ActiveButton skips.
void Rank::Awake() {
  buttonImages_[Agent::RankType::KillPlayer] = killButtonBackgourImage;
  buttonImages_[Agent::RankType::Win] = winButtonBackgourImage;
}

void Rank::Start() {
  engine::Context& ctx = context();
  agent_ = engine::Ref<Agent>(Agent::Instance(&ctx));
  if (auto* music = foundation::MusicPlayer::Instance(&ctx)) music->Play(foundation::MusicType::Main, foundation::MusicPlayMode::JustOne);
  BindMyStats();
  GetRankListByType(Agent::RankType::Win);
  stageStartTime_ = ctx.time().time;
}

// Needs agent_, which Start sets first. Without a user record the row keeps what it showed before.
void Rank::BindMyStats() {
  Agent* agent = agent_.get();
  const SprotoType::UserInfo* info = agent ? agent->UserRecord() : nullptr;
  if (!info) {
    engine::log::Error("Rank board without a logged-in agent's user record");
    return;
  }
  // A copy: the agent's record keeps its user name.
  SprotoType::UserInfo shown = *info;
  shown.set_username("我的战绩");
  if (myStats) myStats->Bind(shown);
}

void Rank::ActiveButton(Agent::RankType rankType) {
  for (auto& [type, image] : buttonImages_)
    if (image) image->color = type == rankType ? buttonActiveColor : buttonDeactiveColor;
}

void Rank::GetRankListByType(Agent::RankType rankType) {
  // Set before the cache check and the request, because the reply compares its own ranking with
  // this value to decide whether to show itself.
  selected_ = rankType;
  ActiveButton(rankType);
  const double now = context().time().time;
  auto it = caches_.find(rankType);
  // A reply stored at 100 s sets nextQueryTime to 120, so a choice at 119 s reuses the rows and
  // one at 120 s asks again.
  if (it != caches_.end() && it->second.nextQueryTime > now) {
    if (rankList) rankList->Bind(it->second.users);
    return;
  }
  Agent* agent = agent_.get();
  if (!agent) {
    engine::log::Error("Rank board without Agent: no ranking is fetched");
    return;
  }
  // The reply may come after this component is gone, so the callback holds a Ref and tests it
  // instead of capturing this.
  engine::Ref<Rank> self(this);
  agent->GetRankList(kMaxCount, rankType, [self, rankType](const SprotoType::GetRankList::response& r) {
    Rank* rank = self.get();
    if (!rank) return;
    // Creates the entry on the first reply of a ranking and overwrites it on later ones; the 20 s
    // count from the reply, not from the request.
    QueryChache& cache = rank->caches_[rankType];
    cache.users = r.users();
    cache.nextQueryTime = rank->context().time().time + kCacheSeconds;
    // A late reply of a ranking the player has left is kept, not shown.
    if (rank->selected_ == rankType && rank->rankList) rank->rankList->Bind(cache.users);
  });
}

// The record is sent only for a logged-in agent, but the scene change goes ahead either way.
void Rank::ReturnToMainUI() {
  engine::Context& ctx = context();
  Agent* agent = agent_.get();
  if (agent && agent->IsLogined()) {
    EndRankRecord record;
    record.username = agent->username();
    // The cast through int64_t drops the fraction, so 12.9 s on the board is reported as 12.
    record.stageTime = static_cast<float>(static_cast<int64_t>(ctx.time().time - stageStartTime_));
    record.deviceId = RecordDeviceId(ctx);
    AgentExtension::AddRecord(*agent, record);
  }
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  const std::string scene = gs ? gs->appConfig().sceneMainUI : std::string();
  if (auto* manager = foundation::AppManager::Instance(&ctx)) {
    manager->LoadScene(scene);
  } else {
    engine::log::Error("ReturnToMainUI without AppManager: the scene is loaded directly");
    ctx.scenes().LoadSceneAsync(scene);
  }
}

}  // namespace backend
