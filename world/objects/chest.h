#pragma once
// A chest: a role standing in it opens it over openTime seconds (timed alike on every client);
// when it opens, only the client that owns the opener drops the contents through the map
// registry's creation call, so every client sees the same drops with the same ids.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/object.h"
#include "foundation/audio/player_sound.h"
#include "foundation/config/config_asset.h"

namespace engine {
class Collider;
class ParticleEffect;
class Random;
class SpriteRenderer;
}  // namespace engine
namespace foundation {
class VoiceInfo;
}
namespace match {
class Role;
}

namespace world {

class SceneNodeListInfo;

enum class ChestPreciouslevel : int { Level1 = 0, Level2 = 1 };

class ChestInfo : public foundation::ConfigAsset {
 public:
  struct GenSlot {
    const SceneNodeListInfo* objects = nullptr;  // pickable templates
    int rate = 0;
    int fixedCount = 1;
    int maxCount = 1;
  };
  static constexpr int kTriesPerItem = 8;

  ChestPreciouslevel preciousLevel = ChestPreciouslevel::Level1;
  float openTime = 5;
  int minGenCount = 3;
  int maxGenCount = 6;  // excluded
  float dropRadius = 2;
  bool isGenByFixedCount = false;
  std::vector<GenSlot> genSlots;

  bool IsBig() const { return preciousLevel == ChestPreciouslevel::Level2; }
  int GetTotalRate() const { return totalRate_; }
  int GetTotalFixedCount() const { return totalFixedCount_; }
  // The pickable templates to drop; draws from `random`.
  std::vector<std::string> Gen(engine::Random& random) const;
  std::vector<std::string> GenByFixedCount(engine::Random& random) const;
  std::vector<std::string> GenByRate(engine::Random& random) const;
  // A slot index drawn by rate; -1 (logged) when no slot has a rate.
  int RandomSlot(engine::Random& random) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override;

 private:
  int totalRate_ = 0;
  int totalFixedCount_ = 0;
};

class Chest : public engine::Component {
 public:
  static constexpr int kAvoidMask = 3;  // Grass | Construction

  engine::Ref<engine::Node> openPercentObj;
  engine::Ref<engine::SpriteRenderer> openPercentSpriteRender;
  engine::Ref<engine::ParticleEffect> openPS;
  foundation::PlayerSound startOpenSound;
  foundation::PlayerSound finishOpenSound;
  const foundation::VoiceInfo* openVoice = nullptr;
  const ChestInfo* chestInfo = nullptr;
  std::string explosionTemplate;
  int avoidMask = kAvoidMask;
  bool IsOpenFinish = false;

  // Every live chest of the context, in the order they started.
  static std::vector<Chest*>& AllChests(engine::Context& ctx = *engine::Context::Current());
  // The precious kind (ChestInfo.IsBig).
  bool IsBig() const { return chestInfo && chestInfo->IsBig(); }
  // Whether the named template carries a precious chest at its root.
  static bool IsBigChestTemplate(engine::Context& ctx, std::string_view templateName);

  match::Role* Openner() const;
  bool IsOpenning() const { return isOpenning_; }
  float OpenPercent() const { return openPercent_; }
  float OpenTime() const;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void Update() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "openPercentObj" (node), "openPercentSpriteRender", "openPS", "startOpenSound",
  // "finishOpenSound" ({sound1PPath, sound3PPath}), "openVoice", "chestInfo" (asset paths),
  // "explosionTemplate", "avoidMask".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void SetIsOpenning(bool value);
  void SetOpenPercent(float value);
  // False when the opener is dead or gone: the chest closes again and stays.
  bool Open();
  void Drop(match::Role& opener);
  engine::Ref<match::Role> openner_;
  bool isOpenning_ = false;
  float openPercent_ = 0;
  float initOpenPercentScaleX_ = 1;
  bool listed_ = false;
};

}  // namespace world
