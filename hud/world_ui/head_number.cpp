/*
 * Shows floating numbers and short notices over a role. The ejector turns health and state events
 * into coloured records, shows one at a time with a minimum gap and queues the rest. Each record
 * goes to a HeadNumber, which glides to an offset and then switches its node off, and an inactive
 * node is what marks it free for the next record.
 */
#include "hud/world_ui/head_number.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_state.h"

namespace hud {

engine::Color HeadNumber::Color() const {
  auto* t = text.get();
  return t ? t->color : engine::Color::white();
}
void HeadNumber::SetColor(engine::Color c) {
  if (auto* t = text.get()) t->color = c;
}
std::string HeadNumber::Text() const {
  auto* t = text.get();
  return t ? t->text : std::string();
}
void HeadNumber::SetText(std::string_view s) {
  if (auto* t = text.get()) t->text.assign(s);
}

// Stands in for a fresh start when a number is shown again. The position must be put back first,
// as the end point is measured from it; clearing the velocity keeps the last glide's speed out of
// this one.
void HeadNumber::Restart() {
  node().SetLocalPosition(startLocal_);
  endPos_ = node().position() + endOffset;
  velocity_ = {};
  age_ = 0;
}

// Remembers the resting place before any glide moves the node, for Restart to return to.
void HeadNumber::Awake() {
  startLocal_ = node().localPosition();
  if (!text) text = engine::Ref<engine::Text>(node().GetComponentInChildren<engine::Text>(true));
}

// A number not marked recycled is destroyed after popupTime, so the ejector has to set the flag
// before Start runs.
void HeadNumber::Start() {
  endPos_ = node().position() + endOffset;
  if (!recycled) context().Destroy(&node(), popupTime);
}

void HeadNumber::Update() {
  const float dt = context().time().deltaTime;
  engine::Node& n = node();
  // The world point worked out as a world refresh would (same bits), without refreshing: the
  // node moves again at once, and a node left dirty is not marked (nor its subtree walked) again.
  const engine::Node* parent = n.parent();
  const engine::Vector3 at = parent ? parent->TransformPoint(n.localPosition()) : n.localPosition();
  // The target is a world point fixed when the glide began, so it does not move along with the
  // parent.
  n.SetPosition(engine::SmoothDampWith(damp_.For(popupTime, dt), at, endPos_, velocity_, dt));
  if (!recycled) return;
  age_ += dt;
  // Going inactive both ends the display and offers the number to SpareNumber.
  if (age_ >= popupTime) node().SetActive(false);
}

void HeadNumber::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "endOffset", endOffset);
  scope.Read(f, "popupTime", popupTime);
  scope.ReadComponentRef(f, "text", text);
}

namespace {
// Drops the fraction toward zero and adds the plus sign that to_string leaves out: 12.7 gives +12,
// -3.9 gives -3.
std::string Signed(float delta) {
  std::string s = std::to_string(static_cast<int>(std::trunc(delta)));
  if (delta > 0) s.insert(s.begin(), '+');
  return s;
}
}  // namespace

// Uses the role from the data, else the nearest one above this node; without either, nothing is
// subscribed and no number appears.
void HeadNumberEjector2::Start() {
  match::Role* r = role.get();
  if (!r) r = node().GetComponentInParent<match::Role>();
  role = engine::Ref<match::Role>(r);
  if (!r) return;
  if (auto* h = r->health()) {
    hp_ = h->HPModified.Subscribe(
        [this](float d) { TryPopup(d > 0 ? hpAddNumberColor : hpSubNumberColor, Signed(d)); });
    bp_ = h->BPModified.Subscribe(
        [this](float d) { TryPopup(d > 0 ? energyAddNumberColor : energySubNumberColor, Signed(d)); });
    ignored_ = h->DamageIgnored.Subscribe([this] { TryPopup(stateTextColor, "免疫伤害"); });
  }
  if (auto* s = r->state())
    stateIgnored_ = s->Ignored.Subscribe([this](match::RoleState::Type t) {
      if (t == match::RoleState::Type::IsSilent) TryPopup(stateTextColor, "免疫沉默");
      else if (t == match::RoleState::Type::IsImprisoned) TryPopup(stateTextColor, "免疫禁锢");
    });
}

