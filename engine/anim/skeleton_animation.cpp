/*
 * Runs skeletal figures: it advances their animation tracks, turns them into bone poses and draws
 * the attachments in the world or on a UI canvas. SkeletonSystem walks the registered hosts once a
 * frame and steps each active one through SkeletonInstance, which falls back to UpdateFull when
 * the short way does not apply. A deferred pose is worked out when drawing or other code reads it.
 * Kept rotations, pins and bone nodes are laid over the animation, so their order within a step
 * matters. Skeleton and state exist only while data is loaded, and the host's shortcuts do nothing
 * without them.
 */
#include "engine/anim/skeleton_animation.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "engine/render/render_system.h"
#include "engine/render/sprite.h"

namespace engine {

// ---- SkeletonInstance ----

bool SkeletonInstance::Initialize(std::shared_ptr<const SkeletonData> data) {
  // The old skeleton and state go first, while data_ still holds the data they were made from.
  Forget();
  if (!data) {
    // Only forgets the figure (as before loading other data).
    data_.reset();
    return false;
  }
  data_ = std::move(data);
  new (skeletonRoom_) Skeleton(data_);
  new (stateRoom_) AnimationState(data_);
  SetFlag(kUnmade, false);
  // Kept rotations are stored by bone index, which means nothing in other data. Pins are stored by
  // name, so they stay and are marked for PushPins to look up again.
  overrides_.clear();
  SetFlag(kPinsChanged, !pins_.empty());
  return true;
}

// Both objects were built in place in the instance's own storage, so their destructors have to be
// called by hand. kUnmade makes a second call, such as the one from the destructor, return at
// once.
void SkeletonInstance::Forget() {
  if (!valid()) return;
  SetFlag(kUnmade, true);
  skeleton_().~Skeleton();
  state_().~AnimationState();
}

void SkeletonInstance::PinAttachment(std::string_view slot, std::string_view att) {
  for (auto& p : pins_)
    if (p.first == slot) {
      // An unchanged pin leaves the flag alone, since a set flag costs the figure the short way
      // for a step.
      if (p.second == att) return;
      p.second.assign(att);
      SetFlag(kPinsChanged, true);
      return;
    }
  pins_.emplace_back(std::string(slot), std::string(att));
  SetFlag(kPinsChanged, true);
}

void SkeletonInstance::UnpinAttachment(std::string_view slot) {
  auto it = std::find_if(pins_.begin(), pins_.end(), [slot](const auto& p) { return p.first == slot; });
  if (it == pins_.end()) return;
  pins_.erase(it);
  SetFlag(kPinsChanged, true);
}

// Turns the pinned names into slot indices of the current data and hands over the whole list, even
// when it is empty, so that an unpinned slot drops out.
void SkeletonInstance::PushPins() {
  SetFlag(kPinsChanged, false);
  std::vector<Skeleton::Pin> pins;
  for (const auto& [slot, att] : pins_) {
    const int i = data_->FindSlot(slot);
    if (i < 0) continue;
    if (!att.empty() && !skeleton_().GetAttachment(i, att))
      log::ErrorF("Skeleton {0}: no attachment {1} for slot {2}", data_->name, att, slot);
    // A pin whose attachment was not found is logged but still handed over.
    pins.push_back({i, att});
  }
  skeleton_().SetPins(std::move(pins));
}

void SkeletonInstance::SetBoneRotation(int bone, float deg) {
  // A pose copies the kept rotations only when its keptCopy differs from this count, so each
  // change to overrides_ made here must raise it, or a coasting figure would go on with the old
  // angle.
  ++overridesCount_;
  for (auto& o : overrides_)
    if (o.first == bone) {
      o.second = deg;
      return;
    }
  overrides_.emplace_back(bone, deg);
}

void SkeletonInstance::ClearBoneRotation(int bone) {
  // Raised even when the bone had no kept rotation; that costs one needless copy at most.
  ++overridesCount_;
  overrides_.erase(std::remove_if(overrides_.begin(), overrides_.end(), [bone](auto& o) { return o.first == bone; }),
                   overrides_.end());
}

void SkeletonInstance::AddBoneNode(SkeletonBoneNode* b) {
  for (auto& r : boneNodes_)
    if (r.get() == b) return;
  boneNodes_.emplace_back(b);
  // While this flag is set the pose is never deferred, because the nodes need the bones worked out
  // in every step.
  SetFlag(kBoneNodes, true);
}

void SkeletonInstance::RemoveBoneNode(SkeletonBoneNode* b) {
  // References that have become null are dropped along with b, so dead nodes do not hold
  // kBoneNodes set.
  boneNodes_.erase(std::remove_if(boneNodes_.begin(), boneNodes_.end(), [b](auto& r) { return !r || r.get() == b; }),
                   boneNodes_.end());
  SetFlag(kBoneNodes, !boneNodes_.empty());
}

void SkeletonInstance::UpdateFull(float dt, bool deferBones, bool coastTried) {
  // Nothing follows or adjusts the bones: they and the slots are worked out when read (drawn, or
  // read by code).
  const bool deferAll = deferBones && !(flags_ & kBoneNodes) && UpdateLocal.empty();
  Skeleton::DeferredPose* coast =
      deferAll && !pinsChanged() && !coastTried ? state_().CoastDeferred(skeleton_(), dt) : nullptr;
  // A coast has already advanced the tracks by dt; updating the state as well would move them
  // twice.
  if (!coast) {
    state_().Update(dt);
    if (pinsChanged()) PushPins();  // they hold from this pose on
  }
  if (deferAll) {
    Skeleton::DeferredPose& p = coast ? *coast : state_().DeferSlotsAndBones(skeleton_());
    // Both left the pose without rotations: it holds this copy of the kept ones then.
    if (!overrides_.empty()) p.rotations.insert(p.rotations.end(), overrides_.begin(), overrides_.end());
    // Marks the copy as current, so the short way in Update does not assign the same rotations
    // again on the next step.
    p.keptCopy = overridesCount_;
    if (!UpdateComplete.empty()) UpdateComplete.Raise(*this);  // most figures have no handler
    return;
  }
  // From here each stage may overwrite the one before: the animation, then kept rotations, then
  // overriding bone nodes, then UpdateLocal handlers. Applying the animation any later would wipe
  // out the adjustments.
  state_().Apply(skeleton_());
  auto& bones = skeleton_().bones();
  for (auto& o : overrides_)
    if (o.first >= 0 && o.first < static_cast<int>(bones.size())) bones[o.first].rotation = o.second;
  for (auto& r : boneNodes_)
    if (SkeletonBoneNode* b = r.get(); b && b->mode == SkeletonBoneNode::Mode::Override) b->ApplyOverride(skeleton_());
  UpdateLocal.Raise(*this);
  // Following nodes read world positions, so this has to come after the last change to local
  // rotations and before Follow.
  skeleton_().UpdateWorldTransform();
  for (auto& r : boneNodes_)
    if (SkeletonBoneNode* b = r.get(); b && b->mode == SkeletonBoneNode::Mode::Follow) b->Follow(skeleton_(), unitScale);
  UpdateComplete.Raise(*this);
}

// ---- SkeletonHost ----

std::shared_ptr<TrackEntry> SkeletonHost::SetAnimation(int track, const std::string& name, bool loop) {
  return state() ? state()->SetAnimation(track, name, loop) : nullptr;
}

std::shared_ptr<TrackEntry> SkeletonHost::AddAnimation(int track, const std::string& name, bool loop, float delay) {
  return state() ? state()->AddAnimation(track, name, loop, delay) : nullptr;
}

bool SkeletonHost::SetSkin(const std::string& name) { return skeleton() && skeleton()->SetSkin(name); }

bool SkeletonHost::SetAttachment(const std::string& slot, const std::string& att) {
  return skeleton() && skeleton()->SetAttachment(slot, att);
}

void SkeletonHost::SetColor(Color c) {
  if (Skeleton* s = skeleton()) s->color = c;
}

Color SkeletonHost::color() const { return skeleton() ? skeleton()->color : Color::white(); }

void SkeletonHost::SetAlpha(float a) {
  if (Skeleton* s = skeleton()) s->color.a = a;
}

void SkeletonHost::SetFlipX(bool on) {
  if (Skeleton* s = skeleton()) s->flipX = on;
}

bool SkeletonHost::flipX() const { return skeleton() && skeleton()->flipX; }

void SkeletonHost::SetBoneRotation(const std::string& bone, float deg) {
  if (!skeleton()) return;
  int i = skeleton()->data().FindBone(bone);
  if (i < 0) {
    log::ErrorF("Skeleton {0} has no bone {1}", skeleton()->data().name, bone);
    return;
  }
  // Kept by the instance for later poses, and also written to the bone right away so that code
  // reading the skeleton before the next step sees the new angle.
  instance_.SetBoneRotation(i, deg);
  skeleton()->bones()[i].rotation = deg;
  skeleton()->UpdateWorldTransform();
}

void SkeletonHost::ClearBoneRotation(const std::string& bone) {
  if (!skeleton()) return;
  // The bone itself is not touched, so it keeps its angle until the next pose. An unknown name
  // gives a negative index, which matches none of the rotations kept through SetBoneRotation
  // above.
  instance_.ClearBoneRotation(skeleton()->data().FindBone(bone));
}

// Gives 0 both without data and for an unknown name.
float SkeletonHost::AnimationDuration(const std::string& name) const {
  const AnimationData* a = instance_.valid() ? instance_.state()->FindAnimation(name) : nullptr;
  return a ? a->duration : 0.0f;
}

bool SkeletonHost::InitializeHost(Context& ctx) {
  // A figure already made is left as it is: skin and starting animation are not applied again.
  if (instance_.valid()) return true;
  if (skeletonDataName.empty()) return false;
  auto data = ctx.Service<SkeletonDataLibrary>().Find(skeletonDataName);
  if (!data || !instance_.Initialize(data)) return false;
  if (!initialSkinName.empty()) skeleton()->SetSkin(initialSkinName);
  if (!startingAnimation.empty()) state()->SetAnimation(0, startingAnimation, startingLoop);
  // Poses the figure at once, so it can be drawn or followed before its first step.
  state()->Apply(*skeleton());
  skeleton()->UpdateWorldTransform();
  return true;
}

bool SkeletonHost::SetSkeletonData(Context& ctx, const std::string& name) {
  skeletonDataName = name;
  auto data = ctx.Service<SkeletonDataLibrary>().Find(skeletonDataName);
  // The new name stays stored, but the figure goes on with its old data.
  if (!data) return false;
  // Unmakes the figure first, since InitializeHost returns early for a valid one.
  instance_.Initialize(nullptr);
  return InitializeHost(ctx);
}

void SkeletonHost::ReadHostFields(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "skeletonData", skeletonDataName);
  scope.Read(f, "initialSkin", initialSkinName);
  scope.Read(f, "animation", startingAnimation);
  scope.Read(f, "loop", startingLoop);
  scope.Read(f, "timeScale", timeScale);
}

