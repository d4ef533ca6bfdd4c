#pragma once
// Flag and kind enumerations of the entity model, with their names for mask texts.
#include <cstdint>
#include <span>
#include <string_view>

namespace foundation {

// What an entity can do and suffer; bullets, bounces, hooks and explosions test these bits.
enum class AttrMaskEnum : int32_t {
  IsBeDamageable = 1,
  IsBeDigable = 2,
  IsBurnable = 4,
  IsGroundDamageable = 8,
  IsBounceable = 16,
  IsIgnoreDamageFromAlly = 32,
  IsBounceDamageable = 64,
  IsBombTriggerable = 128,
  CanCauseDamage = 256,
  IsInvisibleTriggable = 512,
  CanCauseGroundDamage = 1024,
  IsBulletExplotionable = 2048,
  CanHook = 4096,
  CanDropBuildRes = 8192,
  CanStickOn = 16384,
};

// What an entity occupies on the map grid (and what a grid cell holds).
enum class MapMaskEnum : int32_t {
  Grass = 1,
  Construction = 2,
  CapsuleRegion = 4,
};

// The surface an entity is made of; picks hit sounds and effects.
enum class SurfaceType : int32_t { Role = 0, Grass = 1, Hard = 2, IronWall = 3, Tower = 4, Water = 5 };

// The kind of a damage receiver.
enum class DamageType : int32_t { Role = 0, Building = 1 };

constexpr AttrMaskEnum operator|(AttrMaskEnum a, AttrMaskEnum b) {
  return static_cast<AttrMaskEnum>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr MapMaskEnum operator|(MapMaskEnum a, MapMaskEnum b) {
  return static_cast<MapMaskEnum>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr int32_t ToInt(AttrMaskEnum e) { return static_cast<int32_t>(e); }
constexpr int32_t ToInt(MapMaskEnum e) { return static_cast<int32_t>(e); }

// Names of the values of a flags enumeration, in ascending order of value.
struct FlagName {
  int32_t value;
  std::string_view name;
};
template <class T>
struct FlagNames;  // specialised per enumeration: static std::span<const FlagName> Get()
template <>
struct FlagNames<AttrMaskEnum> {
  static std::span<const FlagName> Get();
};
template <>
struct FlagNames<MapMaskEnum> {
  static std::span<const FlagName> Get();
};

std::string_view ToName(SurfaceType t);
std::string_view ToName(DamageType t);

}  // namespace foundation
