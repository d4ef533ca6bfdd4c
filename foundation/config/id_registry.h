#pragma once
// The registry by byte id of a family of config assets (skills, scene objects, pickables, robot
// schedules), one per context: ctx.Service<IdRegistry<SkillInfo>>(). Every asset of the family
// that the catalogue loads is registered under its `id` once it has loaded, so sweeping the
// family's folder at start (LoadFolder) registers all of them before the first lookup.
//
// The family's root declares its texts and an `int id` field:
//   static constexpr IdFamily kIdFamily{"SkillInfo", "skill", "找不到id:{0}对应的技能对象"};
//
// Ids travel as one byte. An id outside 1..127 that still fits a byte is reported
// ("Invalid SkillInfo id {0} name {1}") and registered all the same; an id that does not fit a
// byte (it would reach peers as another id) is reported and refused. An id already held by
// another asset is reported and taken over: the last loaded holds it.
#include <array>
#include <string_view>
#include <unordered_map>

#include "engine/core/event.h"
#include "foundation/config/config_asset.h"

namespace foundation {

struct IdFamily {
  std::string_view name;       // "Invalid {name} id {0} name {1}"
  std::string_view emptyName;  // "No empty id for {emptyName} {0}"
  std::string_view notFound;   // a lookup of an unregistered id, with the id as {0}
};

class IdRegistryCore {
 public:
  IdRegistryCore(const IdRegistryCore&) = delete;
  IdRegistryCore& operator=(const IdRegistryCore&) = delete;

  // True when an asset is registered under the id (no log).
  bool Contains(int id) const { return Slot(id) != nullptr; }
  // An authoring aid: the lowest free id of 1..126 (127 is never proposed), else 0 with the
  // family's error naming `assetName`.
  int EmptyId(std::string_view assetName) const;
  int size() const { return static_cast<int>(ids_.size()); }
  // Registers (or withdraws) an asset made in code and kept by its maker, under the same rules
  // as a loaded one (tests, tools).
  void Add(const ConfigAsset& asset) { Register(asset); }
  void Remove(const ConfigAsset& asset) { Withdraw(asset); }

 protected:
  using IdOf = bool (*)(const ConfigAsset&, int& id);
  IdRegistryCore(engine::Context& ctx, const IdFamily& family, IdOf idOf);
  // The asset under the id, or none after the family's lookup error.
  const ConfigAsset* FindAsset(int id) const;
  const ConfigAsset* Slot(int id) const { return id >= 0 && id < 256 ? byId_[static_cast<size_t>(id)] : nullptr; }

 private:
  void Register(const ConfigAsset& asset);
  void Withdraw(const ConfigAsset& asset);

  const IdFamily family_;
  IdOf idOf_;
  std::array<const ConfigAsset*, 256> byId_{};
  std::unordered_map<const ConfigAsset*, int> ids_;
  engine::ScopedConnection loaded_, withdrawn_;
};

template <class A>
class IdRegistry : public IdRegistryCore {
 public:
  explicit IdRegistry(engine::Context& ctx) : IdRegistryCore(ctx, A::kIdFamily, &IdOfAsset), ctx_(ctx) {}

  // The asset registered under `id`, or none after the family's error line.
  const A* Find(int id) const { return static_cast<const A*>(FindAsset(id)); }
  // As Find, without a log line for an unregistered id.
  const A* Peek(int id) const { return static_cast<const A*>(Slot(id)); }
  // Loads (and so registers) every asset under a folder of the designer data, in path order;
  // the number of assets of the family found there.
  int LoadFolder(std::string_view folder) {
    return static_cast<int>(ctx_.Service<ConfigAssets>().template LoadFolder<A>(folder).size());
  }
  // Every registered asset in id order.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (int id = 0; id < 256; ++id)
      if (const A* a = Peek(id)) fn(*a);
  }

 private:
  static bool IdOfAsset(const ConfigAsset& asset, int& id) {
    const A* a = dynamic_cast<const A*>(&asset);
    if (a) id = a->id;
    return a != nullptr;
  }
  engine::Context& ctx_;
};

}  // namespace foundation
