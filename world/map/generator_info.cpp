/*
 * Decides how many of which objects to place on a map. A total count is scaled by generateRate and
 * split among the configs in proportion to their rates; each config then draws its share at
 * random, and equal draws are merged into pairs of key and count. The scene-object and template
 * generators follow the same path through Counts, Share and AddCount. SceneNodeListInfo is simpler
 * and draws a single name. Draws come from the caller's Random in config order, so reordering
 * configs changes the result for a given random state.
 */
#include "world/map/generator_info.h"

#include "engine/core/log.h"
#include "engine/core/random.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {

// n_i = (rate_i / totalRate) * genCount truncated, with genCount = totalCount * generateRate.
bool Counts(std::string_view asset, float generateRate, int totalRate, int totalCount, int& genCount) {
  // Stops here because Share divides by the total rate. On false genCount is left as it was.
  if (totalRate <= 0) {
    engine::log::WarningF("{0}: total rate {1}, nothing generated", asset, totalRate);
    return false;
  }
  // The fraction is cut off: 25 at a rate of 0.5 gives 12.
  genCount = static_cast<int>(static_cast<float>(totalCount) * generateRate);
  return true;
}

int Share(int rate, int totalRate, int genCount) {
  // The casts come before the division, since dividing the integers would give 0 for a rate below
  // the total. Each share is cut down separately, so the sum can fall short: three configs of rate
  // 1 with genCount 10 get 3 each, 9 in all.
  return static_cast<int>(static_cast<float>(rate) / static_cast<float>(totalRate) * static_cast<float>(genCount));
}

template <class K>
void AddCount(std::vector<std::pair<K, int>>& out, const K& key) {
  // A linear search over a vector keeps the keys in the order they were first drawn, which a hash
  // map would not.
  for (auto& [k, n] : out)
    if (k == key) {
      ++n;
      return;
    }
  out.push_back({key, 1});
}

}  // namespace

int MapGeneratorInfo::GetTotalRate() const {
  int t = 0;
  // Disabled configs count too, so switching one off doesn't enlarge the others. With rates 3 and
  // 1 and genCount 20, disabling the second leaves the first at 15 and the other 5 are not
  // generated.
  for (const auto& c : configList) t += c.rate;
  return t;
}

std::vector<const SceneObjectInfo*> MapGeneratorInfo::RandomCount(const SceneObjectConfig& config, int count,
                                                                 engine::Random& random) const {
  std::vector<const SceneObjectInfo*> out;
  if (config.objects.empty() || count <= 0) return out;
  if (!config.noRepeat) {
    for (int i = 0; i < count; ++i)
      out.push_back(config.objects[static_cast<size_t>(random.Range(0, static_cast<int>(config.objects.size())))]);
    return out;
  }
  // Without repeats there can't be more draws than entries: 5 wanted from 3 objects logs a warning
  // and gives 3.
  if (static_cast<int>(config.objects.size()) < count) {
    engine::log::WarningF("{0}生成数量{1}大于最大配置数量{2}", assetName(), count, config.objects.size());
    count = static_cast<int>(config.objects.size());
  }
  // Drawn entries are erased from a copy, as the config must stay whole for the next call. Erasing
  // goes by position, so an object listed twice can still come out twice.
  std::vector<const SceneObjectInfo*> left = config.objects;
  for (int i = 0; i < count; ++i) {
    size_t k = static_cast<size_t>(random.Range(0, static_cast<int>(left.size())));
    out.push_back(left[k]);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return out;
}

std::vector<std::pair<const SceneObjectInfo*, int>> MapGeneratorInfo::Shuff(int totalCount, engine::Random& random) const {
  std::vector<std::pair<const SceneObjectInfo*, int>> out;
  const int totalRate = GetTotalRate();
  int genCount = 0;
  if (!Counts(assetName(), generateRate, totalRate, totalCount, genCount)) return out;
  for (const auto& c : configList) {
    if (c.disable) continue;
    for (const SceneObjectInfo* kind : RandomCount(c, Share(c.rate, totalRate, genCount), random))
      if (kind) AddCount(out, kind);
  }
  return out;
}

void MapGeneratorInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "generateRate", generateRate);
  r.ReadList(f, "configList", configList, [](const engine::Json& item, foundation::ConfigReader& rr, SceneObjectConfig& c) {
    rr.Read(item, "name", c.name);
    rr.ReadAssetList(item, "objects", c.objects);
    rr.Read(item, "rate", c.rate);
    rr.Read(item, "noRepeat", c.noRepeat);
    rr.Read(item, "disable", c.disable);
  });
}

int ItemGeneratorInfo::GetTotalRate() const {
  int t = 0;
  for (const auto& c : configList) t += c.rate;
  return t;
}

std::vector<std::pair<std::string, int>> ItemGeneratorInfo::Shuff(int totalCount, engine::Random& random) const {
  std::vector<std::pair<std::string, int>> out;
  const int totalRate = GetTotalRate();
  int genCount = 0;
  if (!Counts(assetName(), generateRate, totalRate, totalCount, genCount)) return out;
  for (const auto& c : configList) {
    const int n = Share(c.rate, totalRate, genCount);
    // There is nothing to index in an empty list. The share is lost rather than passed on, and the
    // warning appears only when it was above 0.
    if (c.sceneNodes.empty()) {
      if (n > 0) engine::log::WarningF("{0}: config {1} has no scene nodes, nothing generated for it", assetName(), c.name);
      continue;
    }
    // Nodes are drawn with repeats; 4 draws from two names may give counts of 3 and 1.
    for (int i = 0; i < n; ++i)
      AddCount(out, c.sceneNodes[static_cast<size_t>(random.Range(0, static_cast<int>(c.sceneNodes.size())))]);
  }
  return out;
}

void ItemGeneratorInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "generateRate", generateRate);
  r.ReadList(f, "configList", configList, [](const engine::Json& item, foundation::ConfigReader& rr, ItemConfig& c) {
    rr.Read(item, "name", c.name);
    rr.Read(item, "rate", c.rate);
    // Template names are checked at load time, so a misspelt one is reported with its index. The
    // name stays in the list all the same.
    if (rr.Read(item, "sceneNodes", c.sceneNodes)) {
      for (size_t i = 0; i < c.sceneNodes.size(); ++i)
        if (!rr.context().templates().Has(c.sceneNodes[i]))
          rr.Error("sceneNodes[" + std::to_string(i) + "]", "unknown template " + c.sceneNodes[i]);
    }
  });
}

std::string SceneNodeListInfo::GenOne(engine::Random& random) const {
  // Callers get an empty name when there is nothing to draw from.
  if (objects.empty()) {
    engine::log::ErrorF("{0} has no objects to draw from", assetName());
    return {};
  }
  return objects[static_cast<size_t>(random.Range(0, static_cast<int>(objects.size())))];
}

void SceneNodeListInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "objects", objects); }

}  // namespace world
