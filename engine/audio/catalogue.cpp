// Reading the event catalogue:
//   { "fadeOut": 0.25,
//     "volumeGroups": { "vca:/SFX": 1, ... },
//     "buses": [ "bus:/SFX", ... ],
//     "events": { "event:/SFX/Shoot": { "length": 0.4, "loop": false, "3d": true,
//                   "bus": "bus:/SFX", "volumeGroups": ["vca:/SFX"], "sound": "sfx/shoot.wav",
//                   "properties": { "priority": 1 }, "parameters": { "health": { "min": 0,
//                   "max": 100, "default": 100 } }, "fadeOut": 0.5, "minDistance": 1,
//                   "maxDistance": 40, "sustainAt": 1.5 } },
//     "snapshots": { "snapshot:/Pause": { "buses": { "bus:/SFX": 0.3 } } } }
#include <cmath>
#include <filesystem>

#include "engine/audio/audio.h"
#include "engine/core/load_share.h"

namespace engine {

namespace {

// Turns a JSON catalogue into the event, bus, volume group and snapshot tables of an AudioSystem.
// LoadCatalogue reads the document and passes it with its folder to LoadCatalogueJson, which walks
// the sections in a fixed order, because later ones check names that earlier ones registered:
// volume groups, buses, events, snapshots. One Reader lives for the whole load; it logs each
// problem and counts it, while loading goes on with the next field or entry. That count alone
// decides the final result.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0; }

// Reports problems of one file by entry and field; every read keeps the default on a bad value.
class Reader {
 public:
  // Holds the logger by reference, so a Reader must not outlive it.
  Reader(Logger& log, std::string source) : log_(log), source_(std::move(source)) {}
  int errors = 0;

  // The only place that raises the count, so a problem logged in another way would not make the
  // load return false.
  void Error(std::string_view entry, std::string_view field, std::string_view message) {
    ++errors;
    log_.Error(Format("{0}: {1}, field '{2}': {3}", source_, entry, field, message));
  }
  // Returns true only when out was written. False covers both an absent key, which is no error,
  // and a bad value, which is counted; callers who must tell them apart have to look at errors.
  // With nonNegative left on, -1 is reported and out keeps what it held.
  bool Number(const Json& o, const char* key, std::string_view entry, float& out, bool nonNegative = true) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (!it->is_number() || !std::isfinite(it->get<double>())) {
      Error(entry, key, "expected a number");
      return false;
    }
    float v = it->get<float>();
    if (nonNegative && v < 0) {
      Error(entry, key, "must not be negative");
      return false;
    }
    out = v;
    return true;
  }
  bool Bool(const Json& o, const char* key, std::string_view entry, bool& out) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (!it->is_boolean()) {
      Error(entry, key, "expected true or false");
      return false;
    }
    out = it->get<bool>();
    return true;
  }
  bool String(const Json& o, const char* key, std::string_view entry, std::string& out) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (!it->is_string()) {
      Error(entry, key, "expected a text");
      return false;
    }
    out = it->get<std::string>();
    return true;
  }

 private:
  Logger& log_;
  std::string source_;
};

}  // namespace

// Returns false with the tables untouched when no document could be read. Otherwise the shared
// pointer keeps the document alive until the load is done. For a bare file name the folder is
// empty, so relative sound paths stay as written.
bool AudioSystem::LoadCatalogue(const std::string& file) {
  Context::Scope scope(ctx_);
  // Every client of a process reads the same catalogue: parsed once for all of them.
  std::shared_ptr<const Json> j = ReadJsonDocument(ctx_, file);
  if (!j) return false;
  std::string dir = std::filesystem::path(file).parent_path().string();
  return LoadCatalogueJson(*j, dir, file);
}

