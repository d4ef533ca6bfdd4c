// The map registry's remote calls: senders, the one table of calls with who may send each, and
// the handlers every client runs in the order the room service delivers them.
#include <cmath>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/net/room_client.h"
#include "engine/pool/pool.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "world/capsule/capsule_info.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map.h"
#include "match/role/role.h"
#include "world/map/map_manager.h"
#include "world/objects/flasher.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

using engine::room::MessageInfo;
using engine::room::RoomView;
using engine::room::Target;
using engine::room::Value;

namespace {

// A null node gives an empty name, so the failure logs below can be written without testing the
// spawner or role first.
std::string NameOrNothing(const engine::Node* n) { return n ? n->name() : std::string(); }
std::string PosText(engine::Vector3 p) { return engine::Format("({0:F2}, {1:F2}, {2:F2})", p.x, p.y, p.z); }

}  // namespace

// ---- who may send ----

void MapManager::DeclareRpcs(engine::room::RpcTable& rpcs) {
  using engine::room::SenderRule;
  // The registry's owner (the master client) only:
  rpcs.Add("_RPCLoadGameMap", &MapManager::_RPCLoadGameMap, SenderRule::Master);
  rpcs.Add("RPCStartDecreasePoisonCircle", &MapManager::RPCStartDecreasePoisonCircle, SenderRule::Master);
  rpcs.Add("RPCTriggerPickableObjectActive", &MapManager::RPCTriggerPickableObjectActive, SenderRule::Master);
  rpcs.Add("RPCSyncMapManager", &MapManager::RPCSyncMapManager, SenderRule::Master);
  // The client in control of the view named by the first argument (checked by the handler, as
  // the view is an argument):
  rpcs.Add("RPCRemovePickableObject", &MapManager::RPCRemovePickableObject);
  rpcs.Add("RPCTakeDamageToDigableSceneObject", &MapManager::RPCTakeDamageToDigableSceneObject);
  // Anyone:
  // Anyone, but a piece in a role's name only from that role's client (checked by the handler):
  rpcs.Add("RPCGenSceneObject", &MapManager::RPCGenSceneObject);
  rpcs.Add("RPCGenSceneObjectList", &MapManager::RPCGenSceneObjectList);
  rpcs.Add("RPCRemoveSceneObject", &MapManager::RPCRemoveSceneObject);
  rpcs.Add("RPCRemoveSceneObjectList", &MapManager::RPCRemoveSceneObjectList);
  rpcs.Add("RPCTriggerFlash", &MapManager::RPCTriggerFlash);
  rpcs.Add("RPCGenPickableObject", &MapManager::RPCGenPickableObject);
}

// Decides from the view's owner number and the sender data in the message. With view 7 owned by
// player 3, only a call from player 3 passes; a view with owner number 0 needs a sender who was
// master. A positive id that finds no view is refused even for the master. Id -1, which ViewIdOf
// gives for a node without a view, falls under the master rule.
bool MapManager::SenderControls(int viewId, const MessageInfo& info) const {
  auto* client = context().FindService<engine::room::RoomClient>();
  // An id of 0 or below also leaves this pointer null, so the test on viewId must stay ahead of
  // the test for a missing view, or the master's calls without a view would be refused.
  RoomView* v = viewId > 0 && client ? client->FindView(viewId) : nullptr;
  bool ok;
  if (viewId <= 0)
    ok = info.senderWasMaster;
  else if (!v)
    ok = false;
  else if (v->ownerNumber() == 0)
    ok = info.senderWasMaster;
  else
    ok = v->ownerNumber() == info.sender.number;
  if (!ok)
    engine::log::WarningF("Map call from player {0} refused: it is not in control of view {1}", info.sender.number, viewId);
  return ok;
}

// False when there is no view at all, so the two senders gated by it, the map load and the poison
// circle, then do nothing and log nothing.
bool MapManager::OwnsView() const {
  RoomView* v = view_.get();
  return v && v->isMine();
}

