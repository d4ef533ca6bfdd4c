/*
 * Fills a room with roles, checks how a hand-made map is laid out and previews poison circles,
 * with settings read from scene data. The role spawner waits for the room, creates or sets up the
 * role of each enabled slot, and then names the local one. The map check first gathers what hangs
 * under the map's root into two sets; its later steps compare and record from those sets, so the
 * gathering has to succeed first. The previewer keeps no list of its circles: they are simply the
 * children of its node.
 */
#include "devtools/roles/roles.h"

#include <nlohmann/json.hpp>

#include "ai/role_ai.h"
#include "devtools/dev_access.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/net/room_client.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/poison/poison_circle_info.h"
#include "world/scene_objects/scene_object_base.h"

namespace devtools {

namespace {
constexpr engine::EnumName<ai::RoleAILevel> kLevels[] = {{"Level1", ai::RoleAILevel::Level1},
                                                         {"Level2", ai::RoleAILevel::Level2},
                                                         {"Level3", ai::RoleAILevel::Level3},
                                                         {"Level4", ai::RoleAILevel::Level4}};

// Takes null, and does nothing for a role that has no AI, so a caller can pass on whatever it
// holds.
void StartBot(match::Role* role) {
  if (ai::RoleAI* a = role ? role->ai() : nullptr) a->Run();
}
}  // namespace

// ---- RoleInitializer ----

void RoleInitializer::Start() { StartRoutine(Run()); }

// Looks once per frame for the room, since the master-client test in SpawnNewRole needs one. Slots
// are then handled in data order within a single step.
engine::Routine RoleInitializer::Run() {
  auto& room = context().Service<engine::room::RoomClient>();
  while (!room.inRoom()) co_await engine::WaitEndOfFrame();
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  for (Slot& slot : slots) {
    if (!slot.isEnable) continue;
    // Only gaps are filled from the game states: a name in the data wins, and an id of 0 or less
    // counts as unset. With a user id of 42, a slot id of 0 becomes 42 while 7 stays 7. Without
    // game states the slot keeps its data.
    if (slot.isSelf && gs) {
      if (slot.initData.name.empty()) slot.initData.name = gs->Username();
      if (slot.initData.id <= 0) slot.initData.id = gs->UserId();
    }
    // A role already placed in the scene is set up as it stands. A spawned one is stored in the
    // slot and can be null on a client that is not the master.
    if (!slot.role) slot.role = SpawnNewRole(slot);
    else InitForRole(slot);
  }
  // A second pass, so that the local role is named only after every enabled slot has been through
  // creation or setup.
  for (Slot& slot : slots)
    if (slot.isSelf) match::RoleManager::Of(context()).MakeSelf(slot.role.get());
  // Says that the slots have been handled, not that each of them holds a role.
  finished_ = true;
}

match::Role* RoleInitializer::SpawnNewRole(Slot& slot) {
  engine::Context& ctx = context();
  // Other slots' roles are room objects, which only the master client may create.
  if (!slot.isSelf && !ctx.Service<engine::room::RoomClient>().isMasterClient()) return nullptr;
  // Without a spawn point the role is created at a default vector.
  const engine::Vector3 at = slot.spawnPoint ? slot.spawnPoint->position() : engine::Vector3{};
  match::Role* role = match::RoleManager::Of(ctx).Create(at, slot.initData);
  if (role && slot.initData.isRobot) StartBot(role);
  return role;
}

// Has no master-client test, unlike SpawnNewRole, because nothing is created here: each client
// sets up its own copy of the placed role.
void RoleInitializer::InitForRole(Slot& slot) {
  match::Role* role = slot.role.get();
  if (!role) return;
  role->Setup(slot.initData);
  if (slot.initData.isRobot) StartBot(role);
}

void RoleInitializer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  auto it = f.find("slots");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("slots", "expected an array");
    return;
  }
  slots.resize(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    const nlohmann::json& s = (*it)[i];
    Slot& slot = slots[i];
    // A bad entry keeps its place in the list but is switched off. Slots are enabled by default,
    // so without this Run would spawn a role from default data.
    if (!s.is_object()) {
      scope.Error("slots", "expected objects");
      slot.isEnable = false;
      continue;
    }
    scope.Read(s, "isEnable", slot.isEnable);
    scope.Read(s, "isSelf", slot.isSelf);
    scope.ReadComponentRef(s, "role", slot.role);
    scope.ReadNodeRef(s, "spawnPoint", slot.spawnPoint);
    if (auto d = s.find("initData"); d != s.end() && d->is_object()) {
      match::RoleInitData& data = slot.initData;
      scope.Read(*d, "id", data.id);
      scope.Read(*d, "name", data.name);
      scope.Read(*d, "teamId", data.teamId);
      scope.Read(*d, "isRobot", data.isRobot);
      scope.ReadEnum(*d, "level", data.level, std::span<const engine::EnumName<ai::RoleAILevel>>(kLevels));
      scope.Read(*d, "isRespawn", data.isRespawn);
      scope.Read(*d, "isUndead", data.isUndead);
      scope.Read(*d, "skinName", data.skinName);
    }
  }
}