// Entries are merged into what is already loaded, and good ones stay even when others fail: false
// means that something was reported, not that nothing was loaded.
bool AudioSystem::LoadCatalogueJson(const Json& cat, const std::string& baseDir, const std::string& sourceName) {
  Reader r(ctx_.logger(), sourceName);
  if (!cat.is_object()) {
    r.Error("catalogue", "", "expected an object");
    return false;
  }
  float fade = defaultFadeOut_;
  if (r.Number(cat, "fadeOut", "catalogue", fade)) defaultFadeOut_ = fade;

  if (auto it = cat.find("volumeGroups"); it != cat.end()) {
    if (!it->is_object()) {
      r.Error("catalogue", "volumeGroups", "expected an object of group path to volume");
    } else {
      for (auto& [path, v] : it->items()) {
        if (!StartsWith(path, "vca:/")) {
          r.Error(path, "volumeGroups", "a volume group path starts with vca:/");
          continue;
        }
        if (!v.is_number() || !std::isfinite(v.get<double>())) {
          r.Error(path, "volumeGroups", "expected a volume 0..1");
          continue;
        }
        // Out-of-range volumes are clamped without a report: 1.5 becomes 1 and -0.2 becomes 0.
        // Loading a group again overwrites the volume it has now.
        volumeGroups_[path] = mathf::Clamp01(v.get<float>());
        ++volumeGroupsVersion_;
      }
    }
  }

  if (auto it = cat.find("buses"); it != cat.end()) {
    if (!it->is_array()) {
      r.Error("catalogue", "buses", "expected an array of bus paths");
    } else {
      for (auto& b : *it) {
        // The type test must come first, since reading a string is only valid on a string value.
        if (!b.is_string() || !StartsWith(b.get<std::string>(), "bus:/")) {
          r.Error("catalogue", "buses", "a bus path starts with bus:/");
          continue;
        }
        AddBus(b.get<std::string>());
      }
    }
  }

  // Shared by both sections. Each entry is built in a fresh description and put into events_ only
  // at the end, so a replaced path gets a new object and holders of the old pointer keep the old
  // one unchanged.
  auto readEntries = [&](const char* key, bool snapshot) {
    auto it = cat.find(key);
    if (it == cat.end()) return;
    if (!it->is_object()) {
      r.Error("catalogue", key, "expected an object of path to description");
      return;
    }
    const char* prefix = snapshot ? "snapshot:/" : "event:/";
    for (auto& [path, e] : it->items()) {
      if (!StartsWith(path, prefix)) {
        r.Error(path, key, Format("a path here starts with {0}", prefix));
        continue;
      }
      if (!e.is_object()) {
        r.Error(path, key, "expected an object");
        continue;
      }
      auto d = std::make_shared<EventDescription>();
      d->path = path;
      d->snapshot = snapshot;
      // When absent or negative, the field stays at -1, which selects the system's default fade.
      r.Number(e, "fadeOut", path, d->fadeOut);
      if (snapshot) {
        // A snapshot has no length of its own, so it must loop to stay active until it is stopped.
        d->looping = true;
        if (auto b = e.find("buses"); b != e.end()) {
          if (!b->is_object()) {
            r.Error(path, "buses", "expected an object of bus path to volume factor");
          } else {
            for (auto& [bus, f] : b->items()) {
              // Only known buses are accepted, which is why snapshots are read after the events
              // that may have added them.
              if (!HasBus(bus)) {
                r.Error(path, "buses", Format("unknown bus {0}", bus));
                continue;
              }
              if (!f.is_number() || !std::isfinite(f.get<double>()) || f.get<double>() < 0) {
                r.Error(path, "buses", "expected a volume factor of 0 or more");
                continue;
              }
              d->busScales[bus] = f.get<float>();
            }
          }
        }
        events_[path] = std::move(d);
        // The lookup table holds views and pointers into events_, so every write to the map must
        // mark it for rebuilding.
        eventIndexStale_ = true;
        continue;
      }
      r.Bool(e, "loop", path, d->looping);
      r.Number(e, "length", path, d->length);
      r.Number(e, "sustainAt", path, d->sustainAt);
      r.Bool(e, "3d", path, d->is3D);
      r.Number(e, "minDistance", path, d->minDistance);
      r.Number(e, "maxDistance", path, d->maxDistance);
      // Compares the final values, defaults included: minDistance 50 with no maxDistance meets the
      // default 40, is reported, and both become 50.
      if (d->maxDistance < d->minDistance) {
        r.Error(path, "maxDistance", "is below minDistance");
        d->maxDistance = d->minDistance;
      }
      std::string bus;
      // A rejected bus leaves the event on the root "bus:/". An accepted one is registered here,
      // so it need not be listed under "buses".
      if (r.String(e, "bus", path, bus)) {
        if (StartsWith(bus, "bus:/")) {
          d->bus = bus;
          AddBus(bus);
        } else {
          r.Error(path, "bus", "a bus path starts with bus:/");
        }
      }
      if (auto g = e.find("volumeGroups"); g != e.end()) {
        if (!g->is_array()) {
          r.Error(path, "volumeGroups", "expected an array of volume group paths");
        } else {
          for (auto& v : *g) {
            // Groups are not created on demand as buses are; they must come from this catalogue's
            // own section or an earlier load.
            if (!v.is_string() || !HasVolumeGroup(v.get<std::string>())) {
              r.Error(path, "volumeGroups", Format("unknown volume group {0}", v.is_string() ? v.get<std::string>() : v.dump()));
              continue;
            }
            d->volumeGroups.push_back(v.get<std::string>());
          }
        }
      }
      std::string sound;
      if (r.String(e, "sound", path, sound) && !sound.empty()) {
        std::filesystem::path p(sound);
        // With baseDir "data", "sfx/shoot.wav" is looked up below data, while an absolute path is
        // kept as it is.
        d->sound = (p.is_relative() && !baseDir.empty() ? std::filesystem::path(baseDir) / p : p).string();
      }
      if (auto pr = e.find("properties"); pr != e.end()) {
        if (!pr->is_object()) {
          r.Error(path, "properties", "expected an object of name to number");
        } else {
          for (auto& [name, v] : pr->items()) {
            if (!v.is_number() || !std::isfinite(v.get<double>())) {
              r.Error(path, "properties", Format("user property {0} is not a number", name));
              continue;
            }
            d->userProperties[name] = v.get<float>();
          }
        }
      }
      if (auto pa = e.find("parameters"); pa != e.end()) {
        if (!pa->is_object()) {
          r.Error(path, "parameters", "expected an object of name to range");
        } else {
          for (auto& [name, v] : pa->items()) {
            // A null value declares the parameter with this default, practically unlimited range.
            ParameterDescription pd;
            if (v.is_object()) {
              std::string entry = path + " parameter " + name;
              // Negative bounds are allowed here, unlike for times and distances.
              r.Number(v, "min", entry, pd.minimum, false);
              r.Number(v, "max", entry, pd.maximum, false);
              r.Number(v, "default", entry, pd.defaultValue, false);
              if (pd.maximum < pd.minimum) {
                r.Error(entry, "max", "is below min");
                pd.maximum = pd.minimum;
              }
              // Runs after the range is repaired, so the bounds are in order. For min 10, max 4
              // and no default, max becomes 10 and the default 0 is raised to 10.
              pd.defaultValue = mathf::Clamp(pd.defaultValue, pd.minimum, pd.maximum);
            } else if (!v.is_null()) {
              r.Error(path, "parameters", Format("parameter {0}: expected an object", name));
              continue;
            }
            d->parameters[name] = pd;
          }
        }
      }
      events_[path] = std::move(d);
      eventIndexStale_ = true;
    }
  };
  // Must run before the snapshots, whose bus check relies on the buses that events add.
  readEntries("events", false);
  readEntries("snapshots", true);
  return r.errors == 0;
}

}  // namespace engine
