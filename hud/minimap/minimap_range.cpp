#include "hud/minimap/minimap_range.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "engine/render/renderers.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/contracts/match.h"
#include "foundation/helpers/scene_node_extension.h"
#include "hud/camera/camera_manager.h"
#include "match/role/role.h"
#include "match/role/role_config.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "world/generators/object_generator.h"
#include "world/map/map.h"
#include "world/poison/poison_circle.h"

namespace hud {

engine::Vector2 MinimapBinder::RatioOnMap(engine::Vector3 p) const {
  world::Map* map = world::Map::Instance(&context());
  if (!map || map->Rect.width <= 0 || map->Rect.height <= 0) return {};
  return {(p.x - map->Rect.x) / map->Rect.width, (p.z - map->Rect.y) / map->Rect.height};
}

engine::Vector2 MinimapBinder::PositionRatio() const { return RatioOnMap(node().position()); }

engine::Vector2 CameraMinimapBinder::PositionRatio() const {
  CameraManager* cm = cameraManager.get();
  return cm ? RatioOnMap(cm->GroundPos()) : RatioOnMap(node().position());
}

void CameraMinimapBinder::Awake() {
  if (!cameraManager) cameraManager = engine::Ref<CameraManager>(node().GetComponent<CameraManager>());
}

void CameraMinimapBinder::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  MinimapBinder::Load(fields, scope);
  scope.ReadComponentRef(fields, "cameraManager", cameraManager);
}

void MinimapBinder::Start() {
  if (MinimapRangeManager* m = MinimapRangeManager::Instance()) {
    m->Add(this);
    hasAdd = true;
  }
}

void MinimapBinder::OnDestroy() {
  if (!hasAdd) return;
  if (MinimapRangeManager* m = MinimapRangeManager::Instance()) m->Remove(this);
}

void MinimapBinder::Load(const nlohmann::json& fields, engine::LoadScope& scope) { scope.Read(fields, "template", templateName); }

void MinimapRangeItem::Bind(MinimapBinder* binder, MinimapRange* range) {
  if (IsBind) engine::log::Error("Assertion failed: MinimapRangeItem bound twice");
  Binder = binder;
  Range = range;
  UpdatePosition();
  node().SetLocalScale(range ? range->ItemScale : engine::Vector3::one());
  IsBind = true;
}

void MinimapRangeItem::UnBind() {
  if (!IsBind) engine::log::Error("Assertion failed: MinimapRangeItem unbound while not bound");
  IsBind = false;
}

void MinimapRangeItem::ForgetPlacing() {
  placed_ = putOff_ = false;
}

void MinimapRangeItem::UpdatePosition() { Place(false, nullptr); }

MinimapBinder* MinimapRangeItem::RefreshPosition(BinderRatio* ratio, bool putOff) { return Place(true, ratio, putOff); }