void MapManager::Send(const char* method, Target target, std::vector<Value> args) {
  RoomView* v = view_.get();
  if (!v) {
    engine::log::ErrorF("{0} not sent: the map registry has no room view", method);
    return;
  }
  v->RpcArgs(method, target, std::move(args));
}

// Both results go through the server, because a creation takes its id from a counter on each
// client and the calls must therefore arrive in one common order.
Target MapManager::GetRPCTargetForGeneratorObject() const {
  return isGameStarted_ ? Target::AllViaServer : Target::AllBufferedViaServer;
}

// A removal names an existing id and takes no new one, so after the start it does not need the
// ordered route that creations keep.
Target MapManager::GetRPCTargetForRemoveObject() const {
  return isGameStarted_ ? Target::All : Target::AllBufferedViaServer;
}

// A null node and a node without a room view both give -1; the handlers read any id of 0 or below
// as no view.
int MapManager::ViewIdOf(const engine::Node* node) {
  auto* v = node ? node->GetComponent<RoomView>() : nullptr;
  return v ? v->viewId() : -1;
}

engine::Node* MapManager::NodeOfView(int viewId) const {
  if (viewId <= 0) return nullptr;
  auto* client = context().FindService<engine::room::RoomClient>();
  RoomView* v = client ? client->FindView(viewId) : nullptr;
  return v ? &v->node() : nullptr;
}

// Null can mean an unknown view or a node without an entity; the creation handlers pass it on as a
// missing spawner.
foundation::Entity* MapManager::EntityOfView(int viewId) const {
  engine::Node* n = NodeOfView(viewId);
  return n ? foundation::EntityManager::Find(n) : nullptr;
}

// ---- senders ----

void MapManager::LoadGameMap(int seed) {
  if (OwnsView()) Send("_RPCLoadGameMap", Target::AllViaServer, engine::room::MakeValues(seed));
}

void MapManager::StartDecreasePoisonCircle(int seed) {
  if (OwnsView()) Send("RPCStartDecreasePoisonCircle", Target::All, engine::room::MakeValues(seed));
}

// Only requests the object: it is spawned and registered when the handler runs, and nothing is
// returned here. With force the fit test is skipped, but the cells are still marked.
void MapManager::GenSceneObject(engine::Node* spawner, const SceneObjectInfo& soi, engine::Vector3 pos, bool force) {
  if (!force && !CanLocate(pos, soi.xGridCount, soi.yGridCount, soi.mapMask)) {
    engine::log::ErrorF("GenSceneObject {0} to {1} by {2} failed", soi.assetName(), PosText(pos), NameOrNothing(spawner));
    return;
  }
  // The kind travels as one byte, so kind ids must stay within 0 to 255; 256 would arrive as 0.
  Send("RPCGenSceneObject", GetRPCTargetForGeneratorObject(),
       engine::room::MakeValues(ViewIdOf(spawner), static_cast<uint8_t>(soi.id), pos));
  // Marks the cells on the sending client without waiting for its own call to come back, so the
  // next fit test here already counts this footprint.
  Locate(GenGridRect(pos, soi.xGridCount, soi.yGridCount), soi.mapMask);
}

void MapManager::BuildCapsule(engine::Node* owner, const SceneObjectInfo& region, const std::vector<PackedBuilding>& buildings,
                              engine::Vector3 pos) {
  // The two member lists are filled in pairs: entry i of one is the kind and entry i of the other
  // its position. The handler relies on equal lengths, so every push to one needs a push to the
  // other.
  idsBuff_.clear();
  posesBuff_.clear();
  idsBuff_.push_back(static_cast<uint8_t>(region.id));
  posesBuff_.push_back(pos);
  // The region is marked without a fit test, and before the buildings, so their tests run against
  // a grid that already holds it.
  Locate(GenGridRect(pos, region.xGridCount, region.yGridCount), region.mapMask);
  for (const PackedBuilding& b : buildings) {
    if (!b.info) continue;
    const engine::Vector3 p = pos + b.offset;
    // A building that does not fit is left out and the rest go on. With pos (10, 0, 10) and offset
    // (2, 0, 0) the test is made at (12, 0, 10).
    if (!CanLocate(p, b.info->xGridCount, b.info->yGridCount, b.info->mapMask)) {
      engine::log::WarningF("BuildCapsule for item {0} to {1} failed", b.info->assetName(), PosText(p));
      continue;
    }
    idsBuff_.push_back(static_cast<uint8_t>(b.info->id));
    posesBuff_.push_back(p);
    // Marking inside the loop lets the next building's test see this one; marking after the loop
    // would let two buildings of one capsule be accepted for the same cells.
    Locate(GenGridRect(p, b.info->xGridCount, b.info->yGridCount), b.info->mapMask);
  }
  // One call keeps the pieces together and in list order, region first, so every client creates
  // them in the same sequence.
  Send("RPCGenSceneObjectList", GetRPCTargetForGeneratorObject(), engine::room::MakeValues(ViewIdOf(owner), idsBuff_, posesBuff_));
}

