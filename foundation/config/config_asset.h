#pragma once
// Designer data: config assets (every *Info and *Config) are JSON objects under the designer data
// root, named by path without ".json" ("config/AppConfig"). An asset class gives its fields their
// defaults in the declaration and reads the file in Load:
//
//   void Load(const engine::Json& f, ConfigReader& r) override {
//     r.Read(f, "maxPlayers", maxPlayers);
//     r.ReadEnum(f, "castType", castType, kCastTypes);
//     r.ReadScene(f, "scene", scene);
//     r.ReadAsset(f, "singleModeGameInfo", singleModeGameInfo);
//     r.ReadAssetList(f, "actions", actions);  // std::vector<const EntityActionInfo*>
//     r.ReadList(f, "slots", slots, [](const engine::Json& item, ConfigReader& r, Slot& s) { ... });
//   }
//
// Families chosen by data (skills' actions, bullets, buffs, pickables) declare their root,
// `using ConfigFamily = EntityActionInfo;`, and register each concrete kind by name with the
// context's ConfigKinds. A file or an inline object then names its kind: {"kind": "Wait", ...}.
// A reference to an asset is its path, or an inline object with a kind, kept by the catalogue.
//
// A missing or malformed file leaves the defaults (logged); a field of the wrong type keeps its
// default; a reference to a scene, template or asset that does not exist, or of an unknown kind,
// reads as none; each is reported with file and field. Fields the class does not read are warned
// once per file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/loader.h"
#include "foundation/config/config_kinds.h"

namespace foundation {

class ConfigReader;

class ConfigAsset {
 public:
  virtual ~ConfigAsset() = default;
  virtual void Load(const engine::Json& fields, ConfigReader& reader) = 0;
  // After every load, also when the file could not be read and the defaults stand.
  virtual void OnLoaded() {}
  // A class whose Load reads nothing but the fields (no other asset, scene or template) may say
  // so: the other clients of the process then take a copy of the first one's clean load of the
  // same file instead of reading it (see ConfigAssets::FindAsset). Clone gives that copy, which
  // owns nothing of this one; its OnLoaded runs again in the client that takes it.
  virtual bool ReadsFieldsAlone() const { return false; }
  virtual std::unique_ptr<ConfigAsset> Clone() const { return nullptr; }
  // "config/skills/Fire"; an inline asset is "<owner's path>#<field>" ("config/skills/Fire#actions[2]").
  const std::string& assetPath() const { return path_; }
  // The last part of the path ("Fire"), the name that registries report.
  std::string_view assetName() const;

 private:
  friend class ConfigAssets;
  std::string path_;
};

class ConfigReader {
 public:
  ConfigReader(engine::Context& ctx, std::string file, std::string assetPath = {});
  engine::Context& context() const { return scope_.context(); }
  const std::string& file() const { return scope_.file(); }
  const std::string& assetPath() const { return assetPath_; }
  int errorCount() const { return scope_.errorCount(); }
  // Nothing but the fields was read and nothing reported: another client's read of the same
  // document gives the same asset.
  bool fieldsAlone() const { return fieldsAlone_ && errorCount() == 0; }

  template <class T>
  bool Read(const engine::Json& f, const char* key, T& out) {
    Known(key);
    return scope_.Read(f, key, out);
  }
  // An enumeration by name from a table of {name, value}; see engine::LoadScope::ReadEnum.
  template <class E, size_t N>
  bool ReadEnum(const engine::Json& f, const char* key, E& out, const engine::EnumName<E> (&names)[N]) {
    Known(key);
    return scope_.ReadEnum(f, key, out, names);
  }
  // A layer mask: an integer or an array of layer names.
  bool ReadLayerMask(const engine::Json& f, const char* key, int& out) {
    Known(key);
    return scope_.ReadLayerMask(f, key, out);
  }
  // A scene of the build by path; empty or null is none. An unknown scene reads as none.
  bool ReadScene(const engine::Json& f, const char* key, std::string& out);
  // An object template by name; empty or null is none. An unknown template reads as none.
  bool ReadTemplate(const engine::Json& f, const char* key, std::string& out);
  // Another config asset: its path ("config/GameInfo_Single"), or an inline object read like a
  // file ({"kind": "Wait", "time": 1}); A may be an abstract family root. Empty or null is none.
  // A missing asset, an unknown kind or a kind that is no A reads as none, reported.
  template <class A>
  bool ReadAsset(const engine::Json& f, const char* key, const A*& out);
  // A list of such references; a bad entry is reported as "key[i]" and left out.
  template <class A>
  bool ReadAssetList(const engine::Json& f, const char* key, std::vector<const A*>& out);
  // A nested record whose fields are checked like the asset's own.
  bool ReadObject(const engine::Json& f, const char* key, const std::function<void(const engine::Json&, ConfigReader&)>& fn);
  // A list of records; each item is read by fn(item, reader, out) into a default T.
  template <class T, class Fn>
  bool ReadList(const engine::Json& f, const char* key, std::vector<T>& out, Fn&& fn) {
    Known(key);
    auto it = f.find(key);
    if (it == f.end()) return false;
    if (!it->is_array()) {
      Error(key, "expected an array");
      return false;
    }
    std::vector<T> tmp;
    for (size_t i = 0; i < it->size(); ++i) {
      const engine::Json& item = (*it)[i];
      std::string where = std::string(key) + "[" + std::to_string(i) + "]";
      if (!item.is_object()) {
        Error(where, "expected an object");
        continue;
      }
      T v{};
      Enter(where);
      fn(item, *this, v);
      Leave(item);
      tmp.push_back(std::move(v));
    }
    out = std::move(tmp);
    return true;
  }