// ---- SkeletonSystem ----

namespace {
constexpr size_t kAhead = 2;  // the figures lie all over the heap: overlap their misses
}  // namespace

SkeletonSystem::SkeletonSystem(Context& ctx) : ctx_(ctx) { Provide<ActivationWatch>(ctx, this); }

SkeletonSystem::~SkeletonSystem() { Unprovide<ActivationWatch>(ctx_, this); }

void SkeletonSystem::Add(SkeletonHost* h) {
  // The index counts only if the entry there points back to this host, so adding a figure twice
  // does nothing.
  if (h->hostedIndex_ < hosts_.size() && hosts_[h->hostedIndex_].host == h) return;
  h->hostedIndex_ = hosts_.size();
  hosts_.push_back({h, h->hostNode().activeInHierarchy()});
  dueStale_ = true;
}

void SkeletonSystem::Remove(SkeletonHost* h) {
  const size_t i = h->hostedIndex_;
  if (i >= hosts_.size() || hosts_[i].host != h) return;
  h->hostedIndex_ = SIZE_MAX;
  dueStale_ = true;
  // During a walk the entry is only blanked, because erasing it would shift the indices that the
  // walk and due_ rely on. OnPostUpdate erases it afterwards.
  if (stepping_) {
    hosts_[i] = {nullptr, false};
    dirty_ = true;
  } else {
    hosts_.erase(hosts_.begin() + static_cast<std::ptrdiff_t>(i));
    Reindex(i);
  }
}