MinimapBinder* MinimapRangeItem::Place(bool sharedRect, BinderRatio* ratio, bool putOff) {
  MinimapBinder* binder = Binder.get();
  MinimapRange* range = Range.get();
  engine::RectTransform* bind = range ? range->bindRT.get() : nullptr;
  if (!binder || !bind) return binder;
  const engine::Rect in = sharedRect ? range->RectInFrame(*bind, context().time().frameCount) : bind->rect();
  // Both by the width: the map image is square.
  const engine::Vector2 at = (ratio ? ratio->Of(*binder) : binder->PositionRatio()) * in.width;
  const bool underMap = node().parent() == &bind->node();
  // Under a closed map nothing shows or lays the icon out until the map opens, whose range then
  // makes the last of these placings (OnEnable): only that one leaves a trace, since each placing
  // sets the anchored point and the place the point and the rectangle give. The skips are the
  // ones below, against what the put-off placings would have left. (Only refreshes move icons
  // there; a disabled range gets no OnEnable, so its icons are placed as ever.)
  if (putOff && !bind->node().activeInHierarchy() && &bind->node() == &range->node() && underMap && range->enabled()) {
    if (putOff_) {
      if (in == putOffIn_ && at.x == putOffAt_.x && at.y == putOffAt_.y) return binder;
    } else if (placed_ && in == placedIn_ && at.x == placedAt_.x && at.y == placedAt_.y) {
      const engine::Vector3 local = node().localPosition();
      if (local.x == placedLocal_.x && local.y == placedLocal_.y) return binder;
    }
    putOff_ = true;
    putOffAt_ = at;
    putOffIn_ = in;
    return binder;
  }
  // Any other placing comes after the put-off one.
  if (putOff_) PlacePutOff();
  // Most icons stand still between refreshes: placing one again at the same point in the same
  // map rectangle, with its node where the last placing left it, would move nothing.
  const engine::Vector3 local = node().localPosition();
  // Exact compares: the vectors' own == allows a small distance.
  if (placed_ && underMap && in == placedIn_ && at.x == placedAt_.x && at.y == placedAt_.y && local.x == placedLocal_.x &&
      local.y == placedLocal_.y)
    return binder;
  engine::RectTransform* rt = rt_.get();
  if (!rt) {
    rt = node().GetComponent<engine::RectTransform>();
    if (!rt) return binder;
    rt_ = engine::Ref<engine::RectTransform>(rt);
  }
  // Under the map image the parent's rectangle is the one just worked out.
  if (underMap)
    rt->SetAnchoredPositionIn(at, in);
  else
    rt->SetAnchoredPosition(at);
  placed_ = true;
  placedAt_ = at;
  placedIn_ = in;
  placedLocal_ = node().localPosition();
  return binder;
}

void MinimapRangeItem::PlacePutOff() {
  if (!putOff_) return;
  putOff_ = false;
  engine::RectTransform* rt = rt_.get();
  if (!rt) {
    rt = node().GetComponent<engine::RectTransform>();
    if (!rt) return;
    rt_ = engine::Ref<engine::RectTransform>(rt);
  }
  rt->SetAnchoredPositionIn(putOffAt_, putOffIn_);
  placed_ = true;
  placedAt_ = putOffAt_;
  placedIn_ = putOffIn_;
  placedLocal_ = node().localPosition();
}

engine::RectTransform* MinimapRangeItem::OwnRect() {
  // The one a placing found, while it is not going: GetComponent would find it first still.
  engine::RectTransform* rt = rt_.get();
  return rt && !rt->destroyRequested() ? rt : node().GetComponent<engine::RectTransform>();
}

void MinimapRangeItem::SizeInFrame(engine::RectTransform& rt, engine::Vector2 size) {
  MinimapRange* range = Range.get();
  engine::RectTransform* bind = range ? range->bindRT.get() : nullptr;
  engine::RectTransform* parent = bind ? rt.parentRectTransform() : nullptr;
  // What parentRect() gives: the parent's rectangle in its own parent's.
  if (parent && parent == bind)
    rt.SetSizeDeltaIn(size, range->RectInFrame(*bind, context().time().frameCount));
  else if (parent && parent->parentRectTransform() == bind)
    rt.SetSizeDeltaIn(size, parent->RectIn(range->RectInFrame(*bind, context().time().frameCount)));
  else
    rt.SetSizeDelta(size);
}

float MinimapRangeItem::RangeUnitsPerMapUnit() const {
  MinimapRange* range = Range.get();
  world::Map* map = world::Map::Instance(&context());
  if (!range || !range->bindRT || !map || map->Rect.width <= 0) return 0;
  return range->bindRT->sizeDelta().x / map->Rect.width;
}

void RoleMinimapRangeItem::Reset() {
  ForgetPlacing();
  engine::Image* image = icon.get();
  if (!image || !made_.kept) return;
  image->SetEnabled(made_.enabled);
  image->sprite = made_.sprite;
  image->node().SetLocalScale(made_.scale);
}

