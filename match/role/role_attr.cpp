#include "match/role/role_attr.h"

#include "engine/core/loader.h"

namespace match {

namespace {
void ReadBase(const nlohmann::json& f, const char* key, foundation::Attr& attr, engine::LoadScope& scope) {
  float v = attr.BaseValue();
  if (scope.Read(f, key, v)) attr.SetBaseValue(v);
}
}  // namespace

void RoleAttr::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadBase(f, "digDamage", digDamage, scope);
  ReadBase(f, "damage", damage, scope);
  ReadBase(f, "speed", speed, scope);
  ReadBase(f, "speedInGrass", speedInGrass, scope);
  ReadBase(f, "viewScale", viewScale, scope);
}

}  // namespace match
