/*
 * Runs a chest from the first role that steps in to the items it scatters. OnTriggerEnter stores
 * the opener, Update adds up progress and calls Open at 1, and an exit, a lost opener or a dead
 * one puts progress back to zero. Open plays the effects and, where the opener is owned, lets Drop
 * turn the names from ChestInfo::Gen into pickables placed in a ring. Draws by rate rely on the
 * totals that OnLoaded computes.
 */
#include "world/objects/chest.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/random.h"
#include "engine/physics/collider.h"
#include "engine/render/particle_effect.h"
#include "engine/render/renderers.h"
#include "foundation/config/id_registry.h"
#include "foundation/audio/sound_player.h"
#include "foundation/audio/voice_info.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/voice_speaker.h"
#include "world/items/pickable_object_info.h"
#include "world/map/generator_info.h"
#include "world/map/map_manager.h"
#include "world/objects/info_ref.h"
#include "world/pickables/pickable_object.h"

namespace world {

namespace {
constexpr engine::EnumName<ChestPreciouslevel> kLevels[] = {{"Level1", ChestPreciouslevel::Level1},
                                                             {"Level2", ChestPreciouslevel::Level2}};
// Kept as a service of the context, so each context has its own list. The pointers don't own the
// chests: Start adds them and OnDestroy must take them out.
struct ChestList {
  std::vector<Chest*> items;
};

// The pickable kind registered with that template (kinds are registered before any chest opens).
const PickableObjectInfo* KindOfTemplate(const std::string& tpl, engine::Context& ctx) {
  // The first registered match wins; later kinds with the same template are passed over. Null when
  // none matches.
  const PickableObjectInfo* found = nullptr;
  ctx.Service<foundation::IdRegistry<PickableObjectInfo>>().ForEach([&](const PickableObjectInfo& k) {
    if (!found && k.templateName == tpl) found = &k;
  });
  return found;
}
}  // namespace

// ---- ChestInfo ----

void ChestInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadEnum(f, "preciousLevel", preciousLevel, kLevels);
  r.Read(f, "openTime", openTime);
  r.Read(f, "minGenCount", minGenCount);
  r.Read(f, "maxGenCount", maxGenCount);
  r.Read(f, "dropRadius", dropRadius);
  r.Read(f, "isGenByFixedCount", isGenByFixedCount);
  r.ReadList(f, "genSlots", genSlots, [](const engine::Json& item, foundation::ConfigReader& rr, GenSlot& s) {
    rr.ReadAsset(item, "objects", s.objects);
    rr.Read(item, "rate", s.rate);
    rr.Read(item, "fixedCount", s.fixedCount);
    rr.Read(item, "maxCount", s.maxCount);
  });
  // Update divides the frame time by openTime, so zero gives no finite step and a negative value
  // would never bring progress to 1.
  if (openTime <= 0) r.Error("openTime", "must be above 0");
}

// Totals start from zero so that a repeated call doesn't add to the old ones. Negative values
// count as 0: rates 3, -1 and 2 total 5.
void ChestInfo::OnLoaded() {
  totalRate_ = 0;
  totalFixedCount_ = 0;
  for (const GenSlot& s : genSlots) {
    totalRate_ += std::max(s.rate, 0);
    totalFixedCount_ += std::max(s.fixedCount, 0);
  }
}

std::vector<std::string> ChestInfo::Gen(engine::Random& random) const {
  return isGenByFixedCount ? GenByFixedCount(random) : GenByRate(random);
}

// Takes fixedCount templates from each slot in slot order, so counts 2 and 1 give three names. The
// rates, maxCount and the min and max counts play no part here, and a slot without objects adds
// nothing.
std::vector<std::string> ChestInfo::GenByFixedCount(engine::Random& random) const {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(totalFixedCount_));
  for (const GenSlot& s : genSlots)
    for (int i = 0; i < s.fixedCount; ++i)
      if (s.objects) out.push_back(s.objects->GenOne(random));
  return out;
}