// ---- MakeSelfRole ----

void MakeSelfRole::Start() { match::RoleManager::Of(context()).MakeSelf(selfRole.get()); }

void MakeSelfRole::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadComponentRef(f, "selfRole", selfRole); }

// ---- MapChecker ----

MapChecker* MapChecker::Instance(engine::Context* ctx) { return engine::InstanceOf<MapChecker>(ctx); }

void MapChecker::Awake() {
  engine::Context& ctx = context();
  // Outside the editor the whole node goes, and the early return leaves kept_ false, so OnDestroy
  // releases nothing.
  if (!DevPlatform::Of(ctx).isEditor) {
    ctx.Destroy(&node());
    return;
  }
  // A map set in data wins. The cast gives null when the scene's map is of another type, which
  // CheckRootNodeIsOk reports later.
  if (!map) map = dynamic_cast<world::CustomMap*>(world::Map::Instance(&ctx));
  kept_ = engine::ClaimInstance(this);
}

void MapChecker::OnDestroy() {
  // Only the component whose claim succeeded may release it; otherwise a duplicate being destroyed
  // would drop the claim of the one in use.
  if (kept_) engine::ReleaseInstance(this);
}

void MapChecker::Check() {
  if (CheckRootNodeIsOk()) {
    CheckObjectAlwaysUnderRootnode();
    CheckForMapManager();
  }
}

// Descends only through nodes that hold neither kind of component, so anything nested below a
// scene object or a pickable is not gathered. A node with both counts as a scene object. The
// starting node itself is not tested.
void MapChecker::Walk(engine::Node& n) {
  for (size_t i = 0; i < n.childCount(); ++i) {
    engine::Node* c = n.child(i);
    if (auto* so = c->GetComponent<world::SceneObjectBase>()) allSceneObjects.insert(so);
    else if (auto* po = c->GetComponent<world::PickableObject>()) allPickables.insert(po);
    else Walk(*c);
  }
}

bool MapChecker::CheckRootNodeIsOk() {
  // The sets hold plain pointers, so they are rebuilt on each check instead of being kept across
  // edits of the map.
  allSceneObjects.clear();
  allPickables.clear();
  world::CustomMap* m = map.get();
  engine::Node* root = m ? m->rootNode.get() : nullptr;
  if (!root) {
    engine::log::Error("MapChecker: no CustomMap with a root node in the scene");
    return false;
  }
  Walk(*root);
  return true;
}

void MapChecker::CheckObjectAlwaysUnderRootnode() {
  engine::Context& ctx = context();
  std::vector<world::SceneObjectBase*> sceneObjects;
  std::vector<world::PickableObject*> pickables;
  for (int i = 0; i < ctx.scenes().sceneCount(); ++i)
    for (engine::Node* r : ctx.scenes().GetSceneAt(i)->GetRootNodes()) {
      r->GetComponentsInChildren<world::SceneObjectBase>(sceneObjects, true);
      r->GetComponentsInChildren<world::PickableObject>(pickables, true);
    }
  // The warning says that the object is not placed under the root node. Nodes tagged SceneEdge are
  // exempt; pickables have no such exemption.
  for (world::SceneObjectBase* so : sceneObjects)
    if (so->node().tag() != "SceneEdge" && !allSceneObjects.count(so))
      engine::log::Warning(engine::Format("{0}: 没有配置在根节点下", so->node().name()));
  for (world::PickableObject* po : pickables)
    if (!allPickables.count(po)) engine::log::Warning(engine::Format("{0}: 没有配置在根节点下", po->node().name()));
}

