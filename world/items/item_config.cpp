/*
 * Finds the ItemConfig in force for a context and reads its fields from data. A per-context slot
 * follows the asset catalogue's load and withdraw events; Instance asks that slot first and then
 * the settings store, whose accessor is defined at the end.
 */
#include "world/items/item_config.h"

#include <vector>

#include "engine/core/log.h"
#include "foundation/settings/game_states.h"

namespace world {

namespace {

// The context's last loaded ItemConfig.
struct ItemConfigSlot {
  explicit ItemConfigSlot(engine::Context& ctx) {
    auto& cat = ctx.Service<foundation::ConfigAssets>();
    // Configs loaded before the slot existed raise no further event, so they are gathered here
    // before subscribing.
    cat.ForEachLoaded([this](const foundation::ConfigAsset& a) { Take(a); });
    loaded = cat.assetLoaded.Subscribe([this](const foundation::ConfigAsset& a) { Take(a); });
    withdrawn = cat.assetWithdrawn.Subscribe([this](const foundation::ConfigAsset& a) {
      // Only withdrawal of the current config matters. An earlier one is not brought back:
      // Instance uses the settings store until another load.
      if (&a == current) current = nullptr;
    });
  }
  void Take(const foundation::ConfigAsset& a) {
    if (auto* c = dynamic_cast<const ItemConfig*>(&a)) current = c;
  }
  const ItemConfig* current = nullptr;
  engine::ScopedConnection loaded, withdrawn;
};

}  // namespace

// Asking for the service builds the slot, which is all that is needed.
void ItemConfig::Track(engine::Context& ctx) { ctx.Service<ItemConfigSlot>(); }

const ItemConfig* ItemConfig::Instance(engine::Context* ctx) {
  if (!ctx) return nullptr;
  if (const ItemConfig* c = ctx->Service<ItemConfigSlot>().current) return c;
  foundation::GameStates* gs = foundation::GameStates::Instance(ctx);
  return gs ? &gs->itemConfig() : nullptr;
}

engine::Color ItemConfig::GetQualityColor(ItemQuality quality) const {
  const int q = static_cast<int>(quality);
  // The table has four entries, so Level0 (3) is the last valid index and 4 gives white.
  if (q < 0 || q >= static_cast<int>(qualityColors.size())) {
    engine::log::ErrorF("No quality color for quality {0}", q);
    return engine::Color{1, 1, 1, 1};
  }
  return qualityColors[static_cast<size_t>(q)];
}

void ItemConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  std::vector<engine::Color> colors;
  if (r.Read(f, "qualityColors", colors)) {
    if (colors.size() != qualityColors.size()) r.Error("qualityColors", "expected one colour per quality (4)");
    // A wrong length is reported but still used as far as it goes: three colours replace entries 0
    // to 2 and leave entry 3, while a fifth colour is ignored.
    for (size_t i = 0; i < colors.size() && i < qualityColors.size(); ++i) qualityColors[i] = colors[i];
  }
  r.Read(f, "allyColor", allyColor);
  r.Read(f, "enemyColor", enemyColor);
  r.Read(f, "emptyItemIcon", emptyItemIcon);
  r.Read(f, "noEmptyItemIcon", noEmptyItemIcon);
  r.Read(f, "emptyJoystickIcon", emptyJoystickIcon);
  r.Read(f, "joystickIcon", joystickIcon);
  r.Read(f, "clickSound", clickSound);
  r.Read(f, "dragStartSound", dragStartSound);
  r.Read(f, "dragEndSound", dragEndSound);
}

}  // namespace world

const world::ItemConfig& foundation::GameStates::itemConfig() {
  return ConfigAt<world::ItemConfig>(itemConfigPath, itemConfig_);
}