void MapManager::BuildCapsule(const Capsule& capsule, engine::Vector3 pos) {
  const CapsuleInfo* info = capsule.Info();
  const SceneObjectInfo* region = info ? info->regionInfo : nullptr;
  foundation::Entity* owner = capsule.Owner();
  if (!region || !owner) {
    // When both are missing, the region kind is the one reported.
    engine::log::ErrorF("BuildCapsule to {0} failed: the capsule has no {1}", PosText(pos), region ? "owner" : "region kind");
    return;
  }
  // A list of its own, as the overload called below reads it while it clears and fills idsBuff_
  // and posesBuff_.
  packedBuff_.clear();
  for (int i = 0; i < capsule.Count(); ++i)
    if (const IUnpackable* e = capsule.GetItem(i)) packedBuff_.push_back({e->Info(), e->Offset()});
  BuildCapsule(&owner->node(), *region, packedBuff_, pos);
}

// The cells are released on the calling client at once, using the footprint bound to the object
// and its entity's mask (0 without an entity). The object itself stays until the handler removes
// it, and an unregistered object causes no call.
void MapManager::RemoveSceneObject(SceneObjectBase& so) {
  Remove(so.BindRect, so.entity() ? so.entity()->MapMask : 0);
  const int id = SceneObjectId(&so);
  if (id >= 0) Send("RPCRemoveSceneObject", GetRPCTargetForRemoveObject(), engine::room::MakeValues(id));
}

// Unregistered objects are skipped. If none is left the call still goes out with an empty list,
// which the handler walks without effect.
void MapManager::RemoveSceneobjectList(const std::vector<SceneObjectBase*>& sos) {
  soIdsBuff_.clear();
  for (SceneObjectBase* so : sos) {
    const int id = SceneObjectId(so);
    if (id >= 0) soIdsBuff_.push_back(id);
  }
  Send("RPCRemoveSceneObjectList", GetRPCTargetForRemoveObject(), engine::room::MakeValues(soIdsBuff_));
}

void MapManager::TriggerFlasher(SceneObjectBase& so) {
  const int id = SceneObjectId(&so);
  if (id >= 0) Send("RPCTriggerFlash", Target::All, engine::room::MakeValues(id));
}

// No fit test and no marking of cells here; position and count are judged by the handler.
void MapManager::GenPickableObject(const PickableObjectInfo& po, engine::Vector3 pos, int itemCount) {
  Send("RPCGenPickableObject", GetRPCTargetForGeneratorObject(),
       engine::room::MakeValues(static_cast<uint8_t>(po.id), pos, itemCount));
}

// Without a node, or with one that has no view, the id sent is -1. The handler accepts that only
// from the master and then despawns the pickable instead of giving it to a picker.
void MapManager::RemovePickableObject(engine::Node* from, PickableObject& po) {
  const int id = PickableObjectId(&po);
  if (id >= 0)
    Send("RPCRemovePickableObject", GetRPCTargetForRemoveObject(), engine::room::MakeValues(ViewIdOf(from), id));
}

