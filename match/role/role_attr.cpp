/*
 * Loads the base values of a role's attributes from data fields, one named field for each
 * attribute.
 */
#include "match/role/role_attr.h"

#include "engine/core/loader.h"

namespace match {

// Holds Attr to 48 bytes: speed starts on a 64-byte boundary, so viewScale right behind it keeps
// its first 16 bytes in that line.
static_assert(sizeof(foundation::Attr) + 16 <= 64, "the speed and the sight read together in one line");

void ReadAttrBase(const nlohmann::json& f, const char* key, foundation::Attr& attr, engine::LoadScope& scope) {
  float v = attr.BaseValue();
  if (scope.Read(f, key, v)) attr.SetBaseValue(v);
}

void RoleAttr::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadAttrBase(f, "digDamage", digDamage, scope);
  ReadAttrBase(f, "damage", damage, scope);
  ReadAttrBase(f, "speed", speed, scope);
  ReadAttrBase(f, "speedInGrass", speedInGrass, scope);
  ReadAttrBase(f, "viewScale", viewScale, scope);
}

}  // namespace match