// Records the gathered objects in a temporary manager. If the template is empty or gives no node,
// a bare one is put together in code.
void MapChecker::CheckForMapManager() {
  engine::Context& ctx = context();
  engine::Node* node = mapManagerTemplate.empty() ? nullptr : ctx.Instantiate(mapManagerTemplate);
  if (!node) {
    node = ctx.CreateNode("CheckMapManager");
    node->AddComponent<foundation::Entity>();
    node->AddComponent<world::MapManager>();
  }
  world::MapManager* manager = node->GetComponent<world::MapManager>();
  world::CustomMap* m = map.get();
  if (manager && m) {
    manager->UpdateForCheckMap();
    m->UpdateForCheckMap();
    // The size is read after the map's own update, and the manager is reset to it before the first
    // object is recorded.
    manager->Reset(m->width, m->height);
    for (world::SceneObjectBase* so : allSceneObjects) {
      so->UpdateForCheckMap();
      manager->AddSceneObjectRecord(*so);
    }
    for (world::PickableObject* po : allPickables) manager->AddPickableObjectRecord(*po);
  }
  // Also reached when the manager or the map is missing, so the temporary node never stays in the
  // scene.
  ctx.DestroyImmediate(node);
}

void MapChecker::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "mapManagerTemplate", mapManagerTemplate);
  scope.ReadComponentRef(f, "map", map);
}

// ---- PoisonCirclePreviewer ----

void PoisonCirclePreviewer::ClearCircles() {
  engine::Context& ctx = context();
  // Counts down because each child leaves the list at once; counting up would skip siblings. With
  // three children it removes 2, 1, 0. The test comes before the decrement, so the unsigned index
  // cannot wrap inside the body.
  for (size_t i = node().childCount(); i-- > 0;) ctx.DestroyImmediate(node().child(i));
}

void PoisonCirclePreviewer::Refresh() {
  // Clearing comes first, so a refresh without a config also removes the old preview.
  ClearCircles();
  if (!info) {
    engine::log::Error("PoisonCirclePreviewer: no poison circle config");
    return;
  }
  std::vector<engine::Vector3> fixed;
  for (const auto& t : fixedPointTransforms)
    if (engine::Node* n = t.get()) fixed.push_back(n->position());
  // Centres the area on the origin with integer halves: a width of 200 runs from -100 to 100, and
  // 201 runs from -100 to 101.
  const engine::Rect rect{static_cast<float>(-(mapWidth / 2)), static_cast<float>(-(mapHeight / 2)), static_cast<float>(mapWidth),
                          static_cast<float>(mapHeight)};
  const auto circles = info->GenCircles(rect, fixed);
  engine::Context& ctx = context();
  for (size_t id = 0; id < circles.size(); ++id) {
    // An empty or failing template falls back to a plain node with a DrawCircle. A template that
    // lacks one is still placed and named, but gets no radius.
    engine::Node* n = drawCircleTemplate.empty() ? nullptr : ctx.Instantiate(drawCircleTemplate, circles[id].position);
    if (!n) {
      n = ctx.CreateNode("Circle");
      n->AddComponent<world::DrawCircle>();
      n->SetPosition(circles[id].position);
    }
    n->SetParent(&node(), true);
    if (auto* c = n->GetComponent<world::DrawCircle>()) c->SetRadius(circles[id].radius);
    n->SetName(std::to_string(id));
  }
}

void PoisonCirclePreviewer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  if (scope.Read(f, "info", path) && !path.empty()) {
    info = scope.context().Service<foundation::ConfigAssets>().Find<world::PoisonCircleInfo>(path);
    if (!info) scope.Error("info", "no poison circle config " + path);
  }
  scope.Read(f, "mapWidth", mapWidth);
  scope.Read(f, "mapHeight", mapHeight);
  scope.Read(f, "drawCircleTemplate", drawCircleTemplate);
  auto it = f.find("fixedPointTransforms");
  if (it != f.end() && it->is_array()) {
    fixedPointTransforms.resize(it->size());
    // ReadNodeRef looks a value up by key, so each array element is wrapped in a small object
    // first.
    for (size_t i = 0; i < it->size(); ++i) scope.ReadNodeRef(nlohmann::json{{"v", (*it)[i]}}, "v", fixedPointTransforms[i]);
  }
}

}  // namespace devtools