// The role must carry a room view: otherwise -1 is sent, and the handler finds no node for it and
// stops with a warning.
void MapManager::TriggerPickableObjectActive(PickableObject& po, engine::Node* role, bool isActive) {
  const int id = PickableObjectId(&po);
  if (id < 0) {
    engine::log::WarningF("TriggerPickableObjectActive failed: no id found for {0}, active role = {1}, active = {2}",
                          po.node().name(), NameOrNothing(role), isActive);
    return;
  }
  auto* client = context().FindService<engine::room::RoomClient>();
  if (!client || !client->inRoom()) {
    engine::log::WarningF("TriggerPickableObjectActive for {0} by {1} failed: network not connected", po.node().name(),
                          NameOrNothing(role));
    return;
  }
  Send("RPCTriggerPickableObjectActive", Target::All, engine::room::MakeValues(id, ViewIdOf(role), isActive));
}

// No damage is applied here, not even on the calling client; the handler does it on each client.
// An attacker without a view is sent as -1, which only the master may do.
void MapManager::TakeDamageToDigableSceneObject(engine::Node* attackerRoot, DigableSceneObject& dso, float damage) {
  const int id = SceneObjectId(&dso);
  if (id < 0) {
    engine::log::WarningF("TakeDamageToDigableSceneObject failed: can not find record for {0}", dso.node().name());
    return;
  }
  Send("RPCTakeDamageToDigableSceneObject", Target::All, engine::room::MakeValues(ViewIdOf(attackerRoot), id, damage));
}

void MapManager::OnMasterClientSwitched(const engine::room::Player& newMaster) {
  // The client that is now master speaks for the room; the others wait for its counters.
  if (!newMaster.isLocal) return;
  // Sent through the server like the creation calls, so the counters take a definite place in the
  // order of creations on every client.
  Send("RPCSyncMapManager", Target::AllViaServer, engine::room::MakeValues(sceneObjectID_, pickableObjectID_));
}

// ---- handlers ----

engine::Routine MapManager::_RPCLoadGameMap(int seed, const MessageInfo& info) {
  engine::Context& ctx = context();
  // Seeded before the scene load starts, so random draws made while loading begin from the same
  // state on every client; they match only as long as each client draws in the same order.
  ctx.random().InitState(seed);
  auto* gs = foundation::GameStates::Instance(&ctx);
  if (!gs) {
    engine::log::Error("Load scene failed: no settings store");
    co_return;
  }
  // The call carries only the seed; the map slot is read from this client's own settings.
  const int slot = gs->LoadSceneId();
  engine::log::InfoF("Load scene: {0}", slot);
  const foundation::LoadingConfig& catalogue = gs->loadingConfig();
  if (slot < 0 || slot >= catalogue.SceneCount()) {
    engine::log::ErrorF("Load scene failed: map slot {0} is outside the {1} slots of the catalogue", slot,
                        catalogue.SceneCount());
    co_return;
  }
  // Additive loading leaves the scenes already open in place, including the one this registry
  // lives in.
  auto op = ctx.scenes().LoadSceneAsync(catalogue.GetSceneName(slot), engine::LoadSceneMode::Additive);
  while (!op->isDone()) {
    LoadingProgress = op->progress();
    co_await engine::WaitEndOfFrame();
  }
  // The loop ends without copying a last progress value, so it is set here. It reads 1 after a
  // failed load as well, so 1 does not prove success.
  LoadingProgress = 1;
  if (op->failed()) {
    engine::log::ErrorF("Load scene failed: {0}", catalogue.GetSceneName(slot));
    co_return;
  }
  // A loaded scene is not yet a finished map: the routine goes on checking once per frame, with no
  // time limit, until IsMapLoadingFinished is true.
  engine::log::Info("Load scene finished");
  while (!IsMapLoadingFinished()) co_await engine::WaitEndOfFrame();
  engine::log::Info("Load map finished");
}

void MapManager::RPCStartDecreasePoisonCircle(int seed, const MessageInfo& info) {
  auto* client = context().FindService<engine::room::RoomClient>();
  // Without a server clock the send time means nothing: the age is 0.
  double age = client ? client->MessageAge(info) : 0;
  if (!std::isfinite(age)) age = 0;
  // The log text says that the poison circle starts to shrink; updateTime is the age of the
  // message, not a clock time.
  engine::log::InfoF("毒圈开始缩小: updateTime = {0} seed = {1}", static_cast<float>(age), seed);
  if (PoisonCircle* pc = PoisonCircle::Instance(&context()))
    pc->BeginDecrease(static_cast<float>(age), seed);
  else
    engine::log::Error("RPCStartDecreasePoisonCircle: the scene has no poison circle");
}