void SkeletonSystem::Reindex(size_t from) {
  for (size_t i = from; i < hosts_.size(); ++i)
    if (SkeletonHost* h = hosts_[i].host) h->hostedIndex_ = i;
}

void SkeletonSystem::ActivationChanged(Node& n) {
  // Most nodes hold no figure: one test. A figure on it is told the node's activity as it is now
  // (a callback may have changed it again since the change being told).
  constexpr uint32_t kFigureMarks = SkeletonAnimation::kNodeMark | Graphic::kNodeMark;
  if (!(n.kindMarks() & kFigureMarks)) return;
  // The flag in hosts_ is corrected in place, so a walk under way that switches to StepFrom
  // already sees it; due_ is only marked stale. Figures not registered with the system are passed
  // over.
  for (const auto& c : n.components()) {
    const uint32_t mark = c->cachedKindMark();
    if (!(mark & kFigureMarks)) continue;
    // The world figure's mark is its own, the graphic's every graphic's.
    SkeletonHost* h = mark & SkeletonAnimation::kNodeMark ? static_cast<SkeletonAnimation*>(c.get())
                                                           : static_cast<SkeletonHost*>(CachedCast<SkeletonGraphic>(c.get()));
    if (h && h->hostedIndex_ < hosts_.size() && hosts_[h->hostedIndex_].host == h)
      if (bool& active = hosts_[h->hostedIndex_].active; active != n.activeInHierarchy()) {
        active = !active;
        dueStale_ = true;
      }
  }
}