// With a popupInterval of 0.2, say, a hit at 1.0 shows at once and one at 1.1 is queued until the
// clock is past 1.2. Queuing also wakes Update, which sleeps while nothing waits.
void HeadNumberEjector2::TryPopup(engine::Color color, std::string text) {
  if (context().time().time - lastPopupTime_ > popupInterval)
    Popup({color, std::move(text)});
  else {
    records_.push_back({color, std::move(text)});
    SetUpdateIdle(false);
  }
}

// Takes at most one record per call, oldest first; Popup then restarts the interval for the next.
void HeadNumberEjector2::Update() {
  if (records_.empty()) SetUpdateIdle(true);  // until a record waits
  if (!records_.empty() && context().time().time - lastPopupTime_ > popupInterval) {
    Record r = std::move(records_.front());
    records_.pop_front();
    Popup(r);
  }
}

// Entries whose number no longer exists are passed over. Null means all are still gliding, and
// Popup makes another.
HeadNumber* HeadNumberEjector2::SpareNumber() {
  for (auto& ref : built_)
    if (HeadNumber* h = ref.get(); h && !h->node().activeSelf()) return h;
  return nullptr;
}

// Reuses a finished number if there is one, else builds from the template, else builds a plain
// text, so the pool grows only to the most numbers shown at once.
void HeadNumberEjector2::Popup(const Record& r) {
  engine::Node* n = nullptr;
  if (HeadNumber* spare = SpareNumber()) {
    // A number that has done its glide shows the new one, on top of the others, as a new one would.
    n = &spare->node();
    n->SetAsLastSibling();
    n->SetActive(true);
    spare->Restart();
  } else if (!numberTemplate.empty()) {
    // Made once from the template, then shown again like the plain ones (no making per hit).
    n = context().Instantiate(numberTemplate, node().position(), {}, &node());
    if (HeadNumber* h = n ? n->GetComponent<HeadNumber>() : nullptr) {
      h->recycled = true;
      // Drops references to numbers that are gone before adding one, so the list does not fill up
      // with dead entries.
      std::erase_if(built_, [](const engine::Ref<HeadNumber>& b) { return !b; });
      built_.emplace_back(h);
    }
  } else {
    n = context().CreateNode("HeadNumber", &node());
    n->AddComponent<engine::RectTransform>().SetSizeDelta({120, 32});
    // The text is added before the HeadNumber, whose Awake looks for it on the node.
    auto& t = n->AddComponent<engine::Text>();
    t.fontSize = 20;
    t.alignment = engine::TextAnchor::MiddleCenter;
    auto& h = n->AddComponent<HeadNumber>();
    h.recycled = true;
    std::erase_if(built_, [](const engine::Ref<HeadNumber>& b) { return !b; });
    built_.emplace_back(&h);
  }
  if (HeadNumber* h = n ? n->GetComponent<HeadNumber>() : nullptr) {
    h->SetColor(r.color);
    h->SetText(r.text);
  }
  // The interval starts here for all three ways, even if the template gave no node.
  lastPopupTime_ = context().time().time;
  ++popped_;
}

void HeadNumberEjector2::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "role", role);
  scope.Read(f, "numberTemplate", numberTemplate);
  scope.Read(f, "popupInterval", popupInterval);
  scope.Read(f, "hpAddNumberColor", hpAddNumberColor);
  scope.Read(f, "hpSubNumberColor", hpSubNumberColor);
  scope.Read(f, "energyAddNumberColor", energyAddNumberColor);
  scope.Read(f, "energySubNumberColor", energySubNumberColor);
  scope.Read(f, "stateTextColor", stateTextColor);
}

}  // namespace hud