// Shared by the single and the list handler. The object is registered only after kind, node and
// component have all been found, so the ways out with null leave no record. The spawner may be
// null.
SceneObjectBase* MapManager::GenSceneObjectImpl(uint8_t soId, foundation::Entity* spawner, engine::Vector3 pos) {
  const SceneObjectInfo* kind = SceneObjectInfo::GetObject(soId, &context());
  if (!kind) {
    engine::log::ErrorF("GenSceneObjectImpl failed, can not find info id {0}", soId);
    return nullptr;
  }
  engine::Node* n = context().Service<engine::Pool>().Spawn(kind->templateName, pos, engine::Quaternion(), &node());
  SceneObjectBase* so = n ? n->GetComponent<SceneObjectBase>() : nullptr;
  if (!so) {
    // A kind whose template cannot be made consumes no id, alike on every client.
    engine::log::ErrorF("GenSceneObjectImpl failed, template {0} of {1} gives no scene object", kind->templateName,
                        kind->assetName());
    // A node without the component goes back to the pool; otherwise it would stay in the scene
    // without an id by which it could be removed.
    if (n) context().Service<engine::Pool>().Despawn(n);
    return nullptr;
  }
  // Started before it is registered and announced, so listeners of the event get an object that is
  // already started and can be looked up by id.
  so->StartBuild(spawner);
  AddSceneObjectRecord(*so);
  Events(context()).SceneObjectGenerated.Raise(so);
  return so;
}

// Compares x and z with the grid's origin and size. With xStart -50 and 100 columns, gx is x + 50
// and the range -2 to 102 accepts x from -52 to 52. The height may be at most 10000 either way.
bool MapManager::IsOnMap(engine::Vector3 pos) const {
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z)) return false;
  // Tested in floats: a cell index of a huge position would not fit an int. A rim of one
  // footprint lattice is allowed, as a drop beside the border may land there.
  const float gx = pos.x - static_cast<float>(xStart), gy = pos.z - static_cast<float>(yStart);
  const float rim = GridAlignSize;
  return gx >= -rim && gy >= -rim && gx <= static_cast<float>(xGridCount) + rim &&
         gy <= static_cast<float>(yGridCount) + rim && std::fabs(pos.y) <= 1e4f;
}

bool MapManager::SenderMayBuildFor(int spawnerId, const MessageInfo& info) const {
  // A piece built in a role's name (its capsule region, its team) comes from that role's client.
  engine::Node* n = NodeOfView(spawnerId);
  // An unknown view or a node that is not a role passes for any sender. For a role the view is
  // known to exist, so the check comes down to its owner, or the master when the room owns it.
  if (!n || !n->GetComponent<match::Role>()) return true;
  return SenderControls(spawnerId, info);
}

// The fit test is left to the sender. Marks are set at different times on different clients, so
// testing them here could drop a piece on one client and create it on another, after which their
// ids would no longer agree.
void MapManager::RPCGenSceneObject(int spawnerId, uint8_t soId, engine::Vector3 pos, const MessageInfo& info) {
  // Every client drops the same calls, so the ids still agree.
  if (!IsOnMap(pos)) {
    engine::log::WarningF("RPCGenSceneObject of kind {0} dropped: position {1} is off the map", static_cast<int>(soId),
                          PosText(pos));
    return;
  }
  if (!SenderMayBuildFor(spawnerId, info)) return;
  GenSceneObjectImpl(soId, EntityOfView(spawnerId), pos);
}

