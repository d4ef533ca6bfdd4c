#include "match/role/role_attr.h"

#include "engine/core/loader.h"

namespace match {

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
