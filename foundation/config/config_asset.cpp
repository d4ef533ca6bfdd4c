#include "foundation/config/config_asset.h"

#include <filesystem>

#include "engine/core/context.h"
#include "foundation/config/data_root.h"

namespace foundation {

ConfigReader::ConfigReader(engine::Context& ctx, std::string file) : scope_(ctx, std::move(file)) { frames_.push_back({}); }

void ConfigReader::Known(const char* key) { frames_.back().known.insert(key); }

void ConfigReader::Enter(std::string where) {
  frames_.push_back({std::move(where), {}});
  scope_.SetNodePath(frames_.back().where);
}

void ConfigReader::Leave(const engine::Json& f) {
  Frame fr = std::move(frames_.back());
  if (frames_.size() > 1) frames_.pop_back();
  if (f.is_object()) {
    auto& cat = context().Service<ConfigAssets>();
    for (auto it = f.begin(); it != f.end(); ++it) {
      if (fr.known.count(it.key())) continue;
      std::string field = fr.where.empty() ? it.key() : fr.where + "." + it.key();
      if (cat.FirstWarning(file() + "#" + field)) scope_.Warning(field, "unknown field ignored");
    }
  }
  scope_.SetNodePath(frames_.size() > 1 ? frames_.back().where : std::string());
}

void ConfigReader::Error(std::string_view field, std::string_view message) { scope_.Error(field, message); }
void ConfigReader::Warning(std::string_view field, std::string_view message) { scope_.Warning(field, message); }

bool ConfigReader::ReadReference(const engine::Json& f, const char* key, std::string& out) {
  std::string path = out;
  if (!Read(f, key, path)) return false;
  out = path;
  return true;
}

bool ConfigReader::ReadScene(const engine::Json& f, const char* key, std::string& out) {
  std::string path;
  if (!ReadReference(f, key, path)) return false;
  if (!path.empty() && !context().scenes().Exists(path)) {
    Error(key, "unknown scene " + path);
    out.clear();
    return false;
  }
  out = path;
  return true;
}

bool ConfigReader::ReadTemplate(const engine::Json& f, const char* key, std::string& out) {
  std::string name;
  if (!ReadReference(f, key, name)) return false;
  if (!name.empty() && !context().templates().Has(name)) {
    Error(key, "unknown template " + name);
    out.clear();
    return false;
  }
  out = name;
  return true;
}

bool ConfigReader::ReadObject(const engine::Json& f, const char* key, const std::function<void(const engine::Json&, ConfigReader&)>& fn) {
  Known(key);
  auto it = f.find(key);
  if (it == f.end()) return false;
  if (!it->is_object()) {
    Error(key, "expected an object");
    return false;
  }
  std::string where = frames_.back().where.empty() ? std::string(key) : frames_.back().where + "." + key;
  Enter(where);
  fn(*it, *this);
  Leave(*it);
  return true;
}

void ConfigAssets::LoadFrom(ConfigAsset& asset, const engine::Json& fields, const std::string& file) {
  ConfigReader reader(ctx_, file);
  if (!fields.is_object()) {
    reader.Error("", "a config asset is one JSON object");
  } else {
    asset.Load(fields, reader);
    reader.Leave(fields);
  }
  asset.OnLoaded();
}

const void* ConfigAssets::FindTyped(std::string_view path, std::type_index type,
                                    const std::function<std::unique_ptr<ConfigAsset>()>& make) {
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    Entry& e = it->second;
    if (e.type != type) {
      engine::log::ErrorF("Config asset {0} is not of the type asked for", path);
      return nullptr;
    }
    if (e.loading) {
      engine::log::ErrorF("Config asset {0} refers to itself", path);
      return nullptr;
    }
    return e.missing ? nullptr : e.asset.get();
  }
  Entry& e = entries_[std::string(path)];
  e.type = type;
  const std::string file = DesignerDataPath(ctx_, std::string(path) + ".json");
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(file, ec)) {
    engine::log::ErrorF("Config asset {0} not found ({1})", path, file);
    e.missing = true;
    return nullptr;
  }
  e.asset = make();
  e.asset->path_ = std::string(path);
  e.loading = true;
  engine::Json fields;
  if (engine::ReadJsonFile(file, fields)) {
    LoadFrom(*e.asset, fields, file);
  } else {
    e.asset->OnLoaded();  // the defaults stand
  }
  // The entry may have moved while nested assets were added.
  Entry& done = entries_.find(path)->second;
  done.loading = false;
  return done.asset.get();
}

}  // namespace foundation