void MapManager::RPCGenSceneObjectList(int spawnerId, const std::vector<uint8_t>& soIds,
                                       const std::vector<engine::Vector3>& poses, const MessageInfo& info) {
  if (!SenderMayBuildFor(spawnerId, info)) return;
  size_t n = soIds.size();
  if (poses.size() != soIds.size()) {
    // Three kinds with two positions create the first two; the third kind has no place to go.
    n = std::min(soIds.size(), poses.size());
    engine::log::ErrorF("RPCGenSceneObjectList: {0} kinds but {1} positions; the first {2} are created", soIds.size(),
                        poses.size(), n);
  }
  // All positions are tested before anything is created, so one position off the map drops the
  // whole list and no part of a capsule is left standing.
  for (size_t i = 0; i < n; ++i)
    if (!IsOnMap(poses[i])) {
      engine::log::WarningF("RPCGenSceneObjectList dropped: position {0} of kind {1} is off the map", PosText(poses[i]),
                            static_cast<int>(soIds[i]));
      return;
    }
  foundation::Entity* spawner = EntityOfView(spawnerId);
  for (size_t i = 0; i < n; ++i) GenSceneObjectImpl(soIds[i], spawner, poses[i]);
}

// An id without an object is an ordinary case, since two clients may ask to remove the same one;
// the later call only logs.
void MapManager::RemoveSceneObjectImpl(int id) {
  SceneObjectBase* so = SceneObjectById(id);
  if (!so) {
    engine::log::InfoF("SceneObject[{0}] was removed before", id);
    return;
  }
  // The node gets its template's name back before it returns to the pool, so a name given during
  // use does not go with it.
  if (const SceneObjectInfo* kind = so->Info(); kind && !kind->templateName.empty()) so->node().SetName(kind->templateName);
  // The object is still used for the record and the event after this, so despawning must leave it
  // valid until both are done.
  context().Service<engine::Pool>().Despawn(&so->node());
  RemoveSceneObjectRecord(*so);
  Events(context()).SceneObjectRemoved.Raise(so);
}

void MapManager::RPCRemoveSceneObject(int id) { RemoveSceneObjectImpl(id); }

// Each id is handled by itself: one that is unknown or listed twice is logged and the rest are
// still removed.
void MapManager::RPCRemoveSceneObjectList(const std::vector<int>& ids) {
  for (int id : ids) RemoveSceneObjectImpl(id);
}

// A missing object is only logged, as its removal may have been handled before the flash arrived.
// The Flasher may sit on a child node.
void MapManager::RPCTriggerFlash(int id) {
  SceneObjectBase* so = SceneObjectById(id);
  if (!so) {
    engine::log::InfoF("Flash failed, SceneObject[{0}] may destroyed before", id);
    return;
  }
  Flasher* f = so->node().GetComponentInChildren<Flasher>();
  if (!f) {
    engine::log::WarningF("no Flasher in SceneObjectBase {0}", so->node().name());
    return;
  }
  f->OnRPCTriggerFlash();
}

void MapManager::RPCGenPickableObject(uint8_t id, engine::Vector3 pos, int itemCount, const MessageInfo& info) {
  if (!IsOnMap(pos) || itemCount < 1) {
    engine::log::WarningF("RPCGenPickableObject of kind {0} from player {1} dropped: count {2} at {3}", static_cast<int>(id),
                          info.sender.number, itemCount, PosText(pos));
    return;
  }
  // An unknown kind, like a failed template below, returns before registration, so it adds no
  // record.
  const PickableObjectInfo* kind = PickableObjectInfo::GetObject(id, &context());
  if (!kind) return;
  engine::Node* n = context().Service<engine::Pool>().Spawn(kind->templateName, pos, engine::Quaternion(), &node());
  PickableObject* po = n ? n->GetComponent<PickableObject>() : nullptr;
  if (!po) {
    engine::log::ErrorF("RPCGenPickableObject failed, template {0} of {1} gives no pickable", kind->templateName,
                        kind->assetName());
    if (n) context().Service<engine::Pool>().Despawn(n);
    return;
  }
  // Set before registration, so the pickable already has its count when it can first be found by
  // id.
  po->SetCount(itemCount);
  AddPickableObjectRecord(*po);
}

