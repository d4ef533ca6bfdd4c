/*
 * Keeps two views of the registered assets in step: a 256-entry table from id to asset and a map
 * from asset to id. The catalogue's events drive both.
 */
#include "foundation/config/id_registry.h"

#include "engine/core/format.h"
#include "engine/core/log.h"

namespace foundation {

IdRegistryCore::IdRegistryCore(engine::Context& ctx, const IdFamily& family, IdOf idOf) : family_(family), idOf_(idOf) {
  auto& cat = ctx.Service<ConfigAssets>();
  // Picks up assets loaded before this registry existed; the subscriptions below cover the later
  // ones.
  cat.ForEachLoaded([this](const ConfigAsset& a) { Register(a); });
  loaded_ = cat.assetLoaded.Subscribe([this](const ConfigAsset& a) { Register(a); });
  withdrawn_ = cat.assetWithdrawn.Subscribe([this](const ConfigAsset& a) { Withdraw(a); });
}

void IdRegistryCore::Register(const ConfigAsset& asset) {
  int id = 0;
  if (!idOf_(asset, id)) return;
  auto known = ids_.find(&asset);
  if (known != ids_.end()) {
    if (known->second == id) return;  // read again with the same id
    // The old id is freed before the new one is checked, so an asset read again with id 300 ends
    // up unregistered.
    byId_[static_cast<size_t>(known->second)] = nullptr;
    ids_.erase(known);
  }
  const std::string invalid = "Invalid " + std::string(family_.name) + " id {0} name {1}";
  if (id < 0 || id > 255) {
    engine::log::Error(engine::Format(invalid, id, asset.assetName()) + ": not a byte id, not registered");
    return;
  }
  if (id < 1 || id > 127) engine::log::ErrorF(invalid, id, asset.assetName());  // registered all the same
  const ConfigAsset*& slot = byId_[static_cast<size_t>(id)];
  if (slot) {
    // The last loaded holds the id, as every client loads the same data in the same order.
    engine::log::ErrorF("Duplicate {0} id {1} name {2}: replaces {3}", family_.name, id, asset.assetName(),
                        slot->assetName());
    // The former holder must leave the map as well, or its later withdrawal would clear the slot
    // that now belongs to the new asset.
    ids_.erase(slot);
  }
  slot = &asset;
  ids_[&asset] = id;
}

void IdRegistryCore::Withdraw(const ConfigAsset& asset) {
  auto known = ids_.find(&asset);
  // Assets of other families, refused ones and those that lost their id end here, since the event
  // is raised for them too.
  if (known == ids_.end()) return;
  byId_[static_cast<size_t>(known->second)] = nullptr;
  ids_.erase(known);
}

const ConfigAsset* IdRegistryCore::FindAsset(int id) const {
  const ConfigAsset* a = Slot(id);
  if (!a) engine::log::ErrorF(family_.notFound, id);
  return a;
}

int IdRegistryCore::EmptyId(std::string_view assetName) const {
  for (int id = 1; id <= 126; ++id)
    if (!byId_[static_cast<size_t>(id)]) return id;
  engine::log::ErrorF("No empty id for " + std::string(family_.emptyName) + " {0}", assetName);
  return 0;
}

}  // namespace foundation
