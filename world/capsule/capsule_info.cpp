/*
 * Turns capsule data into kinds, and kinds into the capsules and items used in play. Loading a
 * CapsuleInfo settles its region kind and its deploy lattice, which Wrap then uses to snap aimed
 * points. A CapsuleItem creates its capsule from that kind and shares it with its skill, so
 * casting the skill acts on the very capsule the item holds. Predefined layouts are loaded as
 * packed slots and tallied per kind.
 */
#include "world/capsule/capsule_info.h"

#include <nlohmann/json.hpp>

#include "combat/skill/skill.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/config/config_kinds.h"
#include "foundation/config/id_registry.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/helper.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

const SceneObjectInfo* SceneObjectKindOfTemplate(engine::Context& ctx, const std::string& templateName) {
  if (templateName.empty()) return nullptr;
  const SceneObjectInfo* found = nullptr;
  // The first registered kind with this template wins. The scan of the template's own components
  // below runs only when no kind names it.
  ctx.Service<foundation::IdRegistry<SceneObjectInfo>>().ForEach([&](const SceneObjectInfo& k) {
    if (!found && k.templateName == templateName) found = &k;
  });
  if (found) return found;
  const engine::TemplateCatalogue::Entry* e = ctx.templates().Find(templateName);
  if (!e || !e->tree.is_object()) return nullptr;
  auto it = e->tree.find("components");
  if (it == e->tree.end() || !it->is_array()) return nullptr;
  for (const auto& c : *it) {
    auto info = c.find("info");
    if (info == c.end() || !info->is_string()) continue;
    // An "info" that yields no scene-object kind is passed over, and the search goes on with the
    // next component.
    if (const SceneObjectInfo* k = ctx.Service<foundation::ConfigAssets>().Find<SceneObjectInfo>(info->get<std::string>()))
      return k;
  }
  return nullptr;
}

// ---- CapsuleInfo ----

std::shared_ptr<Capsule> CapsuleInfo::Create(foundation::Entity* owner) const {
  return std::make_shared<Capsule>(this, owner);
}

void CapsuleInfo::RefreshOffsets() {
  // The pitch is a divisor below, so without a positive one the offsets keep their values.
  if (alignGridSize <= 0) return;
  // Integer arithmetic: width 4 with pitch 2 gives (2 / 2) % 2 = 1, width 6 gives (4 / 2) % 2 = 0.
  // The offset thus depends on how many pitches the region spans.
  GridOffsetX = ((gridWidth - alignGridSize) / alignGridSize) % alignGridSize;
  GridOffsetY = ((gridHeight - alignGridSize) / alignGridSize) % alignGridSize;
}

engine::Vector3 CapsuleInfo::Wrap(engine::Vector3 pos) const {
  const float d = static_cast<float>(alignGridSize);
  const float ox = static_cast<float>(GridOffsetX), oy = static_cast<float>(GridOffsetY);
  // The offset comes off before rounding and goes back on after, which shifts the whole lattice by
  // it. With offset 1, an x of 4.2 is rounded as 3.2 and the result is moved up by 1. GridOffsetY
  // belongs to the z axis.
  return {foundation::Helper::RoundBest(pos.x - ox, d) + ox, 0, foundation::Helper::RoundBest(pos.z - oy, d) + oy};
}

void CapsuleInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadTemplate(f, "regionTemplate", regionTemplate);
  r.ReadTemplate(f, "areaTemplate", areaTemplate);
  r.Read(f, "gridWidth", gridWidth);
  r.Read(f, "gridHeight", gridHeight);
  r.Read(f, "avoidMapMask", avoidMapMask);
  // Read into a local, so a rejected value never reaches the field.
  int align = alignGridSize;
  if (r.Read(f, "alignGridSize", align)) {
    // A lattice of no pitch would divide by zero in every deploy.
    if (align > 0)
      alignGridSize = align;
    else
      r.Error("alignGridSize", engine::Format("must be above 0, not {0}; kept {1}", align, alignGridSize));
  }
  float interval = pickInterval;
  if (r.Read(f, "pickInterval", interval)) {
    if (interval >= 0)
      pickInterval = interval;
    else
      r.Error("pickInterval", engine::Format("must not be below 0, not {0}", interval));
  }
  r.ReadTemplate(f, "pickAnimationTemplate", pickAnimationTemplate);
  r.Read(f, "openIcon", openIcon);
  r.Read(f, "closeIcon", closeIcon);
  pickSound.Read(f, "pickSound", r);
  r.ReadAsset(f, "regionInfo", regionInfo);
  // A "regionInfo" in the data takes precedence; the template is searched only without one.
  if (!regionInfo) regionInfo = SceneObjectKindOfTemplate(r.context(), regionTemplate);
  if (!regionInfo && !regionTemplate.empty())
    r.Error("regionTemplate", "the template " + regionTemplate + " gives no scene-object kind");
}

// ---- Capsule ----

Capsule::Capsule(const CapsuleInfo* info, foundation::Entity* owner) : info_(info), owner_(owner) {}

foundation::Entity* Capsule::Owner() const { return owner_.get(); }

IUnpackable* Capsule::GetItem(int index) const {
  // Add drops null entries, so a null result here means the index was out of range.
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

void Capsule::Add(std::unique_ptr<IUnpackable> entry) {
  if (entry) items_.push_back(std::move(entry));
}

void Capsule::Remove(const IUnpackable* entry) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == entry) {
      // Erasing destroys the entry, so the caller's pointer dangles afterwards, and the entries
      // behind it move down one index.
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// ---- CapsuleItemInfo / CapsuleItem ----

std::unique_ptr<Item> CapsuleItemInfo::CreateItem(engine::Node& owner) const {
  return std::make_unique<CapsuleItem>(*this, owner);
}

void CapsuleItemInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadItem(f, r);
  r.ReadAsset(f, "capsuleInfo", capsuleInfo);
}

CapsuleItem::CapsuleItem(const CapsuleItemInfo& info, engine::Node& owner) : NormalItem(info, owner), info_(&info) {
  if (info.capsuleInfo) capsule_ = info.capsuleInfo->Create(owner.GetComponent<foundation::Entity>());
  // The skill gets a shared_ptr, the first type that CapsuleBuildActionInfo::CapsuleOf looks for.
  // The capsule must be created before this line, or the skill would carry a null one.
  if (combat::Skill* s = Skill()) s->Userdata = capsule_;
}

// ---- PredefinedCapsuleInfo ----

void PredefinedCapsuleInfo::RefreshCounts() {
  Counts.clear();
  for (const Slot& s : slots) {
    if (!s.sceneObject) continue;
    bool found = false;
    // A linear search keeps the kinds in the order of their first slot, which a map keyed by
    // pointer would not: slots A, B, A give (A, 2), (B, 1).
    for (auto& [kind, n] : Counts)
      if (kind == s.sceneObject) {
        ++n;
        found = true;
        break;
      }
    if (!found) Counts.emplace_back(s.sceneObject, 1);
  }
}

void PredefinedCapsuleInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& rr, Slot& s) {
    int x = 0, y = 0;
    rr.Read(item, "x", x);
    rr.Read(item, "y", y);
    // Checked before packing, because the cast to a byte would wrap: 200 would come back as -56.
    // One bad coordinate resets both.
    if (x < -128 || x > 127 || y < -128 || y > 127) {
      rr.Error("x", engine::Format("slot offset ({0}, {1}) does not fit a signed byte; 0 taken", x, y));
      x = y = 0;
    }
    // Offset (3, -2) packs as low byte 0x03 and high byte 0xFE, so pos is 0xFE03.
    s.SetPos({x, y});
    rr.ReadAsset(item, "sceneObject", s.sceneObject);
  });
}

void RegisterCapsuleKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<CapsuleInfo>("Capsule");
  kinds.Register<CapsuleItemInfo>("CapsuleItem");
  kinds.Register<PredefinedCapsuleInfo>("PredefinedCapsule");
}

}  // namespace world
