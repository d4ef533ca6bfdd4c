/*
 * Turns one random seed into a list of spawn records and plays that list against the local clock.
 * Run, on the owner of the room view, sends the seed; RPCStartGenerator computes the records in
 * slot order from it and starts RunRecords. That routine takes them one by one through Prepare and
 * Generate, which raise the shared events; a GeneratePosition reacts to those that name it and
 * reads PreparePercent back for its bar. Clients agree on random spots only while slots, spot
 * count and the order of random draws are the same for them all.
 */
#include "world/generators/object_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/random.h"
#include "engine/ui/graphic.h"
#include "foundation/config/id_registry.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/contracts/match.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/map/map.h"
#include "world/objects/info_ref.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

using engine::room::MessageInfo;
using engine::room::Target;

namespace {

constexpr engine::EnumName<ObjectGeneratorInfo::TimeType> kTimeTypes[] = {
    {"TimePassed", ObjectGeneratorInfo::TimeType::TimePassed}, {"PoisonCircle", ObjectGeneratorInfo::TimeType::PoisonCircle}};
constexpr engine::EnumName<ObjectGeneratorInfo::PositionType> kPositionTypes[] = {
    {"Random", ObjectGeneratorInfo::PositionType::Random},
    {"NearNextPoinsonCircle", ObjectGeneratorInfo::PositionType::NearNextPoinsonCircle},
    {"NearCurrentPoinsonCircle", ObjectGeneratorInfo::PositionType::NearCurrentPoinsonCircle}};
constexpr int kSeedMin = 1;
constexpr int kSeedEnd = 1024;  // excluded

// A number that names no value is kept, so that the schedule reports it where it is used.
template <class E, size_t N>
void ReadEnumOrNumber(const engine::Json& f, const char* key, E& out, const engine::EnumName<E> (&names)[N],
                      foundation::ConfigReader& r) {
  auto it = f.find(key);
  if (it != f.end() && it->is_number_integer()) {
    r.Known(key);
    // Cast without a check: a positionType of 7 arrives in CalRecord's default branch, which logs
    // it and takes spot 0.
    out = static_cast<E>(it->get<int>());
  } else {
    r.ReadEnum(f, key, out, names);
  }
}

}  // namespace

// ---- ObjectGeneratorInfo ----

void ObjectGeneratorInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "prepareSecondsBeforeGen", prepareSecondsBeforeGen);
  r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& rr, GenSlot& s) {
    ReadEnumOrNumber(item, "timeType", s.timeType, kTimeTypes, rr);
    ReadEnumOrNumber(item, "positionType", s.positionType, kPositionTypes, rr);
    rr.Read(item, "poisonCircleDecreaseId", s.poisonCircleDecreaseId);
    rr.Read(item, "seconds", s.seconds);
    rr.ReadTemplate(item, "template", s.templateName);
  });
  if (slots.empty()) r.Error("slots", "a generator without slots spawns nothing");
  if (prepareSecondsBeforeGen <= 0)
    r.Error("prepareSecondsBeforeGen", "must be at least 1: the prepare phase is divided by it");
}

std::string ObjectGeneratorInfo::GenObjName(const GenSlot& slot, engine::Context& ctx) {
  std::string title;
  ctx.Service<foundation::IdRegistry<SceneObjectInfo>>().ForEach([&](const SceneObjectInfo& k) {
    if (title.empty() && k.templateName == slot.templateName) title = k.title;
  });
  if (title.empty()) {
    engine::log::ErrorF("Generator template {0} carries no known scene-object kind to name it", slot.templateName);
    return slot.templateName;
  }
  return title;
}

// ---- ObjectGenerator ----

ObjectGenerator::Events& ObjectGenerator::Statics(engine::Context& ctx) { return ctx.Service<Events>(); }

void ObjectGenerator::DeclareRpcs(engine::room::RpcTable& rpcs) {
  // The owner of the generator's view (the master client for a level's own view).
  rpcs.Add("RPCStartGenerator", &ObjectGenerator::RPCStartGenerator, engine::room::SenderRule::Owner);
}

void ObjectGenerator::Awake() {
  if (!roomView) roomView = engine::Ref<engine::room::RoomView>(GetComponent<engine::room::RoomView>());
  if (engine::room::RoomView* v = roomView.get(); v && v->viewId() > 0 && v->viewId() < Map::kLevelViewIdFirst)
    engine::log::ErrorF("{0}: view id {1} lies in the match scene's range; a level's views start at {2}", node().name(),
                        v->viewId(), Map::kLevelViewIdFirst);
  // Run's isMine check leaves the sending to the owner of the view, whichever clients hear this
  // event.
  context().Service<foundation::GameManagerEvents>().GameStarted.Subscribe(this, [this](foundation::IGameManager*) { Run(); });
}