void RoleMinimapRangeItem::Bind(MinimapBinder* binder, MinimapRange* range) {
  if (engine::Image* image = icon.get(); image && !made_.kept)
    made_ = {true, image->enabled(), image->sprite, image->node().localScale()};
  MinimapRangeItem::Bind(binder, range);
  role = binder ? dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(&binder->node())) : nullptr;
  UpdateSprite();
  // Who is self, ally or enemy follows the local role.
  RoleMinimapRangeItem* self = this;
  selfMaked_ = context().Service<foundation::RoleManagerEvents>().SelfMaked.Subscribe(self, [self](foundation::IRole*, bool) { self->UpdateSprite(); });
  // Roles come in together, so their icons' refreshes would all fall in one frame: each icon's
  // first comes up to one interval early by its place in the range, and then at the same rate.
  const size_t slot = range ? range->items.size() : 0;
  // (Half a phase off the frame times, so rounding never merges two phases.)
  const float phase = (static_cast<float>(slot % kRefreshPhases) + 0.5f) / kRefreshPhases;
  const float first = updateInterval * (1.0f - phase);
  RefreshEvery(first, updateInterval);
}

void MinimapRangeItem::RefreshEvery(float first, float interval) {
  MinimapRangeItem* self = this;
  MinimapBinder* binder = Binder.get();
  // This icon's context's, whichever context is current.
  MinimapRangeManager* manager = engine::InstanceOf<MinimapRangeManager>(&context());
  if (!binder || !manager || manager->destroyRequested()) {
    InvokeRepeating("Refresh", first, interval, [self] {
      RefreshPass pass;
      self->TimedRefresh(pass);
    });
    return;
  }
  const double now = context().time().time;
  std::shared_ptr<IconRefresh>& shared = binder->iconRefresh;
  if (shared && shared->live && shared->owner.get() == manager && engine::SameBits(shared->boundAt, now) && engine::SameBits(shared->first, first) &&
      engine::SameBits(shared->interval, interval)) {
    shared->icons.emplace_back(this);
    refresh_ = shared;
    return;
  }
  // On the manager: a timer of the first icon's would stop with that icon while the others live.
  auto refresh = std::make_shared<IconRefresh>();
  refresh->boundAt = now;
  refresh->first = first;
  refresh->interval = interval;
  refresh->owner = engine::Ref<MinimapRangeManager>(manager);
  refresh->name = "IconRefresh" + std::to_string(++manager->refreshes_);
  refresh->icons.emplace_back(this);
  manager->InvokeRepeating(refresh->name, first, interval, [refresh] { refresh->Run(); });
  shared = refresh;
  refresh_ = std::move(refresh);
}

void IconRefresh::Run() {
  // Each icon as its own timer would: gone for good once destroyed or unbound. The icons refresh
  // one after the other touching only themselves, so what they read of their binder and camera
  // stands as it stood for the first.
  MinimapRangeItem::RefreshPass pass;
  size_t kept = 0;
  for (size_t i = 0; i < icons.size(); ++i) {
    MinimapRangeItem* icon = icons[i].get();
    if (!icon || icon->destroyRequested() || !icon->IsBind) continue;
    if (kept != i) icons[kept] = icons[i];
    ++kept;
    icon->TimedRefresh(pass);
  }
  icons.resize(kept);
  if (kept > 0) return;
  live = false;
  if (MinimapRangeManager* m = owner.get()) m->CancelInvoke(name);
}

void MinimapRangeItem::LeaveRefresh() {
  std::shared_ptr<IconRefresh> refresh = std::move(refresh_);
  if (!refresh) return;
  std::erase_if(refresh->icons, [this](const engine::Ref<MinimapRangeItem>& ref) {
    MinimapRangeItem* icon = ref.get();
    return !icon || icon == this || icon->destroyRequested() || !icon->IsBind;
  });
  if (!refresh->icons.empty() || !refresh->live) return;
  refresh->live = false;
  if (MinimapRangeManager* manager = refresh->owner.get()) manager->CancelInvoke(refresh->name);
}

