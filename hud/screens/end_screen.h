#pragma once
// The end screen of a match: the local team's rank picture ("Rank_<rank>"), the win sound for a
// winner, then the kill count. Hidden until the match ends.
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"

namespace engine {
class Node;
class Text;
}  // namespace engine

namespace hud {

class EndScreen : public engine::Component {
 public:
  engine::Ref<engine::Text> killCountText;
  // The rank picture; its Text child (when there is one) names the shown animation.
  engine::Ref<engine::Node> endGraphic;
  std::string winSound;
  float textShowDelay = 2;

  void ShowRank(int rank, int killCount, float delay);
  void ShowTutorialEnd();
  // The animation last set on the picture (track 0, not looping); empty before any.
  const std::string& animationName() const { return animationName_; }

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnGameEnded();
  engine::Routine ShowRoutine(std::string animation, int killCount, float delay, bool playWinSound);

  std::string animationName_;
};

}  // namespace hud
