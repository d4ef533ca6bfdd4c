/*
 * Looks kinds up in two steps, first the family's root type, then the registered name in that
 * family's sorted map.
 */
#include "foundation/config/config_kinds.h"

#include "foundation/config/config_asset.h"

namespace foundation {

// An unregistered family and an unregistered name both give null without a log line, so the caller
// has to report it.
std::unique_ptr<ConfigAsset> ConfigKinds::Create(std::type_index family, std::string_view name) const {
  auto f = families_.find(family);
  if (f == families_.end()) return nullptr;
  auto k = f->second.find(name);
  return k == f->second.end() ? nullptr : k->second.make();
}

std::string ConfigKinds::KnownNames(std::type_index family) const {
  auto f = families_.find(family);
  if (f == families_.end() || f->second.empty()) return "none registered";
  std::string out;
  for (const auto& [name, kind] : f->second) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Compares the exact dynamic type, so an object of a class derived from a registered kind gets no
// name.
std::string_view ConfigKinds::NameOf(const ConfigAsset& asset) const {
  const std::type_index t = typeid(asset);
  for (const auto& [family, kinds] : families_)
    for (const auto& [name, kind] : kinds)
      if (kind.type == t) return name;
  return {};
}

}  // namespace foundation
