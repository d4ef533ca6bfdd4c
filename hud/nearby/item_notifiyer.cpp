/*
 * Turns a teammate's item message into timed indicators on the local player's screen. Bind
 * subscribes to player messages and starts a repeating timer; OnMessage takes the ally's message,
 * filters what the ally sees through NeedNotify and hands the rest to Notify. Notify renews the
 * indicator an item already has, or instantiates one from the template. The timer's UpdateItems
 * takes out ended entries. Both work on items_ and indicators_, which must grow and shrink
 * together because they are matched by index.
 */
#include "hud/nearby/item_notifiyer.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/net/player_message_manager.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/team/team_manager.h"
#include "world/items/item_config.h"
#include "world/items/pickable_object_info.h"
#include "world/pickables/pickable_object.h"

namespace hud {

namespace {
template <class T>
void ReadRef(const nlohmann::json& f, engine::LoadScope& scope, const char* key, engine::Ref<T>& out) {
  if (f.contains(key)) scope.ReadComponentRef(f, key, out);
}

const world::ItemConfig* ConfigOf(engine::Context& ctx) {
  // The config held by the game states takes precedence; the context's own instance is the
  // fallback.
  if (foundation::GameStates* gs = foundation::GameStates::Instance(&ctx)) return &gs->itemConfig();
  return world::ItemConfig::Instance(&ctx);
}

bool Gone(const engine::Ref<world::PickableItem>& item) {
  return !item || foundation::SceneNodeExtension::IsDestroyed(item.get());
}
}  // namespace

// ---- PickableItemIndicator ----

void PickableItemIndicator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRef(f, scope, "qualityImage", qualityImage);
  ReadRef(f, scope, "iconImage", iconImage);
  if (f.contains("indicator")) scope.ReadNodeRef(f, "indicator", indicatorNode);
}

world::PickableItem* PickableItemIndicator::BindItem() const { return bindItem_.get(); }

IScreenEdgeIndicator* PickableItemIndicator::indicator() const {
  engine::Node* n = indicatorNode ? indicatorNode.get() : &node();
  return n->GetComponent<IScreenEdgeIndicator>();
}

// A null item still restarts the time and empties bindItem_, but leaves the arrow and the pictures
// as they were.
void PickableItemIndicator::Bind(world::PickableItem* item, engine::RectTransform* screenRangeRT) {
  if (IScreenEdgeIndicator* edge = indicator(); edge && item) {
    edge->SetScreenRange(screenRangeRT);
    edge->Bind(&item->node());
  }
  const world::ItemInfo* kind = item ? item->Item() : nullptr;
  if (kind) {
    if (engine::Image* i = iconImage.get()) i->sprite = kind->icon;
    const world::ItemConfig* cfg = ConfigOf(context());
    if (engine::Image* q = qualityImage.get(); q && cfg) q->color = cfg->GetQualityColor(kind->quality);
  }
  bindTime_ = context().time().time;
  bindItem_ = engine::Ref<world::PickableItem>(item);
}

// ---- ItemNotifiyer ----

void ItemNotifiyer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRef(f, scope, "screenRangeRT", screenRangeRT);
  scope.Read(f, "indicatorTemplate", indicatorTemplate);
  scope.ReadNonNegative(f, "notifyInterval", notifyInterval);
}

void ItemNotifiyer::Bind(engine::Node* obj) {
  match::PlayerMessageManager* pm = match::PlayerMessageManager::Instance(&context());
  // Without a message manager nothing below is set up: no subscription, no role, no timer.
  if (!pm) return;
  Hold(pm->MessageReceived.Subscribe(this, [this](match::Player* from, match::PlayerMessage msg) { OnMessage(from, msg); }));
  self_ = engine::Ref<match::Role>(obj ? obj->GetComponent<match::Role>() : nullptr);
  InvokeRepeating("UpdateItems", kUpdateDelay, kUpdateInterval, [this] { UpdateItems(); });
}

void ItemNotifiyer::UnBind() {
  DropBound();
  CancelInvoke("UpdateItems");
}

void ItemNotifiyer::OnMessage(match::Player* from, const match::PlayerMessage& msg) {
  if (msg.type != match::PlayerMessage::Type::ThereAreItems || !from) return;
  match::Role* self = self_.get();
  match::Role* ally = self ? match::RoleExtersion::GetAlly(self) : nullptr;
  // Messages from anyone but the ally's current role are dropped. Without a local role ally is
  // null, so nothing gets past here.
  if (!ally || from->role.get() != ally) return;
  // The vector is reused between messages, so it is emptied before refilling; its raw pointers are
  // read in the loop below and not later.
  itemsInSight_.clear();
  match::RoleExtersion::GetItemsInSight(ally, itemsInSight_);
  for (world::PickableItem* item : itemsInSight_)
    if (NeedNotify(self, item)) Notify(item);
}

bool ItemNotifiyer::NeedNotify(const match::Role* role, const world::PickableItem* item) {
  const world::ItemInfo* kind = item ? item->Item() : nullptr;
  if (!role || !kind) return false;
  const match::RoleHealth* health = role->health();
  switch (kind->type) {
    // Full is 1 here: 0.8 asks for a notice, 1.0 does not. A role without a health component needs
    // none of the three recovery kinds.
    case world::ItemType::HpRecoverable: return health && health->HPPercent() < 1;
    case world::ItemType::BPRecoverable: return health && health->BPPercent() < 1;
    case world::ItemType::ShieldRecoverable: return health && health->Shield() < 1;
    default: return match::RoleExtersion::NeedAdd(role, kind);
  }
}

void ItemNotifiyer::Notify(world::PickableItem* item) {
  if (!item) return;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) {
      // A repeated message restarts this indicator's time instead of adding a second one for the
      // same item.
      if (PickableItemIndicator* ind = indicators_[i].get()) ind->Bind(item, screenRangeRT.get());
      return;
    }
  engine::Node* n = indicatorTemplate.empty()
                        ? nullptr
                        : context().Instantiate(indicatorTemplate, node().position(), node().rotation(), &node());
  PickableItemIndicator* ind = n ? n->GetComponent<PickableItemIndicator>() : nullptr;
  // Both lists are appended to only after the component is found, so a bad template leaves them
  // untouched and its stray node is destroyed.
  if (!ind) {
    engine::log::ErrorF("ItemNotifiyer {0}: template {1} gives no PickableItemIndicator", node().name(), indicatorTemplate);
    if (n) context().Destroy(n);
    return;
  }
  ind->Bind(item, screenRangeRT.get());
  items_.emplace_back(item);
  indicators_.emplace_back(ind);
}

void ItemNotifiyer::UpdateItems() {
  const double now = context().time().time;
  // Walking backwards keeps the indexes still to be visited valid after an erase.
  for (size_t i = indicators_.size(); i-- > 0;) {
    PickableItemIndicator* ind = indicators_[i].get();
    // An entry stays while its indicator and item exist and its time has not run out: bound at 20
    // with an interval of 10, it survives a pass at 30 and goes at 30.5.
    if (ind && !Gone(items_[i]) && ind->BindTime() + notifyInterval >= now) continue;
    if (ind) context().Destroy(&ind->node());
    indicators_.erase(indicators_.begin() + static_cast<std::ptrdiff_t>(i));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace hud