void ObjectGenerator::Start() { StartRoutine(StartWithoutMatch()); }

// Starts the schedule in a scene without a game manager. Should a manager turn up after this check
// and raise GameStarted, the second RPC is dropped by the started_ test.
engine::Routine ObjectGenerator::StartWithoutMatch() {
  co_await engine::WaitSeconds(kStartDelayWithoutMatch);
  if (!engine::Provided<foundation::IGameManager>(&context())) Run();
}

void ObjectGenerator::Run() {
  engine::room::RoomView* v = roomView.get();
  if (!v || !v->isMine()) return;
  const int seed = context().random().Range(kSeedMin, kSeedEnd);
  v->Rpc("RPCStartGenerator", Target::All, seed);
}

void ObjectGenerator::RPCStartGenerator(int seed, const MessageInfo& mi) {
  if (started_) {
    engine::log::WarningF("{0}: RPCStartGenerator again, ignored", node().name());
    return;
  }
  if (!info || info->slots.empty() || info->prepareSecondsBeforeGen <= 0) {
    engine::log::ErrorF("{0}: the generator has no usable schedule, nothing is spawned", node().name());
    return;
  }
  if (seed < kSeedMin || seed >= kSeedEnd) {
    engine::log::ErrorF("{0}: RPCStartGenerator with seed {1} outside {2}..{3}, ignored", node().name(), seed, kSeedMin, kSeedEnd - 1);
    return;
  }
  // Set after the checks, so a refused call leaves the generator free to accept a later one.
  started_ = true;
  const float age = foundation::SceneNodeExtension::RoundTripTime(mi);
  engine::Random& random = context().random();
  // CalRecord draws from the context's shared random generator. Its state is saved, seeded for the
  // schedule and put back after the last record, so other users go on with their own sequence. An
  // extra draw between these steps on one client alone could give it different spots.
  const engine::Random::State saved = random.GetState();
  random.InitState(seed);
  std::vector<engine::Vector3> poses;
  poses.reserve(genPositions.size());
  // A missing spot still gets an entry, at the generator's own position, so an index into poses is
  // also an index into genPositions.
  for (auto& p : genPositions) poses.push_back(p ? p->node().position() : node().position());
  // Every client starts the match with a full bag, whatever an earlier match left in it.
  info->posIds.clear();
  records_.clear();
  // Slot order matters: a Random slot takes the next draw, so reordering slots can change the
  // spots the same seed gives.
  for (int i = 0; i < static_cast<int>(info->slots.size()); ++i) records_.push_back(CalRecord(i, age, poses));
  random.SetState(saved);
  StartRoutine(RunRecords());
}

// Gives the spawn moment on this client's clock. For TimePassed the delay is taken off: a start
// handled at 100 s with a delay of 0.2 and 20 seconds in the slot gives 119.8. For PoisonCircle
// the circle's stage time is the base and the delay is not used. A slot that cannot be timed gets
// the largest float, so RunRecords waits on that record and does not reach the ones after it.
double ObjectGenerator::CalGenTime(const ObjectGeneratorInfo::GenSlot& slot, float delay) const {
  const double now = context().time().time;
  switch (slot.timeType) {
    case ObjectGeneratorInfo::TimeType::TimePassed: return now - delay + slot.seconds;
    case ObjectGeneratorInfo::TimeType::PoisonCircle: {
      PoisonCircle* pc = PoisonCircle::Instance(&context());
      if (!pc || !pc->IsStart()) {
        engine::log::ErrorF("{0}: a spawn timed by the poison circle before the circle started never happens", node().name());
        return std::numeric_limits<float>::max();
      }
      return pc->GetDecreaseTime(slot.poisonCircleDecreaseId) + slot.seconds;
    }
  }
  engine::log::ErrorF("Unknown generator time type {0}", static_cast<int>(slot.timeType));
  return std::numeric_limits<float>::max();
}

// Draws spots from a bag without putting them back, so a spot repeats only after the bag has run
// out. With 3 spots the bag is 0, 1, 2; a draw of k = 1 returns 1 and leaves 0, 2; the fourth call
// fills it again. With no spots the result is 0, which PositionAt turns into null.
int ObjectGenerator::RandomPosId(const std::vector<engine::Vector3>& poses) const {
  std::vector<int>& bag = info->posIds;
  if (bag.empty())
    for (int i = 0; i < static_cast<int>(poses.size()); ++i) bag.push_back(i);
  if (bag.empty()) return 0;
  const int k = context().random().Range(0, static_cast<int>(bag.size()));
  const int id = bag[static_cast<size_t>(k)];
  bag.erase(bag.begin() + k);
  return id;
}

