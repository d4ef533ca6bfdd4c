#pragma once
// The shared look and sounds of items: quality colours, the outline colours of built pieces by
// side, the slot and joystick pictures and the inventory bars' sounds. One per game, held by the
// settings store as itemConfig.
#include <array>
#include <string>

#include "engine/math/shapes.h"
#include "foundation/config/config_asset.h"

namespace world {

// Qualities compare by number, so Level0 ranks highest.
enum class ItemQuality : int { Level1 = 0, Level2 = 1, Level3 = 2, Level0 = 3 };

class ItemConfig : public foundation::ConfigAsset {
 public:
  // The last ItemConfig loaded in the context; while none is, the settings store's (loaded on
  // demand). None without either.
  static const ItemConfig* Instance(engine::Context* ctx = engine::Context::Current());
  // Starts following the loads of the context's ItemConfigs (done with the world's kinds).
  static void Track(engine::Context& ctx);

  std::array<engine::Color, 4> qualityColors{engine::Color{1, 1, 1, 1}, engine::Color{1, 1, 1, 1},
                                             engine::Color{1, 1, 1, 1}, engine::Color{1, 1, 1, 1}};
  engine::Color allyColor{0, 1, 0, 1};
  engine::Color enemyColor{1, 0, 0, 1};
  std::string emptyItemIcon;
  std::string noEmptyItemIcon;
  std::string emptyJoystickIcon;
  std::string joystickIcon;
  std::string clickSound;
  std::string dragStartSound;
  std::string dragEndSound;

  // White (logged) for a quality outside the table.
  engine::Color GetQualityColor(ItemQuality quality) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  bool ReadsFieldsAlone() const override { return true; }
  std::unique_ptr<ConfigAsset> Clone() const override { return std::make_unique<ItemConfig>(*this); }
};

}  // namespace world