void RoleMinimapRangeItem::UnBind() {
  MinimapRangeItem::UnBind();
  selfMaked_.Disconnect();
  CancelInvoke("Refresh");
  LeaveRefresh();
}

void RoleMinimapRangeItem::UpdateSprite() {
  match::Role* r = role.get();
  engine::Image* image = icon.get();
  if (!r || !image || !r->config()) return;
  image->sprite = r->config()->GetMinimapSprite(r);
  const float s = r->config()->GetMinimapSpriteScale(r);
  image->node().SetLocalScale({s, s, s});
}

bool RoleMinimapRangeItem::IsMinimapTagVisible() const {
  match::Role* r = role.get();
  // The context's roster holds its slot until it is going: while the one found last is not, it is
  // the one the slot holds.
  match::TeamManager* teams = teams_.get();
  if (!teams || teams->destroyRequested()) {
    teams = match::TeamManager::Instance(&context());
    teams_ = engine::Ref<match::TeamManager>(teams);
  }
  match::Team* local = teams ? teams->Self() : nullptr;
  if (!local) {
    match::Role* self = match::RoleManager::Of(context()).Self();
    return r && match::RoleExtersion::CanSee(self, r->entity());
  }
  // A gone role, or the whole local team out: the map is revealed.
  return !r || local->IsDeadOrCanSee(r->entity());
}

void RoleMinimapRangeItem::Refresh(BinderRatio* ratio) {
  // From its timer: a placing under a closed map may wait for the map to open.
  MinimapBinder* binder = RefreshPosition(ratio, true);
  engine::Image* image = icon.get();
  if (!image) return;
  const int64_t frame = context().time().frameCount;
  bool visible = false;
  if (!binder || !binder->SharedSightAnswer(frame, visible)) {
    visible = IsMinimapTagVisible();
    if (binder) binder->ShareSightAnswer(frame, visible);
  }
  image->SetEnabled(visible);
}

void RoleMinimapRangeItem::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "icon", icon);
  scope.Read(fields, "updateInterval", updateInterval);
}

void CameraMinimapRangeItem::Bind(MinimapBinder* binder, MinimapRange* range) {
  MinimapRangeItem::Bind(binder, range);
  // The view's frame keeps its own size whatever the range scales icons by.
  node().SetLocalScale(engine::Vector3::one());
  cm = engine::Ref<CameraManager>(binder ? binder->node().GetComponent<CameraManager>() : nullptr);
  RefreshEvery(0, updateInterval);
}

void CameraMinimapRangeItem::UnBind() {
  MinimapRangeItem::UnBind();
  CancelInvoke("Refresh");
  LeaveRefresh();
}

void CameraMinimapRangeItem::Refresh(bool timed, RefreshPass* pass) {
  CameraManager* camera = cm.get();
  engine::RectTransform* rt = OwnRect();
  if (const float k = RangeUnitsPerMapUnit(); camera && rt && k > 0) {
    float width;
    if (pass && pass->camera == camera) {
      width = pass->cameraWidth;
    } else {
      width = camera->Width();
      if (pass) {
        pass->camera = camera;
        pass->cameraWidth = width;
      }
    }
    // Only the view's width is used: the frame is square.
    const float side = k * width + 6;
    if (timed)
      SizeInFrame(*rt, {side, side});
    else
      rt->SetSizeDelta({side, side});
  }
  if (timed)
    RefreshPosition(pass ? &pass->ratio : nullptr);
  else
    UpdatePosition();
}

void CameraMinimapRangeItem::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.Read(fields, "updateInterval", updateInterval);
}

void PoisonCircleMinimapRangeItem::Bind(MinimapBinder* binder, MinimapRange* range) {
  MinimapRangeItem::Bind(binder, range);
  logicCircle = engine::Ref<world::DrawCircle>(binder ? binder->node().GetComponent<world::DrawCircle>() : nullptr);
  if (engine::Image* image = circleImage.get())
    if (auto* line = binder ? binder->node().GetComponent<engine::LineRenderer>() : nullptr) image->color = line->startColor;
  node().SetLocalScale(engine::Vector3::one());
  // The zone lies under the icons of what stands in it.
  node().SetAsFirstSibling();
  RefreshEvery(0, updateInterval);
}