ObjectGenerator::GenRecord ObjectGenerator::CalRecord(int slotId, float delay, const std::vector<engine::Vector3>& poses) {
  GenRecord r;
  r.slot = info->slots[static_cast<size_t>(slotId)];
  r.genTime = CalGenTime(r.slot, delay);
  using PT = ObjectGeneratorInfo::PositionType;
  switch (r.slot.positionType) {
    case PT::Random: r.posId = RandomPosId(poses); break;
    case PT::NearNextPoinsonCircle:
    case PT::NearCurrentPoinsonCircle: {
      PoisonCircle* pc = PoisonCircle::Instance(&context());
      engine::log::Assert(r.slot.timeType == ObjectGeneratorInfo::TimeType::PoisonCircle && pc && pc->IsStart(),
                          engine::Format("{0}: a spawn placed by the poison circle needs a started circle and its timing",
                                         node().name()));
      const engine::Vector3 centre = pc ? pc->GetPos(r.slot.poisonCircleDecreaseId, r.slot.positionType == PT::NearNextPoinsonCircle)
                                        : engine::Vector3::zero();
      // A negative answer becomes spot 0. Nothing is taken from the bag, so a Random record may
      // use the same spot.
      r.posId = std::max(0, foundation::Helper::GetNearestId(poses, centre));
      break;
    }
    default:
      engine::log::ErrorF("Unknown generator position type {0}", static_cast<int>(r.slot.positionType));
      r.posId = 0;
  }
  // Can lie in the past: a spawn at 104.8 with 10 seconds of notice gives 94.8, and a client at
  // 100 then starts the phase on the next frame with about half of it gone.
  r.prepareTime = r.genTime - info->prepareSecondsBeforeGen;
  return r;
}

GeneratePosition* ObjectGenerator::PositionAt(int posId) const {
  if (posId < 0 || posId >= static_cast<int>(genPositions.size())) return nullptr;
  return genPositions[static_cast<size_t>(posId)].get();
}

// Plays the records in slot order, not by time. If the first spawns at 119.8 and the second was
// due at 110, the second is prepared a frame after the first and spawned at once. Waits are worked
// out from absolute times, so small delays do not add up.
engine::Routine ObjectGenerator::RunRecords() {
  for (int i = 0; i < static_cast<int>(records_.size()); ++i) {
    // Set before the wait, so PreparePercent and IsPreparing already speak of the coming record;
    // after the loop it stays on the last.
    currRecordId_ = i;
    const GenRecord r = records_[static_cast<size_t>(i)];
    const double toPrepare = r.prepareTime - context().time().time;
    if (toPrepare > 0) co_await engine::WaitSeconds(static_cast<float>(toPrepare));
    else co_await engine::NextFrame();
    Prepare(r);
    const double toGen = r.genTime - context().time().time;
    if (toGen > 0) co_await engine::WaitSeconds(static_cast<float>(toGen));
    Generate(r);
  }
}

