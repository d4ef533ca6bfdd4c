#pragma once
// The concrete kinds of config-asset families chosen by data ("kind" in a file or an inline
// object), registered by name per context: ctx.Service<ConfigKinds>().Register<WaitTimeActionInfo>("WaitTime").
// A family is named by its root class, which declares `using ConfigFamily = Root;`; a class
// without that declaration is a family of its own.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

namespace foundation {

class ConfigAsset;

namespace detail {
template <class A, class = void>
struct ConfigFamilyOf {
  using type = A;
};
template <class A>
struct ConfigFamilyOf<A, std::void_t<typename A::ConfigFamily>> {
  using type = typename A::ConfigFamily;
};
}  // namespace detail

template <class A>
using ConfigFamilyOf = typename detail::ConfigFamilyOf<A>::type;

// What a field or lookup of type A asks the catalogue to make: a kind of A's family, or A itself
// when the data names no kind and A is concrete.
struct KindRequest {
  std::type_index family = typeid(void);
  std::unique_ptr<ConfigAsset> (*makeDefault)() = nullptr;
};

template <class A>
KindRequest KindRequestOf() {
  KindRequest r;
  r.family = typeid(ConfigFamilyOf<A>);
  if constexpr (!std::is_abstract_v<A> && std::is_default_constructible_v<A>)
    r.makeDefault = [] { return std::unique_ptr<ConfigAsset>(new A()); };
  return r;
}

class ConfigKinds {
 public:
  template <class K>
  void Register(std::string name) {
    using Family = ConfigFamilyOf<K>;
    static_assert(std::is_base_of_v<Family, K>, "a kind derives its family's root");
    auto& kinds = families_[typeid(Family)];
    kinds[std::move(name)] = Kind{typeid(K), [] { return std::unique_ptr<ConfigAsset>(new K()); }};
  }
  // A new asset of the named kind of the family; none when the name is not registered there.
  std::unique_ptr<ConfigAsset> Create(std::type_index family, std::string_view name) const;
  // "A, B, C" (sorted), or "none registered"; for error texts.
  std::string KnownNames(std::type_index family) const;
  // The registered name of an asset's class, or "" when it has none.
  std::string_view NameOf(const ConfigAsset& asset) const;

 private:
  struct Kind {
    std::type_index type = typeid(void);
    std::unique_ptr<ConfigAsset> (*make)() = nullptr;
  };
  std::map<std::type_index, std::map<std::string, Kind, std::less<>>> families_;
};

}  // namespace foundation