// With entries 0, 2 and 3 active, due_ ends up as 0, 2, 3, 3, 3: three to step and kAhead = 2
// copies as padding.
void SkeletonSystem::GatherDue() {
  due_.clear();
  for (size_t i = 0; i < hosts_.size(); ++i)
    if (hosts_[i].active) due_.push_back({hosts_[i].host, i});
  // Room past the last for the walk's fetching ahead, which then tests no bound: the last figure
  // again, whose line it holds by then (never stepped from here).
  if (!due_.empty()) {
    const Due last = due_.back();
    due_.insert(due_.end(), kAhead, last);
  }
  dueStale_ = false;
}

void SkeletonSystem::StepFrom(size_t from, float dt, bool defer) {
  // The size is read on every pass, so a figure added by a step is reached in the same walk.
  for (size_t i = from; i < hosts_.size(); ++i) {
    if (i + kAhead < hosts_.size())
      if (const SkeletonHost* h = hosts_[i + kAhead].host) h->FetchAhead();
    if (const Hosted x = hosts_[i]; x.active) x.host->Step(dt, defer);
  }
}

// The list must not be empty, as its size less kAhead would wrap around. Pointers in due_ are good
// only while dueStale_ is false, which is why the flag is tested after every step that may have
// run outside code.
template <bool kDefer>
void SkeletonSystem::StepDue(float dt) {
  // Nothing a step calls gathers the list again: it holds still while the walk goes by it.
  const Due* d = due_.data();
  for (const Due* const end = d + (due_.size() - kAhead); d != end; ++d) {
    d[kAhead].host->FetchAhead();
    // A step that ran no code but the figure's own changed nothing of what is due.
    if (d->host->Step(dt, kDefer)) continue;
    // The step changed what is due (a figure turned on or off, made or gone): the rest of the
    // walk goes by the flags as they stand now.
    if (dueStale_) {
      // Entries are not erased while stepping, so the stored index still marks this figure's place
      // in hosts_.
      StepFrom(d->index + 1, dt, kDefer);
      return;
    }
  }
}

void SkeletonSystem::OnPostUpdate() {
  float dt = ctx_.time().deltaTime;
  // A client that draws every frame poses at once; else a pose waits for its first reader.
  const RenderSystem* rs = ctx_.FindService<RenderSystem>();
  const bool defer = !(rs && rs->autoBuild());
  if (dueStale_) GatherDue();
  stepping_ = true;
  if (!due_.empty()) defer ? StepDue<true>(dt) : StepDue<false>(dt);
  stepping_ = false;
  // Removing a figure also set dueStale_, so the list is gathered again with the new indices
  // before the next walk.
  if (dirty_) {
    hosts_.erase(std::remove_if(hosts_.begin(), hosts_.end(), [](const Hosted& x) { return !x.host; }), hosts_.end());
    Reindex(0);
    dirty_ = false;
  }
}

// ---- drawing ----

namespace {
// Calls out(points in skeleton space, colour, sprite) for each visible attachment.
template <class F>
void ForEachAttachment(Skeleton& sk, Color tint, F&& out) {
  auto& bones = sk.bones();
  // Reused for every slot: the span given to out is good only during that call.
  Vector2 pts[AttachmentData::kCirclePoints];
  for (Slot& s : sk.slots()) {
    const AttachmentData* a = s.attachment;
    if (!a) continue;
    // The four colours multiply per channel: a skeleton alpha of 0.5 and a slot alpha of 0.5, with
    // the others at 1, give 0.25.
    Color c{sk.color.r * s.color.r * a->color.r * tint.r, sk.color.g * s.color.g * a->color.g * tint.g,
            sk.color.b * s.color.b * a->color.b * tint.b, sk.color.a * s.color.a * a->color.a * tint.a};
    if (c.a <= 0) continue;
    const Bone& b = bones[s.bone];
    const size_t n = static_cast<size_t>(a->outlineCount);
    for (size_t i = 0; i < n; ++i) pts[i] = b.LocalToWorld(a->outline[i]);
    // The slot's index comes from its place in the array; TextureOf uses it as the key of its
    // cache.
    out(static_cast<size_t>(&s - sk.slots().data()), *a, std::span<const Vector2>(pts, n), c);
  }
}

}  // namespace