int ChestInfo::RandomSlot(engine::Random& random) const {
  if (totalRate_ <= 0) {
    engine::log::ErrorF("Chest config {0} has no slot with a rate to draw from", assetName());
    return -1;
  }
  // Walks the running sum until it passes r. With rates 3, 0 and 2, r runs from 0 to 4: 0 to 2
  // pick slot 0, while 3 and 4 pick slot 2. A slot of rate 0 never raises the sum, so it can't be
  // picked. The clamp below must match the one in OnLoaded, or the sum and the total would
  // disagree.
  const int r = random.Range(0, totalRate_);
  int sum = 0;
  for (size_t i = 0; i < genSlots.size(); ++i) {
    sum += std::max(genSlots[i].rate, 0);
    if (sum > r) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> ChestInfo::GenByRate(engine::Random& random) const {
  std::vector<std::string> out;
  if (totalRate_ <= 0) {
    // Nothing to draw from: an empty chest rather than a loop.
    engine::log::ErrorF("Chest config {0} has no slot with a rate; the chest is empty", assetName());
    return out;
  }
  // The upper bound is excluded: 3 and 6 give 3, 4 or 5 items.
  const int c = random.Range(minGenCount, maxGenCount);
  std::vector<int> given(genSlots.size(), 0);
  for (int i = 0; i < c; ++i) {
    // Drawing a slot that is already full costs one try, and an item whose tries run out is
    // dropped. The result can therefore be shorter than c: with a single slot of maxCount 1 and c
    // = 3, one item comes out and the other two use up their 8 tries each. The limit keeps full
    // slots from causing an endless loop.
    for (int t = 0; t < kTriesPerItem; ++t) {
      const int k = RandomSlot(random);
      if (k < 0) break;
      const GenSlot& s = genSlots[static_cast<size_t>(k)];
      if (given[static_cast<size_t>(k)] >= s.maxCount) continue;
      if (s.objects) out.push_back(s.objects->GenOne(random));
      // Counted even when the slot has no objects, so such a slot uses up draws and yields
      // nothing.
      ++given[static_cast<size_t>(k)];
      break;
    }
  }
  return out;
}

// ---- Chest ----

std::vector<Chest*>& Chest::AllChests(engine::Context& ctx) { return ctx.Service<ChestList>().items; }

match::Role* Chest::Openner() const { return openner_.get(); }

float Chest::OpenTime() const { return chestInfo ? chestInfo->openTime : 0; }

void Chest::Awake() {
  // The bar's authored width stands for 100 percent; SetOpenPercent scales from it, so it must be
  // read before the first change.
  if (engine::SpriteRenderer* bar = openPercentSpriteRender.get()) initOpenPercentScaleX_ = bar->node().localScale().x;
  if (engine::Node* n = openPercentObj.get()) n->SetActive(false);
}

void Chest::Start() {
  AllChests(context()).push_back(this);
  listed_ = true;
}

void Chest::OnDestroy() {
  // A chest destroyed before its Start was never listed.
  if (!listed_) return;
  auto& all = AllChests(context());
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// The sound is played and stopped on the opener's own player, so openner_ must be set before a
// call with true and cleared only after a call with false.
void Chest::SetIsOpenning(bool value) {
  isOpenning_ = value;
  // Update marks itself idle while nothing is opening; without this wake-up the progress would not
  // advance.
  if (value) SetUpdateIdle(false);
  if (engine::Node* n = openPercentObj.get()) n->SetActive(value);
  match::Role* o = openner_.get();
  auto* sp = o ? o->node().GetComponent<foundation::SoundPlayer>() : nullptr;
  if (!sp) return;
  if (value)
    sp->Play(&startOpenSound, &o->node());
  else
    sp->Stop(&startOpenSound);
}

void Chest::SetOpenPercent(float value) {
  // Capped at 1 so the last frame can't stretch the bar past its full width. With an authored x
  // scale of 2, a value of 0.25 gives 0.5.
  openPercent_ = std::min(value, 1.0f);
  if (engine::SpriteRenderer* bar = openPercentSpriteRender.get()) {
    engine::Vector3 s = bar->node().localScale();
    s.x = initOpenPercentScaleX_ * openPercent_;
    bar->node().SetLocalScale(s);
  }
}

void Chest::OnTriggerEnter(engine::Collider& other) {
  // The first role in holds the chest; others are ignored while it is the opener, and everyone is
  // once the chest has finished.
  if (openner_ || IsOpenFinish) return;
  auto* role = dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(&other.node()));
  if (!role) return;
  openner_ = engine::Ref<match::Role>(role);
  SetIsOpenning(true);
  SetOpenPercent(0);
}

void Chest::OnTriggerExit(engine::Collider& other) {
  match::Role* o = openner_.get();
  // Another node leaving must not interrupt the opener.
  if (!o || &o->node() != &other.node()) return;
  SetOpenPercent(0);
  SetIsOpenning(false);
  openner_ = {};
}

void Chest::Update() {
  if (!isOpenning_) SetUpdateIdle(true);  // until an opening starts
  if (!isOpenning_ || IsOpenFinish || !chestInfo) return;
  // An opener destroyed inside never sends its exit.
  if (!openner_) {
    // Resets the fields directly instead of through SetIsOpenning, as there is no role left whose
    // sound could be stopped.
    SetOpenPercent(0);
    isOpenning_ = false;
    if (engine::Node* n = openPercentObj.get()) n->SetActive(false);
    return;
  }
  // Progress is a fraction of openTime: at 5 seconds, a frame of 0.02 adds 0.004, so opening takes
  // about 250 frames.
  SetOpenPercent(openPercent_ + context().time().deltaTime / chestInfo->openTime);
  if (openPercent_ < 1) return;
  if (Open()) {
    // Set before the destroy call, so Update and OnTriggerEnter do nothing more if they still run
    // on this node.
    IsOpenFinish = true;
    context().Destroy(&node());
  }
}

bool Chest::Open() {
  match::Role* o = openner_.get();
  if (o)
    if (auto* sp = o->node().GetComponent<foundation::SoundPlayer>()) sp->Stop(&startOpenSound);
  // A dead opener gets nothing: progress, bar and opener are reset, and the chest can be opened
  // again from zero by a new entry. The code below dereferences o, so it must stay behind this
  // return.
  if (match::RoleExtersion::IsDead(o)) {
    SetOpenPercent(0);
    isOpenning_ = false;
    if (engine::Node* n = openPercentObj.get()) n->SetActive(false);
    openner_ = {};
    return false;
  }
  if (engine::ParticleEffect* ps = openPS.get()) ps->Play();
  foundation::SceneNodeExtension::DoExplosionByTemplate(explosionTemplate, node().position());
  foundation::PlayerSoundExtersion::PlayFrom(&finishOpenSound, &node(), &o->node());
  if (auto* voice = o->node().GetComponent<match::VoiceSpeaker>()) voice->Play(openVoice);
  // Effects above run for every opener, but items are created only where the opener is owned. The
  // counter needs IsSelf as well, so an owned role that isn't self still drops items without being
  // counted.
  if (match::RoleExtersion::IsMine(o)) {
    if (match::RoleExtersion::IsSelf(o))
      if (foundation::GameStates* gs = foundation::GameStates::Instance(&context())) gs->OpenChestCount += 1;
    Drop(*o);
  }
  return true;
}

// Relies on chestInfo being set, which Update checks before it can reach Open.
void Chest::Drop(match::Role&) {
  MapManager* map = MapManager::Instance(&context());
  if (!map) {
    engine::log::ErrorF("{0}: no map registry to drop the chest's items into", node().name());
    return;
  }
  const std::vector<std::string> drops = chestInfo->Gen(context().random());
  const int n = static_cast<int>(drops.size());
  if (n == 0) return;
  // Whole degrees: 4 items sit at 0, 90, 180 and 270, while 7 get a step of 51 and leave a last
  // gap of 54. The return above keeps n from being zero here.
  const int step = 360 / n;
  const engine::Vector3 origin = node().position();
  for (int i = 0; i < n; ++i) {
    const engine::Vector3 dir = engine::Quaternion::Euler(0, static_cast<float>(i * step), 0) * engine::Vector3::back();
    const engine::Vector3 spot = map->GetDropPositon(origin + dir * chestInfo->dropRadius, avoidMask);
    const PickableObjectInfo* kind = KindOfTemplate(drops[static_cast<size_t>(i)], context());
    // An unknown template loses only its own item; the others keep their angles, because those
    // depend on i alone.
    if (!kind) {
      engine::log::ErrorF("Chest {0}: drop template {1} carries no pickable", node().name(), drops[static_cast<size_t>(i)]);
      continue;
    }
    map->GenPickableObject(*kind, spot, 1);
  }
}

// Answers from the template's data without creating a node. The first Chest component found
// decides, and a missing template, component list or info gives false.
bool Chest::IsBigChestTemplate(engine::Context& ctx, std::string_view templateName) {
  const engine::TemplateCatalogue::Entry* t = ctx.templates().Find(templateName);
  if (!t || !t->tree.is_object()) return false;
  auto comps = t->tree.find("components");
  if (comps == t->tree.end() || !comps->is_array()) return false;
  for (const auto& c : *comps) {
    if (!c.is_object() || c.value("type", "") != "Chest") continue;
    auto info = c.find("chestInfo");
    if (info == c.end() || !info->is_string()) return false;
    const ChestInfo* ci = ctx.Service<foundation::ConfigAssets>().Find<ChestInfo>(info->get<std::string>());
    return ci && ci->IsBig();
  }
  return false;
}

void Chest::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "openPercentObj", openPercentObj);
  scope.ReadComponentRef(f, "openPercentSpriteRender", openPercentSpriteRender);
  scope.ReadComponentRef(f, "openPS", openPS);
  ReadPlayerSound(f, scope, "startOpenSound", startOpenSound);
  ReadPlayerSound(f, scope, "finishOpenSound", finishOpenSound);
  ReadInfoRef(f, scope, "openVoice", openVoice);
  ReadInfoRef(f, scope, "chestInfo", chestInfo);
  scope.Read(f, "explosionTemplate", explosionTemplate);
  scope.Read(f, "avoidMask", avoidMask);
}

}  // namespace world