void PoisonCircleMinimapRangeItem::UnBind() {
  MinimapRangeItem::UnBind();
  CancelInvoke("Refresh");
  LeaveRefresh();
}

void PoisonCircleMinimapRangeItem::Refresh(bool timed, BinderRatio* ratio) {
  world::DrawCircle* circle = logicCircle.get();
  const bool on = circle && circle->isActiveAndEnabled();
  if (engine::Image* image = circleImage.get()) image->SetEnabled(on);
  if (!on) return;
  if (timed)
    RefreshPosition(ratio);
  else
    UpdatePosition();
  if (engine::RectTransform* rt = circleRT.get())
    if (const float k = RangeUnitsPerMapUnit(); k > 0) {
      const float side = 2 * circle->Radius() * k;
      if (timed)
        SizeInFrame(*rt, {side, side});
      else
        rt->SetSizeDelta({side, side});
    }
}

void PoisonCircleMinimapRangeItem::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.Read(fields, "updateInterval", updateInterval);
  scope.ReadComponentRef(fields, "circleImage", circleImage);
  scope.ReadComponentRef(fields, "circleRT", circleRT);
}

void GeneratePositionMinimapRangeItem::Bind(MinimapBinder* binder, MinimapRange* range) {
  MinimapRangeItem::Bind(binder, range);
  auto* spot = binder ? binder->node().GetComponent<world::GeneratePosition>() : nullptr;
  if (!spot) return;
  Follow(spot->FillPercentActived);
  if (engine::Node* n = animationObject.get()) n->SetActive(spot->FillPercentAcitive());
}

void GeneratePositionMinimapRangeItem::Follow(engine::Event<bool>& fillPercentActived) {
  GeneratePositionMinimapRangeItem* self = this;
  fillActived_ = fillPercentActived.Subscribe(self, [self](bool isActive) {
    if (engine::Node* n = self->animationObject.get()) n->SetActive(isActive);
  });
}

void GeneratePositionMinimapRangeItem::UnBind() {
  MinimapRangeItem::UnBind();
  fillActived_.Disconnect();
}

void GeneratePositionMinimapRangeItem::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadNodeRef(fields, "animationObject", animationObject);
}

void MinimapRange::Add(MinimapBinder* binder) {
  engine::RectTransform* rt = bindRT.get();
  if (!binder || !rt) return;
  for (size_t i = 0; i < spare_.size(); ++i) {
    RoleMinimapRangeItem* icon = spare_[i].icon.get();
    if (!icon || icon->destroyRequested() || spare_[i].templateName != binder->templateName ||
        icon->node().parent() != &rt->node())
      continue;
    spare_.erase(spare_.begin() + static_cast<long>(i));
    // As Instantiate would leave it: last under the map image, at the image's pose, then woken.
    engine::Node& n = icon->node();
    n.SetAsLastSibling();
    n.SetPosition(rt->node().position());
    n.SetRotation(rt->node().rotation());
    icon->Reset();
    n.SetActive(true);
    icon->Bind(binder, this);
    items.emplace_back(icon);
    return;
  }
  engine::Node* n = context().Instantiate(binder->templateName, rt->node().position(), rt->node().rotation(), &rt->node());
  if (!n) return;  // the unknown template is logged
  MinimapRangeItem* item = n->GetComponent<MinimapRangeItem>();
  if (!item) {
    engine::log::ErrorF("Minimap icon template {0} has no MinimapRangeItem", binder->templateName);
    context().Destroy(n);
    return;
  }
  item->Bind(binder, this);
  items.emplace_back(item);
}

