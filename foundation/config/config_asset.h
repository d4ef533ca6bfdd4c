#pragma once
// Designer data: config assets (every *Info and *Config) are JSON objects under the designer data
// root, named by path without ".json" ("config/AppConfig"). An asset class gives its fields their
// defaults in the declaration and reads the file in Load:
//
//   void Load(const engine::Json& f, ConfigReader& r) override {
//     r.Read(f, "maxPlayers", maxPlayers);
//     r.ReadScene(f, "scene", scene);
//     r.ReadAsset(f, "singleModeGameInfo", singleModeGameInfo);
//     r.ReadList(f, "slots", slots, [](const engine::Json& item, ConfigReader& r, Slot& s) { ... });
//   }
//
// A missing or malformed file leaves the defaults (logged); a field of the wrong type keeps its
// default; a reference to a scene, template or asset that does not exist reads as none; each is
// reported with file and field. Fields the class does not read are warned once per file.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/loader.h"

namespace foundation {

class ConfigReader;

class ConfigAsset {
 public:
  virtual ~ConfigAsset() = default;
  virtual void Load(const engine::Json& fields, ConfigReader& reader) = 0;
  // After every load, also when the file could not be read and the defaults stand.
  virtual void OnLoaded() {}
  const std::string& assetPath() const { return path_; }

 private:
  friend class ConfigAssets;
  std::string path_;
};

class ConfigReader {
 public:
  ConfigReader(engine::Context& ctx, std::string file);
  engine::Context& context() const { return scope_.context(); }
  const std::string& file() const { return scope_.file(); }
  int errorCount() const { return scope_.errorCount(); }

  template <class T>
  bool Read(const engine::Json& f, const char* key, T& out) {
    Known(key);
    return scope_.Read(f, key, out);
  }
  // A scene of the build by path; empty or null is none. An unknown scene reads as none.
  bool ReadScene(const engine::Json& f, const char* key, std::string& out);
  // An object template by name; empty or null is none. An unknown template reads as none.
  bool ReadTemplate(const engine::Json& f, const char* key, std::string& out);
  // Another config asset by path, read through the context's catalogue; none when it is unknown.
  template <class A>
  bool ReadAsset(const engine::Json& f, const char* key, const A*& out);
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

 private:
  bool ReadReference(const engine::Json& f, const char* key, std::string& out);
  engine::LoadScope scope_;
  struct Frame {
    std::string where;
    std::set<std::string, std::less<>> known;
  };
  std::vector<Frame> frames_;
};

// The context's catalogue of loaded config assets, each loaded once.
class ConfigAssets {
 public:
  explicit ConfigAssets(engine::Context& ctx) : ctx_(ctx) {}

  // The asset at `path`, loaded on first use; none (logged) when its file does not exist or
  // the path names an asset of another type.
  template <class A>
  const A* Find(std::string_view path) {
    return static_cast<const A*>(FindTyped(path, typeid(A), [] { return std::unique_ptr<ConfigAsset>(new A()); }));
  }
  // As Find, but an asset with its defaults when the file is missing or unusable.
  template <class A>
  const A& Get(std::string_view path) {
    if (const A* a = Find<A>(path)) return *a;
    return Fallback<A>(path);
  }
  // Puts an asset made in code under a path (tests, tools); replaces what was there.
  template <class A>
  A& Add(std::string path, std::unique_ptr<A> asset) {
    A& ref = *asset;
    ref.path_ = path;
    Entry e;
    e.type = typeid(A);
    e.asset = std::move(asset);
    entries_[std::move(path)] = std::move(e);
    return ref;
  }
  // Loads (or re-reads) an asset from a JSON value instead of a file; the object is kept.
  void LoadFrom(ConfigAsset& asset, const engine::Json& fields, const std::string& file);

  // Warn-once bookkeeping of unknown fields.
  bool FirstWarning(const std::string& fileAndField) { return warned_.insert(fileAndField).second; }

 private:
  friend class ConfigReader;
  struct Entry {
    std::type_index type = typeid(void);
    std::unique_ptr<ConfigAsset> asset;
    bool missing = false;
    bool loading = false;
  };
  const void* FindTyped(std::string_view path, std::type_index type, const std::function<std::unique_ptr<ConfigAsset>()>& make);
  template <class A>
  const A& Fallback(std::string_view path) {
    auto& slot = fallbacks_[std::string(path)];
    if (!slot || typeid(*slot) != typeid(A)) {
      auto a = std::make_unique<A>();
      a->path_ = std::string(path);
      a->OnLoaded();
      slot = std::move(a);
    }
    return static_cast<const A&>(*slot);
  }

  engine::Context& ctx_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, std::unique_ptr<ConfigAsset>, std::less<>> fallbacks_;
  std::set<std::string> warned_;
};

template <class A>
bool ConfigReader::ReadAsset(const engine::Json& f, const char* key, const A*& out) {
  std::string path;
  if (!ReadReference(f, key, path)) return false;
  if (path.empty()) {
    out = nullptr;
    return true;
  }
  out = context().template Service<ConfigAssets>().template Find<A>(path);
  if (!out) Error(key, "unknown config asset " + path);
  return out != nullptr;
}

}  // namespace foundation
