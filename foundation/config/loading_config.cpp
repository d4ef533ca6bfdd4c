/*
 * Reads the list of map slots and answers queries by slot index. The title, thumbnail and name
 * getters go through SlotOf, which first corrects the id with CheckSceneId.
 */
#include "foundation/config/loading_config.h"

#include "engine/core/context.h"
#include "engine/core/random.h"

namespace foundation {

void LoadingConfig::Load(const engine::Json& f, ConfigReader& r) {
  r.ReadList(f, "slots", slots, [](const engine::Json& item, ConfigReader& rr, Slot& s) {
    rr.Read(item, "title", s.title);
    rr.ReadScene(item, "scene", s.scene);
    rr.Read(item, "loadingThumbnail", s.loadingThumbnail);
  });
}

int LoadingConfig::CheckSceneId(int id) const {
  if (id >= 0 && id < SceneCount()) return id;
  engine::log::ErrorF("Scene id {0} is outside the {1} map slots; slot 0 is used", id, SceneCount());
  // This is 0 even when there are no slots, so a caller that indexes must still check the count.
  return 0;
}

const LoadingConfig::Slot* LoadingConfig::SlotOf(int id) const {
  id = CheckSceneId(id);
  // With 3 slots, id 5 becomes 0 and gives the first slot. With none, 0 < 0 fails and the result
  // is null, which the getters turn into an empty string.
  return id < SceneCount() ? &slots[static_cast<size_t>(id)] : nullptr;
}

std::string LoadingConfig::GetSceneTitle(int id) const {
  const Slot* s = SlotOf(id);
  return s ? s->title : std::string();
}

std::string LoadingConfig::GetSceneThumbnail(int id) const {
  const Slot* s = SlotOf(id);
  return s ? s->loadingThumbnail : std::string();
}

std::string LoadingConfig::GetSceneName(int id) const {
  const Slot* s = SlotOf(id);
  return s ? s->scene : std::string();
}

int LoadingConfig::GetSceneId(const std::string& scene) const {
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].scene == scene) return static_cast<int>(i);
  engine::log::ErrorF("Can not find scene id for scene {0}", scene);
  return -1;
}

int LoadingConfig::GetRandomSceneId(engine::Random& random) const {
  // Returns before drawing, so the generator does not advance when there is nothing to choose
  // from.
  if (slots.empty()) {
    engine::log::Error("The loading config has no map slots; slot 0 is used");
    return 0;
  }
  return random.Range(0, SceneCount());
}

int LoadingConfig::GetRandomSceneId() const {
  // Uses the generator of the context current at the call; without one the result is slot 0.
  engine::Context* ctx = engine::Context::Current();
  if (!ctx) {
    engine::log::Error("GetRandomSceneId needs a current context");
    return 0;
  }
  return GetRandomSceneId(ctx->random());
}

}  // namespace foundation