void ObjectGenerator::Prepare(const GenRecord& r) {
  GeneratePosition* spot = PositionAt(r.posId);
  const engine::Vector3 at = spot ? spot->node().position() : node().position();
  // Clears the spot for the new object and drops entries whose node is gone. Walking backwards
  // keeps the indexes still to visit right after an erase.
  for (size_t i = objects_.size(); i-- > 0;) {
    engine::Node* o = objects_[i].get();
    if (!o) {
      objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (o->position() == at) {
      context().Destroy(o);
      objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  const std::string text = engine::Format(kNotice, ObjectGeneratorInfo::GenObjName(r.slot, context()), info->prepareSecondsBeforeGen);
  if (auto* feed = engine::Provided<foundation::IMessageList>(&context())) feed->Info(text, kNoticeTime);
  // The spot is null when the record has no usable position; no GeneratePosition then matches
  // itself, but other listeners must expect the null.
  Statics(context()).Prepared.Raise(this, r.slot.templateName, spot, static_cast<float>(info->prepareSecondsBeforeGen));
}

void ObjectGenerator::Generate(const GenRecord& r) {
  GeneratePosition* spot = PositionAt(r.posId);
  const engine::Vector3 at = spot ? spot->node().position() : node().position();
  engine::Node* o = context().Instantiate(r.slot.templateName, at, engine::Quaternion(), &node());
  if (!o) return;  // the unknown template is logged
  objects_.emplace_back(o);
  Statics(context()).Generated.Raise(this, o, spot);
}

// With 10 seconds of notice from 109.8, a time of 112.3 gives 0.25. Before prepareTime the value
// is negative, as there is no lower limit.
float ObjectGenerator::PreparePercent() const {
  if (records_.empty() || !info || info->prepareSecondsBeforeGen <= 0) return 0;
  const GenRecord& r = records_[static_cast<size_t>(currRecordId_)];
  return std::min(static_cast<float>((context().time().time - r.prepareTime) / info->prepareSecondsBeforeGen), 1.0f);
}

bool ObjectGenerator::IsPreparing() const {
  if (records_.empty()) return false;
  return context().time().time < records_[static_cast<size_t>(currRecordId_)].genTime;
}

void ObjectGenerator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadInfoRef(f, scope, "info", info);
  scope.ReadComponentRef(f, "roomView", roomView);
  auto it = f.find("genPositions");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("genPositions", "expected an array");
    return;
  }
  // Sized once: each entry is filled in place when the tree's references resolve.
  genPositions.assign(it->size(), {});
  for (size_t i = 0; i < it->size(); ++i) scope.ReadComponentRefAt(*it, "genPositions", i, genPositions[i]);
}

// ---- GeneratePosition ----

bool GeneratePosition::FillPercentAcitive() const { return fillActive_; }

// Update has work to do while the bar is shown and is set idle otherwise. The event is raised on a
// call with an unchanged value too, and also when there is no image.
void GeneratePosition::SetFillPercentAcitive(bool value) {
  fillActive_ = value;
  SetUpdateIdle(!value);
  engine::Image* img = fillPercentImage.get();
  if (engine::Node* holder = img ? img->node().parent() : nullptr) holder->SetActive(value);
  FillPercentActived.Raise(value);
}

float GeneratePosition::FillPercent() const {
  engine::Image* img = fillPercentImage.get();
  return img ? img->fillAmount() : 0;
}

void GeneratePosition::SetFillPercent(float value) {
  if (engine::Image* img = fillPercentImage.get()) img->SetFillAmount(value);
}

void GeneratePosition::Awake() {
  auto& ev = ObjectGenerator::Statics(context());
  ev.Prepared.Subscribe(this, [this](ObjectGenerator* g, const std::string&, GeneratePosition* at, float) {
    // The events are shared by the generators of the context, so a spot reacts only when it is the
    // one named.
    if (at != this) return;
    Loop(prepareAni);
    generator = engine::Ref<ObjectGenerator>(g);
    SetFillPercentAcitive(true);
    SetFillPercent(g ? 1 - g->PreparePercent() : 1);
  });
  ev.Generated.Subscribe(this, [this](ObjectGenerator*, engine::Node*, GeneratePosition* at) {
    if (at != this) return;
    engine::SkeletonAnimation* a = animation.get();
    if (a && !a->state()) a->InitializeHost(context());
    if (a && a->state() && !generateAni.empty()) {
      a->SetAnimation(0, generateAni, false);
      // Idle is queued with the generate animation's length as its delay, so it follows when the
      // one-shot ends. Without a generateAni the current loop plays on.
      if (!idleAni.empty()) a->AddAnimation(0, idleAni, true, a->AnimationDuration(generateAni));
    }
    SetFillPercentAcitive(false);
  });
  SetFillPercentAcitive(false);
}

void GeneratePosition::Start() { Loop(idleAni); }

void GeneratePosition::Loop(const std::string& name) {
  engine::SkeletonAnimation* a = animation.get();
  if (!a || name.empty()) return;
  if (!a->state()) a->InitializeHost(context());
  if (a->state()) a->SetAnimation(0, name, true);
}

void GeneratePosition::Update() {
  if (!fillActive_) SetUpdateIdle(true);
  ObjectGenerator* g = generator.get();
  // The bar shows what is left: a quarter of the phase gone leaves 0.75. If the generator is gone,
  // the bar keeps its last value.
  if (g && fillActive_) SetFillPercent(1 - g->PreparePercent());
}

void GeneratePosition::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "animation", animation);
  scope.Read(f, "idleAni", idleAni);
  scope.Read(f, "prepareAni", prepareAni);
  scope.Read(f, "generateAni", generateAni);
  scope.ReadComponentRef(f, "fillPercentImage", fillPercentImage);
}

}  // namespace world