  void Error(std::string_view field, std::string_view message);
  void Warning(std::string_view field, std::string_view message);
  void Known(const char* key);
  // Used by the catalogue around an asset's Load.
  void Enter(std::string where);
  void Leave(const engine::Json& f);
  // The path of a field from the asset's root ("actions[2].time").
  std::string Where(std::string_view field) const;
  size_t depth() const { return frames_.size(); }

 private:
  bool ReadReference(const engine::Json& f, const char* key, std::string& out);
  // A reference value (path, inline object, null) as an asset of the requested family.
  bool ReadAssetValue(const engine::Json& v, const std::string& field, const KindRequest& req, const ConfigAsset*& out);
  template <class A>
  bool ReadTypedAsset(const engine::Json& v, const std::string& field, const A*& out);

  engine::LoadScope scope_;
  std::string assetPath_;
  bool fieldsAlone_ = true;
  struct Frame {
    std::string where;
    // Where the record's known field names begin in the reader's lists below.
    size_t knownBegin = 0;
    size_t charsBegin = 0;
  };
  std::vector<Frame> frames_;
  // The field names read by every open record, nested records after their owner's: records
  // nest, so one pair of lists serves them all and a record costs no allocation of its own. A
  // name is copied (the caller's pointer may not outlive the record): {offset, length} in
  // knownChars_.
  std::vector<std::pair<uint32_t, uint32_t>> known_;
  std::string knownChars_;
  std::vector<std::string_view> sortedKnown_;  // scratch of Leave
};

// The context's catalogue of loaded config assets, each loaded once.
class ConfigAssets {
 public:
  explicit ConfigAssets(engine::Context& ctx) : ctx_(ctx) {}

  // The asset at `path`, loaded on first use (as the kind its file names, or as A); none
  // (logged) when its file does not exist, names an unknown kind, or holds no A.
  template <class A>
  const A* Find(std::string_view path) {
    const ConfigAsset* a = FindAsset(path, KindRequestOf<A>());
    if (!a) return nullptr;
    const A* t = dynamic_cast<const A*>(a);
    if (!t) engine::log::ErrorF("Config asset {0} is not of the type asked for", path);
    return t;
  }
  // As Find, but an asset with its defaults when the file is missing or unusable.
  template <class A>
  const A& Get(std::string_view path) {
    if (const A* a = Find<A>(path)) return *a;
    return Fallback<A>(path);
  }
  // Every asset under a folder of the designer data ("config/skills", recursively), in path
  // order, loaded as with Find; what cannot be loaded as an A is reported and left out.
  template <class A>
  std::vector<const A*> LoadFolder(std::string_view folder) {
    std::vector<const A*> out;
    for (const std::string& path : AssetPathsUnder(folder))
      if (const A* a = Find<A>(path)) out.push_back(a);
    return out;
  }
  // Puts an asset made in code under a path (tests, tools); replaces what was there.
  template <class A>
  A& Add(std::string path, std::unique_ptr<A> asset) {
    A& ref = *asset;
    ref.path_ = path;
    Put(std::move(path), std::move(asset));
    assetLoaded.Raise(ref);
    return ref;
  }
  // Loads (or re-reads) an asset from a JSON value instead of a file; the object is kept.
  void LoadFrom(ConfigAsset& asset, const engine::Json& fields, const std::string& file);

