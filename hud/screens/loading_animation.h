#pragma once
// The loading panel of the match scene: it slides in from above when map loading begins, shows
// the map's thumbnail, title and loading progress, and slides out below when the match starts.
// Also the loading tips: each tip once per cycle, in random order, over the whole run.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "foundation/config/config_asset.h"

namespace engine {
class Image;
class RectTransform;
class Text;
}  // namespace engine

namespace hud {

class LoadingAnimation : public engine::Component {
 public:
  enum class State : int { Up = 0, UpToCenter = 1, Center = 2, CenterToDown = 3, Down = 4 };

  engine::Ref<engine::RectTransform> rectTransform;      // the sliding panel
  engine::Ref<engine::RectTransform> selfRectTransform;  // its size gives the slide distance
  engine::Ref<engine::Image> loadingThumbnail;
  engine::Ref<engine::Text> mapName;
  engine::Ref<engine::Image> loadingPercentImage;
  float moveTime = 0.4f;
  State state = State::Up;
  engine::Vector2 startPosition;
  engine::Vector2 targetPosition;
  float moveStartTime = 0;

  engine::Vector2 GetPos(float widthPercent, float heightPercent) const;

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnLoadingStarted();
  void OnStarted();
  // True once the slide has reached its target.
  bool Move();
};

class LoadingTipConfig : public foundation::ConfigAsset {
 public:
  std::vector<std::string> tips;
  // Indexes of tips not yet shown in this cycle; kept with the asset for the run.
  mutable std::vector<int> tipIds;

  // The next tip; empty when there are none.
  std::string GenTip(engine::Random& random) const;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class LoadingTips : public engine::Component {
 public:
  engine::Ref<engine::Text> text;
  const LoadingTipConfig* config = nullptr;

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace hud