// When two clients pick the same object, the call handled first takes it and clears the record;
// the second finds nothing and only warns. The record goes last, after the pick or the despawn.
void MapManager::RemovePickableObjectImpl(int viewId, int id) {
  PickableObject* po = PickableObjectById(id);
  if (!po) {
    engine::log::WarningF("RemovePickableObject failed: can not find for id [{0}]", id);
    return;
  }
  if (viewId > 0)
    po->OnPick(NodeOfView(viewId));
  else
    // Without a picker nobody takes it; left standing unregistered it could never be picked
    // or removed again.
    context().Service<engine::Pool>().Despawn(&po->node());
  RemovePickableObjectRecord(*po);
}

// A player can pick only in the name of a view it controls; a removal without a picker needs the
// master.
void MapManager::RPCRemovePickableObject(int viewId, int id, const MessageInfo& info) {
  if (!SenderControls(viewId, info)) return;
  RemovePickableObjectImpl(viewId, id);
}

void MapManager::RPCTriggerPickableObjectActive(int poId, int roleId, bool isActive, const MessageInfo& info) {
  PickableObject* po = PickableObjectById(poId);
  if (!po) return;
  engine::Node* role = NodeOfView(roleId);
  if (!role) {
    engine::log::WarningF("RPCTriggerPickableObjectActive failed: can not find role for [{0}]", roleId);
    return;
  }
  po->OnTriggerActive(role, isActive);
}

void MapManager::RPCTakeDamageToDigableSceneObject(int viewId, int id, float damage, const MessageInfo& info) {
  // Refuses zero, negative, infinite and NaN damage, so a hit can neither heal the object nor
  // spoil its health value.
  if (!(std::isfinite(damage) && damage > 0)) {
    engine::log::WarningF("RPCTakeDamageToDigableSceneObject from player {0} refused: damage {1}", info.sender.number, damage);
    return;
  }
  if (!SenderControls(viewId, info)) return;
  SceneObjectBase* so = SceneObjectById(id);
  if (!so) return;
  auto* dso = dynamic_cast<DigableSceneObject*>(so);
  if (!dso) {
    engine::log::WarningF("RPCTakeDamageToDigableSceneObject error id {0} name {1} type {2} gamestart {3}", id,
                          so->node().name(), so->typeName(), isGameStarted_);
    return;
  }
  // Each client applies the hit to its own copy. The attacker's entity may be null, as for a view
  // id of -1.
  dso->MapTakeDamage(EntityOfView(viewId), damage);
  // Only the client that sent the hit asks for the removal; otherwise each client that saw the
  // object die would send its own. Going through RemoveSceneObject also releases the cells on that
  // client.
  if (info.sender.isLocal && dso->IsDead()) RemoveSceneObject(*dso);
}

// Brings this client to the master's counters, which are both checked before anything changes.
// With the master at 12 and this client at 15, objects 12, 13 and 14 are removed and the next id
// is 12 again. With this client at 10 nothing is removed and the counter moves up to 12, leaving
// 10 and 11 unfilled here.
void MapManager::RPCSyncMapManager(int masterSceneObjectId, int masterPickableObjectId, const MessageInfo& info) {
  if (masterSceneObjectId < 0 || masterPickableObjectId < 0 || masterSceneObjectId > kIdLimit ||
      masterPickableObjectId > kIdLimit) {
    engine::log::WarningF("RPCSyncMapManager refused: counters {0}, {1}", masterSceneObjectId, masterPickableObjectId);
    return;
  }
  for (int id = masterSceneObjectId; id < sceneObjectID_; ++id)
    if (SceneObjectById(id)) RemoveSceneObjectImpl(id);
  // Assigned after the loop, which needs the old counter as its upper end; set earlier, the
  // surplus objects would stay registered and their ids would be given out again.
  sceneObjectID_ = masterSceneObjectId;
  // Surplus pickables are removed with view id -1, so they are despawned and nobody receives them.
  for (int id = masterPickableObjectId; id < pickableObjectID_; ++id)
    if (PickableObjectById(id)) RemovePickableObjectImpl(-1, id);
  pickableObjectID_ = masterPickableObjectId;
}

}  // namespace world
