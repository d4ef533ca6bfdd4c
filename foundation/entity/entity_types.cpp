/*
 * Supplies display names for the entity enumerations. Two constant tables pair flag values with
 * names and are handed out as spans, so callers read static storage and nothing is copied. Single
 * kinds are named by a switch instead, since they are not combined as bits.
 */
#include "foundation/entity/entity_types.h"

namespace foundation {

namespace {
// Nothing ties these numbers to the enumerators, so a changed or added flag must be edited here
// too, keeping the ascending order of value.
constexpr FlagName kAttrNames[] = {
    {1, "IsBeDamageable"},         {2, "IsBeDigable"},           {4, "IsBurnable"},
    {8, "IsGroundDamageable"},     {16, "IsBounceable"},         {32, "IsIgnoreDamageFromAlly"},
    {64, "IsBounceDamageable"},    {128, "IsBombTriggerable"},   {256, "CanCauseDamage"},
    {512, "IsInvisibleTriggable"}, {1024, "CanCauseGroundDamage"}, {2048, "IsBulletExplotionable"},
    {4096, "CanHook"},             {8192, "CanDropBuildRes"},    {16384, "CanStickOn"},
};
constexpr FlagName kMapNames[] = {{1, "Grass"}, {2, "Construction"}, {4, "CapsuleRegion"}};
}  // namespace

std::span<const FlagName> FlagNames<AttrMaskEnum>::Get() { return kAttrNames; }
std::span<const FlagName> FlagNames<MapMaskEnum>::Get() { return kMapNames; }

std::string_view ToName(SurfaceType t) {
  switch (t) {
    case SurfaceType::Role: return "Role";
    case SurfaceType::Grass: return "Grass";
    case SurfaceType::Hard: return "Hard";
    case SurfaceType::IronWall: return "IronWall";
    case SurfaceType::Tower: return "Tower";
    case SurfaceType::Water: return "Water";
  }
  // Reached only when an integer outside the enumeration was cast to it.
  return "";
}

std::string_view ToName(DamageType t) {
  switch (t) {
    case DamageType::Role: return "Role";
    case DamageType::Building: return "Building";
  }
  return "";
}

}  // namespace foundation
