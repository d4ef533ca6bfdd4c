/*
 * Keeps one capped amount per build resource and turns lists of costs into build counts, payments
 * and drops. The stores get their maxima from a config, found when they are first made. Every
 * later change of an amount goes through ModifyRes, which clamps it and then tells the listeners.
 * BuildableSkill sits on top: it reads its cast counts from the manager of its owner's node and
 * pays there when the cast starts.
 */
#include "world/resources/build_res_manager.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/settings/game_states.h"
#include "world/items/pickable_object_info.h"
#include "world/pickables/item_dropper.h"

namespace world {

namespace {
// The names by which data gives a resource type. A new type needs an entry here, one in
// buildResTypes and a slot in reses_, which is indexed by the enum value.
constexpr engine::EnumName<BuildResType> kResTypes[] = {
    {"Brick", BuildResType::Brick}, {"Wood", BuildResType::Wood}, {"Seed", BuildResType::Seed}};
}

// Keeps only the path; EnsureStores looks the config up when it makes the stores.
void BuildResManager::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.Read(f, "config", configPath_); }

void BuildResManager::Awake() {
  if (!dropper) dropper = engine::Ref<ItemDropper>(GetComponent<ItemDropper>());
  EnsureStores();
}

// A config that is already set wins, then the path from data, then the settings store.
void BuildResManager::EnsureStores() {
  if (made_) return;
  if (!config) {
    engine::Context& ctx = context();
    if (!configPath_.empty())
      config = &ctx.Service<foundation::ConfigAssets>().Get<SceneObjectConfig>(configPath_);
    else if (auto* gs = foundation::GameStates::Instance(&ctx))
      config = &gs->sceneObjectConfig();
  }
  // Without a config the maxima stay 0 until one is given.
  if (!config) return;
  // Set only once a config is found, so a call that came too early can be repeated. After that the
  // stores are never made again, which would reset the amounts to 0.
  made_ = true;
  for (BuildResType t : buildResTypes)
    Res(t) = foundation::CappedAttr(0, config ? static_cast<float>(config->GetMaxResCount(t)) : 0);
}

// A NaN or infinite delta leaves the amount alone, since it would spoil all later sums. Listeners
// run after the change and so read the new amount. With 95 of 100 and a delta of 10 they find 100
// but are told 10.
void BuildResManager::ModifyRes(BuildResType type, float delta) {
  foundation::CappedAttr& r = Res(type);
  if (std::isfinite(delta)) r.SetValue(r.Value() + delta);
  ResModified.Raise(type, delta);
}

namespace {
// The scarcest resource decides: 25.7 bricks at 10 each pay for 2 builds, 9 wood at 3 each for 3,
// so the result is 2. If no entry costs anything, the result stays INT_MAX.
int BuildCountOf(const std::vector<BuildResCount>& required, const std::function<float(BuildResType)>& amount) {
  int best = INT_MAX;
  for (const BuildResCount& e : required) {
    // A cost of nothing limits nothing.
    if (e.count <= 0) continue;
    // The amount is cut to a whole number before the integer division; the check above also keeps
    // a count of 0 from becoming the divisor.
    best = std::min(best, static_cast<int>(amount(e.type)) / e.count);
  }
  return best;
}
}  // namespace

int BuildResManager::GetBuildCount(const std::vector<BuildResCount>& required) const {
  return BuildCountOf(required, [this](BuildResType t) { return GetResCount(t); });
}

int BuildResManager::GetMaxBuildCount(const std::vector<BuildResCount>& required) const {
  return BuildCountOf(required, [this](BuildResType t) { return GetMaxResCount(t); });
}

// Doesn't test whether the amounts suffice: a short store just stops at 0. Callers check
// GetBuildCount first, as BuildableSkill does in CanCast.
void BuildResManager::Use(const std::vector<BuildResCount>& required) {
  for (const BuildResCount& e : required) ModifyRes(e.type, static_cast<float>(-e.count));
}

void BuildResManager::DropAllRes() {
  for (BuildResType t : buildResTypes) {
    // Only whole units can be dropped: of 3.7 bricks 3 go and 0.7 stays.
    const int count = static_cast<int>(GetResCount(t));
    if (count <= 0 || !config) continue;
    const ResItemInfo* info = config->GetResItemInfo(t);
    if (!info) continue;
    if (ItemDropper* d = dropper.get()) d->Drop(info, count, true);
    ModifyRes(t, static_cast<float>(-count));
  }
}

// Adds a whole maximum and lets the clamp cut the excess, so at 60 of 100 the store ends at 100
// while the event carries 100, not 40.
void BuildResManager::FullFillAll() {
  for (BuildResType t : buildResTypes) ModifyRes(t, GetMaxResCount(t));
}

float BuildResManangerExternsion::GetPercent(const BuildResManager& m, BuildResType type) {
  const float max = m.GetMaxResCount(type);
  return max > 0 ? m.GetResCount(type) / max : 0;
}

// An owner without a BuildResManager gives a skill whose counts are 0 and which therefore can't be
// cast.
std::shared_ptr<combat::Skill> BuildableSkillInfo::CreateSkill(engine::Node* owner) const {
  return std::make_shared<BuildableSkill>(this, owner, owner ? owner->GetComponent<BuildResManager>() : nullptr);
}

void BuildableSkillInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  SkillInfo::Load(f, r);
  r.ReadList(f, "requiredReses", requiredReses, [](const engine::Json& item, foundation::ConfigReader& rr, BuildResCount& c) {
    rr.Read(item, "desc", c.desc);
    rr.ReadEnum(item, "type", c.type, kResTypes);
    rr.Read(item, "count", c.count);
  });
}

BuildableSkill::BuildableSkill(const BuildableSkillInfo* info, engine::Node* owner, BuildResManager* manager)
    : Skill(info, owner), info_(info), manager_(manager) {}

int BuildableSkill::MaxCastCount() const {
  BuildResManager* m = manager_.get();
  return m && info_ ? m->GetMaxBuildCount(info_->requiredReses) : 0;
}

int BuildableSkill::CastCount() const {
  BuildResManager* m = manager_.get();
  return m && info_ ? m->GetBuildCount(info_->requiredReses) : 0;
}

// The resources are tested first, then the base skill's own conditions.
bool BuildableSkill::CanCast(bool ignoreCastDir) const {
  if (CastCount() <= 0) return false;
  return Skill::CanCast(ignoreCastDir);
}

// Pays before the base class starts the cast, so whatever runs from there already sees the reduced
// amounts.
void BuildableSkill::OnCastStarted() {
  if (BuildResManager* m = manager_.get(); m && info_) m->Use(info_->requiredReses);
  Skill::OnCastStarted();
}

}  // namespace world