std::string_view SkeletonHost::TextureOf(const SpriteLibrary& lib, size_t slot, const AttachmentData& a) {
  // Attachments are recognised by address, which only works while their data is alive, so the
  // cache holds that data and starts over when the data, the library or its version changes.
  if (&lib != texturesLib_ || lib.version() != texturesVersion_ || texturesData_ != instance_.sharedData()) {
    textures_.clear();
    texturesData_ = instance_.sharedData();
    texturesLib_ = &lib;
    texturesVersion_ = lib.version();
  }
  if (slot >= textures_.size()) textures_.resize(slot + 1);
  SlotTexture& t = textures_[slot];
  if (t.attachment != &a) {
    t.attachment = &a;
    const SpriteInfo* info =
        a.sprite.empty() || a.type != AttachmentData::Type::Region ? nullptr : lib.Find(a.sprite);
    // The view points into the attachment's own string, kept alive by texturesData_. An empty
    // result is remembered too, so a missing picture is not looked up on every draw.
    t.texture = info && info->hasPicture() ? std::string_view(a.sprite) : std::string_view();
  }
  return t.texture;
}

// ---- SkeletonAnimation ----

void SkeletonAnimation::Awake() {
  // The result is not needed: a figure without data is registered all the same, its steps do
  // nothing, and it starts moving once SetSkeletonData succeeds.
  InitializeHost(context());
  instance_.unitScale = 1;
  context().Service<SkeletonSystem>().Add(this);
}

void SkeletonAnimation::OnDestroy() {
  if (auto* s = context().FindService<SkeletonSystem>()) s->Remove(this);
}

BoundingSphere SkeletonAnimation::WorldBounds() const {
  Vector3 s = node().lossyScale();
  // The largest axis scale, signs ignored, keeps the sphere big enough: a scale of (2, -3, 1) and
  // a radius of 1.5 give 4.5.
  float k = std::fmax(std::fabs(s.x), std::fmax(std::fabs(s.y), std::fabs(s.z)));
  float r = instance_.data() ? instance_.data()->boundsRadius : 1.0f;
  return {node().position(), r * k};
}

void SkeletonAnimation::Draw(RenderContext& rc) {
  Skeleton* sk = skeleton();
  if (!sk) return;
  Matrix4x4 m = LocalToWorld();
  const SpriteLibrary& lib = context().Service<SpriteLibrary>();
  // White leaves the attachment's own colour unchanged here; the renderer's tint is applied inside
  // the callback.
  ForEachAttachment(*sk, Color::white(), [&](size_t slot, const AttachmentData& a, std::span<const Vector2> pts, Color own) {
    Color c = Tint(own);
    Vector2 screen[20];
    for (size_t i = 0; i < pts.size(); ++i) screen[i] = rc.view.ToScreen(m.MultiplyPoint3x4({pts[i].x, pts[i].y, 0}));
    // Only four-point outlines can carry a texture; other shapes are filled with the flat colour.
    if (pts.size() == 4) {
      rc.list->AddQuad(screen, c, TextureOf(lib, slot, a));
    } else {
      rc.list->AddConvex(std::span<const Vector2>(screen, pts.size()), c);
    }
  });
}

void SkeletonAnimation::Load(const nlohmann::json& f, LoadScope& scope) {
  Renderer::Load(f, scope);
  ReadHostFields(f, scope);
}

// ---- SkeletonGraphic ----

void SkeletonGraphic::Awake() {
  Graphic::Awake();
  InitializeHost(context());
  // Following nodes then land where Populate draws the bones: at 100 units, a bone at x = 0.5 puts
  // its node at 50.
  instance_.unitScale = unitsPerSkeletonUnit;
  context().Service<SkeletonSystem>().Add(this);
}

