/*
 * Shows how a match ended: a picture with a caption, a win sound for some results and, after a
 * pause, the kill count. Awake hides both parts and subscribes to the end of the match; that
 * handler reads rank and kills from the local team and calls ShowRank. ShowRank and
 * ShowTutorialEnd differ just in the arguments they give ShowRoutine, which does the timed work.
 */
#include "hud/screens/end_screen.h"

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "foundation/contracts/match.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/team/team_manager.h"

namespace hud {

namespace {
// The picture's caption in place of the skeletal rank animation.
std::string Caption(const std::string& animation) {
  constexpr std::string_view kRank = "Rank_";
  // rfind with position 0 is a prefix test: "Rank_3" becomes "第3名", while "Tutorial_Complete"
  // falls through to the tutorial caption.
  if (animation.rfind(kRank, 0) == 0) return "第" + animation.substr(kRank.size()) + "名";
  return "教程完成";
}
}  // namespace

void EndScreen::Awake() {
  if (engine::Node* g = endGraphic.get()) g->SetActive(false);
  if (engine::Text* t = killCountText.get()) t->node().SetActive(false);
  EndScreen* self = this;
  context().Service<foundation::GameManagerEvents>().GameEnded.Subscribe(self, [self](foundation::IGameManager*) { self->OnGameEnded(); });
}

void EndScreen::OnGameEnded() {
  match::TeamManager* teams = match::TeamManager::Instance(&context());
  match::Team* team = teams ? teams->Self() : nullptr;
  // Without a local team (a match that never formed one) there is no rank to show.
  if (!team) {
    engine::log::Warning("EndScreen: the match ended without a local team");
    return;
  }
  foundation::IPlayer* player = team->Self();
  // The picture waits two seconds if the team manager reports the game at its end, otherwise none.
  // A missing player counts as 0 kills, which is still shown.
  ShowRank(team->Rank(), player ? player->KillCount() : 0, teams->IsGameEnd() ? 2.0f : 0.0f);
}

void EndScreen::ShowRank(int rank, int killCount, float delay) {
  StartRoutine(ShowRoutine("Rank_" + std::to_string(rank), killCount, delay, rank == 1));
}

// The count of -1 makes ShowRoutine skip both the kill text and the wait before it.
void EndScreen::ShowTutorialEnd() { StartRoutine(ShowRoutine("Tutorial_Complete", -1, 0, true)); }

// The name is taken by value because the routine outlives the caller's temporary string across its
// waits.
engine::Routine EndScreen::ShowRoutine(std::string animation, int killCount, float delay, bool playWinSound) {
  if (delay > 0) co_await engine::WaitSeconds(delay);
  if (engine::Node* g = endGraphic.get()) {
    g->SetActive(true);
    if (engine::Node* caption = g->Find("Caption"))
      if (auto* text = caption->GetComponent<engine::Text>()) text->text = Caption(animation);
  }
  animationName_ = animation;
  if (playWinSound && !winSound.empty()) foundation::SceneNodeExtension::Play(winSound, nullptr);
  if (killCount >= 0) {
    // Counted from the picture, not from the match end: a delay of 2 and the default 2 put the
    // count about 4 seconds after the event.
    co_await engine::WaitSeconds(textShowDelay);
    if (engine::Text* t = killCountText.get()) {
      t->node().SetActive(true);
      t->text = std::to_string(killCount);
    }
  }
}

void EndScreen::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "killCountText", killCountText);
  scope.Read(fields, "winSound", winSound);
  scope.Read(fields, "textShowDelay", textShowDelay);
}

}  // namespace hud