  // Every loaded asset, in path order.
  template <class Fn>
  void ForEachLoaded(Fn&& fn) const {
    for (const auto& [path, e] : entries_)
      if (e.asset && !e.missing && !e.loading) fn(*e.asset);
  }
  // Raised after an asset has loaded (its OnLoaded ran), and when one is added in code.
  engine::Event<const ConfigAsset&> assetLoaded;
  // Raised before an asset is replaced and destroyed.
  engine::Event<const ConfigAsset&> assetWithdrawn;

  // Warn-once bookkeeping of unknown fields.
  bool FirstWarning(const std::string& fileAndField) { return warned_.insert(fileAndField).second; }

 private:
  friend class ConfigReader;
  struct Entry {
    std::unique_ptr<ConfigAsset> asset;
    bool missing = false;
    bool loading = false;
  };
  const ConfigAsset* FindAsset(std::string_view path, const KindRequest& req);
  // The entry at `path`, or null; and the entry made there if there is none.
  Entry* Lookup(std::string_view path);
  Entry& Slot(std::string path);
  // An inline asset of the reader's current asset, kept under "<path>#<where>".
  const ConfigAsset* LoadInline(const engine::Json& fields, ConfigReader& reader, const std::string& field,
                                const KindRequest& req);
  // A new asset of the kind the fields name, else the requested default; reported when neither.
  std::unique_ptr<ConfigAsset> Make(const engine::Json& fields, const KindRequest& req, ConfigReader& reader,
                                    const std::string& field);
  void Fill(ConfigAsset& asset, const engine::Json& fields, ConfigReader& reader);
  void Put(std::string path, std::unique_ptr<ConfigAsset> asset);
  std::vector<std::string> AssetPathsUnder(std::string_view folder);
  template <class A>
  const A& Fallback(std::string_view path) {
    static_assert(!std::is_abstract_v<A>, "Get needs a concrete type; use Find");
    auto& slot = fallbacks_[std::string(path)];
    const ConfigAsset* held = slot.get();
    if (!held || typeid(*held) != typeid(A)) {
      auto a = std::make_unique<A>();
      a->path_ = std::string(path);
      a->OnLoaded();
      slot = std::move(a);
    }
    return static_cast<const A&>(*slot);
  }

  engine::Context& ctx_;
  std::map<std::string, Entry, std::less<>> entries_;
  // The same entries by hash (views of the map's own keys, which stay put): a lookup is the
  // common case, and the map keeps the path order that ForEachLoaded promises.
  std::unordered_map<std::string_view, Entry*> index_;
  std::map<std::string, std::unique_ptr<ConfigAsset>, std::less<>> fallbacks_;
  std::set<std::string> warned_;
};

template <class A>
bool ConfigReader::ReadTypedAsset(const engine::Json& v, const std::string& field, const A*& out) {
  const ConfigAsset* a = nullptr;
  if (!ReadAssetValue(v, field, KindRequestOf<A>(), a)) {
    out = nullptr;
    return false;
  }
  const A* t = a ? dynamic_cast<const A*>(a) : nullptr;
  if (a && !t) {
    std::string_view kind = context().template Service<ConfigKinds>().NameOf(*a);
    Error(field, "config asset " + a->assetPath() + (kind.empty() ? "" : " of kind " + std::string(kind)) +
                     " is not of the type asked for");
    out = nullptr;
    return false;
  }
  out = t;
  return true;
}

template <class A>
bool ConfigReader::ReadAsset(const engine::Json& f, const char* key, const A*& out) {
  Known(key);
  auto it = f.find(key);
  if (it == f.end()) return false;
  return ReadTypedAsset(*it, key, out);
}

template <class A>
bool ConfigReader::ReadAssetList(const engine::Json& f, const char* key, std::vector<const A*>& out) {
  Known(key);
  auto it = f.find(key);
  if (it == f.end()) return false;
  if (!it->is_array()) {
    Error(key, "expected an array");
    return false;
  }
  std::vector<const A*> tmp;
  tmp.reserve(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    const A* a = nullptr;
    const std::string field = std::string(key) + "[" + std::to_string(i) + "]";
    if (!ReadTypedAsset((*it)[i], field, a)) continue;
    if (a)
      tmp.push_back(a);
    else
      Warning(field, "an empty entry is left out");
  }
  out = std::move(tmp);
  return true;
}

}  // namespace foundation
