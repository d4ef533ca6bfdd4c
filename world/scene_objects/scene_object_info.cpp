/*
 * Loads the kinds of placed pieces from config data and creates nodes from them.
 * RegisterSceneObjectKinds ties the data names to the classes, each Load reads the shared fields
 * through LoadBase before its own, and OnLoaded corrects the grid size. Instantiate then makes one
 * node from a kind's template, while a combined kind passes the call on to the kind in each slot.
 * Kinds can also be looked up by id through the context's registry.
 */
#include "world/scene_objects/scene_object_info.h"

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/config/config_kinds.h"
#include "foundation/config/id_registry.h"
#include "world/items/pickable_object_info.h"

namespace world {

namespace {

// The spellings that "surfaceType" may have in the data, matched in LoadBase; a new surface needs
// a row here before data can name it.
constexpr engine::EnumName<foundation::SurfaceType> kSurfaceTypes[] = {
    {"Role", foundation::SurfaceType::Role},         {"Grass", foundation::SurfaceType::Grass},
    {"Hard", foundation::SurfaceType::Hard},         {"IronWall", foundation::SurfaceType::IronWall},
    {"Tower", foundation::SurfaceType::Tower},       {"Water", foundation::SurfaceType::Water},
};

}  // namespace

const SceneObjectInfo* SceneObjectInfo::GetObject(int id, engine::Context* ctx) {
  // Without a context argument the current one is used; with neither, the result is null and no
  // lookup takes place.
  if (!ctx) ctx = engine::Context::Current();
  if (!ctx) return nullptr;
  return ctx->Service<foundation::IdRegistry<SceneObjectInfo>>().Find(id);
}

int SceneObjectInfo::GetEmptyID() const {
  engine::Context* ctx = engine::Context::Current();
  if (!ctx) return 0;
  return ctx->Service<foundation::IdRegistry<SceneObjectInfo>>().EmptyId(assetName());
}

std::vector<engine::Node*> SceneObjectInfo::Instantiate(engine::Vector3 position, engine::Node* parent) const {
  // The parent's context wins over the current one, so the new node belongs to the same context as
  // its parent.
  engine::Context* ctx = parent ? &parent->context() : engine::Context::Current();
  if (!ctx || templateName.empty()) return {};
  engine::Quaternion rotation = parent ? parent->rotation() : engine::Quaternion();
  engine::Node* n = ctx->Instantiate(templateName, position, rotation, parent);
  if (!n) return {};
  // A single node is still returned as a list, because a combined kind overrides this method and
  // may create several.
  return {n};
}

// Not virtual on purpose of use: each derived Load calls it first and then reads its own fields,
// so a field added here reaches all three kinds.
void SceneObjectInfo::LoadBase(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "id", id);
  r.Read(f, "title", title);
  r.Read(f, "attrMask", attrMask);
  r.Read(f, "mapMask", mapMask);
  r.ReadEnum(f, "surfaceType", surfaceType, kSurfaceTypes);
  r.ReadTemplate(f, "template", templateName);
  r.ReadTemplate(f, "buildAreaTemplate", buildAreaTemplate);
  r.Read(f, "xGridCount", xGridCount);
  r.Read(f, "yGridCount", yGridCount);
  r.Read(f, "lifeTime", lifeTime);
  r.Read(f, "bornAni", bornAni);
  r.Read(f, "idleAni", idleAni);
  r.ReadTemplate(f, "autoDestroyExplosionTemplate", autoDestroyExplosionTemplate);
  dieSound.Read(f, "dieSound", r);
}

void SceneObjectInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { LoadBase(f, r); }

void SceneObjectInfo::OnLoaded() {
  if (xGridCount < 0 || yGridCount < 0) {
    // Logged before the correction so the message shows the values from the data: -2 x 3 is
    // reported as such and becomes 0 x 3. Without the correction, -2 x -3 would give Area() a
    // plausible 6.
    engine::log::ErrorF("SceneObjectInfo {0}: negative grid size {1} x {2}, taken as 0", assetName(), xGridCount,
                        yGridCount);
    if (xGridCount < 0) xGridCount = 0;
    if (yGridCount < 0) yGridCount = 0;
  }
}

void DigableSceneObjectInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  r.Read(f, "maxHP", maxHP);
  r.ReadAsset(f, "itemToDrop", itemToDrop);
  r.Read(f, "buildTime", buildTime);
  // A fraction of maxHP in spite of its name: 0.2 means a fifth, while 20 would ask for twenty
  // times maxHP.
  r.Read(f, "buildInitHPPercent", buildInitHPPercent);
  r.Read(f, "takeDamageAni", takeDamageAni);
  r.ReadTemplate(f, "dieExplosionTemplate", dieExplosionTemplate);
  r.ReadTemplate(f, "takeDamageExplosion", takeDamageExplosion);
}

// Shared loop for both ways of instantiating; the member pointer selects which one is called on
// each slot's kind.
std::vector<engine::Node*> CombinedSceneObjectInfo::InstantiateSlots(engine::Vector3 position, engine::Node* parent,
                                                                     Instantiator each) const {
  if (!hasSlots) {
    engine::log::InfoF("组合场景部件{0}没有配slots", assetName());
    return {};
  }
  std::vector<engine::Node*> out;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Slot& s = slots[i];
    // A slot the data left without a kind would otherwise stop the whole group.
    if (!s.sceneObjectInfo) {
      engine::log::ErrorF("Combined scene object {0}: slot {1} has no scene object info, skipped", assetName(), i);
      continue;
    }
    // The call through the pointer is virtual, so a slot holding another combined kind expands its
    // own slots; a group must not lead back to itself. One cell is one unit, with gridY going to
    // z: from (10, 0, 5), a slot at 2, -1 lands at (12, 0, 4).
    auto nodes = (s.sceneObjectInfo->*each)(
        position + engine::Vector3(static_cast<float>(s.gridX), 0, static_cast<float>(s.gridY)), parent);
    // A nested group is represented by its first node only. Slots that are skipped or create
    // nothing add no entry, so positions in the result needn't match slot numbers.
    if (!nodes.empty()) out.push_back(nodes.front());
  }
  return out;
}

std::vector<engine::Node*> CombinedSceneObjectInfo::Instantiate(engine::Vector3 position, engine::Node* parent) const {
  return InstantiateSlots(position, parent, &SceneObjectInfo::Instantiate);
}

std::vector<engine::Node*> CombinedSceneObjectInfo::InstantiateForEditor(engine::Vector3 position,
                                                                         engine::Node* parent) const {
  // The base version returns an empty list, so a slot contributes a node only if its kind
  // overrides InstantiateForEditor.
  return InstantiateSlots(position, parent, &SceneObjectInfo::InstantiateForEditor);
}

void CombinedSceneObjectInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  hasSlots = r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& rr, Slot& s) {
    rr.ReadAsset(item, "sceneObjectInfo", s.sceneObjectInfo);
    rr.Read(item, "gridX", s.gridX);
    rr.Read(item, "gridY", s.gridY);
  });
  // An empty list counts as no list, so InstantiateSlots logs the group instead of silently
  // returning nothing.
  if (hasSlots && slots.empty()) hasSlots = false;
}

// The strings are the kind names used in the data; changing one means changing the assets that
// carry it.
void RegisterSceneObjectKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<SceneObjectInfo>("SceneObject");
  kinds.Register<DigableSceneObjectInfo>("DigableSceneObject");
  kinds.Register<CombinedSceneObjectInfo>("CombinedSceneObject");
  ctx.Service<foundation::IdRegistry<SceneObjectInfo>>();
}

}  // namespace world