namespace {
// RectTransform::RectIn for a rectangle whose anchors meet: it is as large as its size delta in any
// parent of a finite size, so the parent's rectangle is not asked for (that asks up the whole chain,
// a miss or two a level, while the map images are of a fixed size). A size delta of 0 takes its sign
// from the parent's rectangle, and one of no finite size is left to RectIn.
bool OwnSizedRect(const engine::RectTransform& rt, engine::Rect& out) {
  const engine::Vector2 mn = rt.anchorMin(), mx = rt.anchorMax(), size = rt.sizeDelta();
  if (mx.x - mn.x != 0 || mx.y - mn.y != 0 || size.x == 0 || size.y == 0 || !std::isfinite(size.x) || !std::isfinite(size.y))
    return false;
  const engine::Vector2 pivot = rt.pivot();
  out = {-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
  return true;
}
}  // namespace

engine::Rect MinimapRange::WorkOutRect(engine::RectTransform& bind, int64_t frame) {
  if (!OwnSizedRect(bind, rect_)) rect_ = bind.rect();
  rectFrame_ = frame;
  rectOf_ = engine::Ref<engine::RectTransform>(&bind);
  return rect_;
}

int MinimapRange::FindItemIndex(const MinimapBinder* binder) const {
  for (size_t i = 0; i < items.size(); ++i)
    if (MinimapRangeItem* it = items[i].get(); it && it->Binder.get() == binder) return static_cast<int>(i);
  return -1;
}

void MinimapRange::Remove(MinimapBinder* binder) {
  const int i = FindItemIndex(binder);
  if (i < 0) {
    engine::log::ErrorF("Can not find MinimapRangeItem for binder {0}", binder ? binder->node().name() : std::string("none"));
    return;
  }
  MinimapRangeItem* item = items[static_cast<size_t>(i)].get();
  item->UnBind();
  auto* role = dynamic_cast<RoleMinimapRangeItem*>(item);
  // Nothing is kept by a range going itself, or for an icon going with it.
  if (role && !destroyRequested() && !role->destroyRequested() && !role->node().destroyRequested() && !binder->templateName.empty()) {
    item->node().SetActive(false);
    spare_.push_back({binder->templateName, engine::Ref<RoleMinimapRangeItem>(role)});
  } else {
    context().Destroy(&item->node());
  }
  items.erase(items.begin() + i);
}

void MinimapRange::Awake() {
  if (engine::RectTransform* rt = bindRT.get()) {
    const engine::Rect r = rt->rect();
    if (std::abs(r.width - r.height) > 1e-3f) engine::log::ErrorF("MinimapRange width {0} != height {1}", r.width, r.height);
  }
  ItemScale = {itemScale, itemScale, itemScale};
}

void MinimapRange::OnEnable() {
  // Called as the map opens, before its icons are active: each placing made now is the one it put
  // off, made where the layout pass still finds it (as under the closed map).
  for (auto& ref : items)
    if (MinimapRangeItem* it = ref.get()) it->PlacePutOff();
}

void MinimapRange::OnDestroy() {
  for (auto& ref : items)
    if (MinimapRangeItem* it = ref.get(); it && it->IsBind) it->UnBind();
}

void MinimapRange::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "bindRT", bindRT);
  scope.Read(fields, "itemScale", itemScale);
}

MinimapRangeManager* MinimapRangeManager::Instance() { return engine::InstanceOf<MinimapRangeManager>(); }

void MinimapRangeManager::Add(MinimapBinder* binder) {
  for (auto& r : ranges)
    if (MinimapRange* range = r.get()) range->Add(binder);
}

void MinimapRangeManager::Remove(MinimapBinder* binder) {
  for (auto& r : ranges)
    if (MinimapRange* range = r.get()) range->Remove(binder);
}

void MinimapRangeManager::Awake() {
  engine::ClaimInstance(this);
  for (auto& r : ranges)
    if (MinimapRange* range = r.get(); range && !range->enabled())
      engine::log::ErrorF("MinimapRange {0} can not be disabled", range->node().name());
}

void MinimapRangeManager::OnDestroy() { engine::ReleaseInstance(this); }

}  // namespace hud