void SkeletonGraphic::OnDestroy() {
  if (auto* s = context().FindService<SkeletonSystem>()) s->Remove(this);
}

void SkeletonGraphic::Populate(UIDrawContext& dc) {
  Skeleton* sk = skeleton();
  if (!sk) return;
  Color tint = DrawColor(dc.alpha);
  float k = unitsPerSkeletonUnit;
  const SpriteLibrary& lib = context().Service<SpriteLibrary>();
  ForEachAttachment(*sk, tint, [&](size_t slot, const AttachmentData& a, std::span<const Vector2> pts, Color c) {
    Vector2 screen[20];
    for (size_t i = 0; i < pts.size(); ++i) screen[i] = dc.ToScreen({pts[i].x * k, pts[i].y * k, 0});
    if (pts.size() == 4)
      dc.list->AddQuad(screen, c, TextureOf(lib, slot, a));
    else
      dc.list->AddConvex(std::span<const Vector2>(screen, pts.size()), c);
  });
}

void SkeletonGraphic::Load(const nlohmann::json& f, LoadScope& scope) {
  Graphic::Load(f, scope);
  ReadHostFields(f, scope);
  scope.Read(f, "unitsPerSkeletonUnit", unitsPerSkeletonUnit);
}

// ---- SkeletonBoneNode ----

SkeletonHost* SkeletonBoneNode::Host() const {
  // The search starts at the parent, so a figure on this same node is not considered, and the
  // nearest figure above wins.
  for (Node* n = node().parent(); n; n = n->parent()) {
    if (auto* a = n->GetComponent<SkeletonAnimation>()) return a;
    if (auto* g = n->GetComponent<SkeletonGraphic>()) return g;
  }
  return nullptr;
}

void SkeletonBoneNode::BindTo(SkeletonInstance& inst) {
  if (bound_ == &inst) return;
  if (bound_) bound_->RemoveBoneNode(this);
  bound_ = &inst;
  // An instance has data only while its skeleton is made, so a bone found here means that
  // skeleton() below is not null.
  boneIndex = inst.data() ? inst.data()->FindBone(boneName) : -1;
  if (boneIndex < 0) {
    log::ErrorF("Bone node {0}: no bone {1}", node().name(), boneName);
    // Left unbound, so a later BindTo to the same instance tries again instead of returning early.
    bound_ = nullptr;
    return;
  }
  inst.AddBoneNode(this);
  if (mode == Mode::Override) {
    Bone& b = inst.skeleton()->bones()[boneIndex];
    // The node starts from the rotation in the data, not the animated one, so binding does not
    // twist the bone to whatever angle the node had.
    node().SetLocalEulerAngles({0, 0, b.data->rotation});
  } else {
    Follow(*inst.skeleton(), inst.unitScale);
  }
}

void SkeletonBoneNode::OnEnable() {
  SkeletonHost* h = Host();
  if (!h) {
    log::ErrorF("Bone node {0} has no skeletal figure above it", node().name());
    return;
  }
  // Without data the node stays unbound, and no error is logged.
  if (!h->instance().valid()) return;
  BindTo(h->instance());
}

void SkeletonBoneNode::OnDisable() {
  if (bound_) bound_->RemoveBoneNode(this);
  bound_ = nullptr;
}

void SkeletonBoneNode::ApplyOverride(Skeleton& sk) {
  if (boneIndex < 0 || boneIndex >= static_cast<int>(sk.bones().size())) return;
  float z = node().localEulerAngles().z;
  // Brings angles above 180 to their negative equal: 350 becomes -10, while 180 stays.
  if (z > 180) z -= 360;
  sk.bones()[boneIndex].rotation = z;
}

void SkeletonBoneNode::Follow(Skeleton& sk, float unitScale) {
  if (boneIndex < 0 || boneIndex >= static_cast<int>(sk.bones().size())) return;
  const Bone& b = sk.bones()[boneIndex];
  // Only x and y come from the bone; the node keeps its own local z, and with it any depth offset
  // it was given.
  Vector3 lp = node().localPosition();
  node().SetLocalPosition({b.worldX * unitScale, b.worldY * unitScale, lp.z});
  node().SetLocalEulerAngles({0, 0, b.WorldRotationX()});
}

void SkeletonBoneNode::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "bone", boneName);
  static constexpr EnumName<Mode> kModes[] = {{"Follow", Mode::Follow}, {"Override", Mode::Override}};
  scope.ReadEnum(f, "mode", mode, kModes);
}

}  // namespace engine
