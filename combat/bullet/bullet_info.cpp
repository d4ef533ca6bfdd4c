/*
 * Turns JSON into bullet configs, predicts the path of a bouncing bullet and registers the config
 * kinds. Each bullet kind's Load runs LoadBullet first, which refuses a template that does not fit
 * the kind and then measures the template's capsule. The measured height later sets the thickness
 * of the sphere cast in CalculateBounceLine, so the prediction depends on a finished load.
 * CalculateBounceLines chains those single reflections into a list of points.
 */
#include "combat/bullet/bullet_info.h"

#include "combat/bullet/bullet_action.h"
#include "combat/skill/entity_action.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/physics/physics_world.h"
#include "foundation/config/config_kinds.h"
#include "foundation/helpers/scene_node_extension.h"

namespace combat {

using engine::Vector3;

namespace {
// The capsule of a template's root node: radius × scale x and scale z × (height + centre z).
void CapsuleMeasures(engine::Context& ctx, const std::string& templ, float& radius, float& height) {
  // Zeroed up front, so each early return below leaves both measures at 0.
  radius = height = 0;
  const auto* e = templ.empty() ? nullptr : ctx.templates().Find(templ);
  if (!e || !e->tree.is_object()) return;
  const engine::Json& t = e->tree;
  Vector3 scale{1, 1, 1};
  if (auto s = t.find("scale"); s != t.end() && s->is_array() && s->size() == 3)
    scale = {(*s)[0].get<float>(), (*s)[1].get<float>(), (*s)[2].get<float>()};
  auto comps = t.find("components");
  if (comps == t.end() || !comps->is_array()) return;
  for (const engine::Json& c : *comps) {
    // Only the root's own component list is searched and the first capsule ends the search; one on
    // a child node is not seen.
    if (!c.is_object() || c.value("type", "") != "CapsuleCollider") continue;
    float r = c.value("radius", 0.5f), h = c.value("height", 2.0f), cz = 0;
    if (auto ce = c.find("center"); ce != c.end() && ce->is_array() && ce->size() == 3) cz = (*ce)[2].get<float>();
    radius = r * scale.x;
    // With scale z 2, height 2 and centre z 0.5 this gives 2 × 2.5 = 5.
    height = scale.z * (h + cz);
    return;
  }
}

// A template that cannot be found counts as lacking the component, so the kind check in LoadBullet
// raises no error for it.
bool TemplateHasComponent(engine::Context& ctx, const std::string& templ, std::string_view type) {
  const auto* e = templ.empty() ? nullptr : ctx.templates().Find(templ);
  if (!e || !e->tree.is_object()) return false;
  auto comps = e->tree.find("components");
  if (comps == e->tree.end() || !comps->is_array()) return false;
  for (const engine::Json& c : *comps)
    if (c.is_object() && c.value("type", "") == type) return true;
  return false;
}

// Bullet components that read fields of their own config kind; fired with another kind they
// would fly without them, so such a pairing is refused when the config loads.
struct OwnKind {
  const char* component;
  const char* config;
  // The casts behind this also accept a config class derived from the wanted one.
  bool (*fits)(const BulletInfo&);
};
const OwnKind kOwnKinds[] = {
    {"MissileBullet", "MissileBulletInfo", [](const BulletInfo& b) { return dynamic_cast<const MissileBulletInfo*>(&b) != nullptr; }},
    {"HookBullet", "HookBulletInfo", [](const BulletInfo& b) { return dynamic_cast<const HookBulletInfo*>(&b) != nullptr; }},
    {"PlungleBullet", "PlungleBulletInfo", [](const BulletInfo& b) { return dynamic_cast<const PlungleBulletInfo*>(&b) != nullptr; }},
};
}  // namespace

void BulletInfo::LoadBullet(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadTemplate(f, "objectTemplate", objectTemplate);
  // By the time Load runs, the object has its full type, so the check sees a MissileBulletInfo as
  // such even from this base method.
  for (const OwnKind& k : kOwnKinds)
    if (!k.fits(*this) && TemplateHasComponent(r.context(), objectTemplate, k.component)) {
      r.Error("objectTemplate", engine::Format("{0} carries a {1}, which needs a {2}; nothing will be fired",
                                               objectTemplate, k.component, k.config));
      // With the name empty, the remaining checks and CapsuleMeasures find nothing: at most one
      // such error is reported and both measures are 0. The other fields still load.
      objectTemplate.clear();
    }
  r.Read(f, "range", range);
  r.Read(f, "skillAreaRate", skillAreaRate);
  r.Read(f, "damage", damage);
  r.Read(f, "damageToBuilding", damageToBuilding);
  // Read into a copy, so a refused value never reaches flyTime. With range 12, a time of 0.5 gives
  // a speed of 24.
  float ft = flyTime;
  if (r.Read(f, "flyTime", ft)) {
    if (ft > 0)
      flyTime = ft;
    else
      r.Error("flyTime", engine::Format("must be above 0 (its speed would divide by {0}); the default {1} is kept", ft,
                                        flyTime));
  }
  r.ReadLayerMask(f, "damageMask", damageMask);
  r.Read(f, "damageAttrMask", damageAttrMask);
  r.ReadLayerMask(f, "explotionMask", explotionMask);
  r.Read(f, "explotionAttrMask", explotionAttrMask);
  r.ReadAsset(f, "bulletActionWhenShoot", bulletActionWhenShoot);
  r.ReadAsset(f, "roleActionWhenDoDamage", roleActionWhenDoDamage);
  r.ReadAsset(f, "bulletActionWhenDoDamage", bulletActionWhenDoDamage);
  r.ReadTemplate(f, "fireEffect", fireEffect);
  r.ReadTemplate(f, "autoDestroyExplosion", autoDestroyExplosion);
  fireSound.Read(f, "fireSound", r);
  explotionSurfaceSound.Read(f, "explotionSurfaceSound", r);
  r.Read(f, "shakeAmount", shakeAmount);
  r.Read(f, "shakeSpeed", shakeSpeed);
  r.Read(f, "shakeDuration", shakeDuration);
  // Has to come after the kind check, which may have cleared the template name.
  CapsuleMeasures(r.context(), objectTemplate, radius_, height_);
}

void BulletInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { LoadBullet(f, r); }

void MissileBulletInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBullet(f, r);
  r.Read(f, "explosionRadius", explosionRadius);
  r.Read(f, "explosionShakeAmount", explosionShakeAmount);
  r.Read(f, "explosionShakeSpeed", explosionShakeSpeed);
  r.Read(f, "explosionShakeDuration", explosionShakeDuration);
  explosionSound.Read(f, "explosionSound", r);
}

void BombBulletInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBullet(f, r);
  r.Read(f, "bombRadius", bombRadius);
  r.Read(f, "flyHeight", flyHeight);
  r.ReadAsset(f, "bulletActionWhenCross", bulletActionWhenCross);
  r.ReadLayerMask(f, "crossLayerMask", crossLayerMask);
  r.Read(f, "bombShakeAmount", bombShakeAmount);
  r.Read(f, "bombShakeSpeed", bombShakeSpeed);
  r.Read(f, "bombShakeDuration", bombShakeDuration);
  explosionSound.Read(f, "explosionSound", r);
}

void BounceBulletInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBullet(f, r);
  r.ReadLayerMask(f, "bounceMask", bounceMask);
  r.Read(f, "bounceAttrMask", bounceAttrMask);
  r.ReadAssetList(f, "actionsWhenBounce", actionsWhenBounce);
  bounceSound.Read(f, "bounceSound", r);
}

namespace {
// A pull speed that is not above 0 would never end its pull: refused, the default kept.
void ReadPullSpeed(const engine::Json& f, foundation::ConfigReader& r, const char* key, float& out) {
  // The value goes through a copy, so a refused 0 or negative speed leaves `out` as it was.
  float v = out;
  if (!r.Read(f, key, v)) return;
  if (v > 0)
    out = v;
  else
    r.Error(key, engine::Format("must be above 0; the default {0} is kept", out));
}
}  // namespace

void HookBulletInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBullet(f, r);
  r.Read(f, "hookAttrMask", hookAttrMask);
  ReadPullSpeed(f, r, "hookRoleSpeed", hookRoleSpeed);
  r.Read(f, "returnTime", returnTime);
  r.Read(f, "distanceToRoleWhileHookEnd", distanceToRoleWhileHookEnd);
  r.Read(f, "hookRoleDistance", hookRoleDistance);
}

void PlungleBulletInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBullet(f, r);
  r.Read(f, "stickOnAttrMask", stickOnAttrMask);
  r.Read(f, "hookAttrMask", hookAttrMask);
  ReadPullSpeed(f, r, "pullRoleSpeed", pullRoleSpeed);
  r.Read(f, "canHook", canHook);
  ReadPullSpeed(f, r, "hookRoleSpeed", hookRoleSpeed);
  r.Read(f, "returnTime", returnTime);
  r.ReadAsset(f, "actionWhenStartPull", actionWhenStartPull);
}

namespace {
// The first wall of a leg: the nearest kept hit of a sphere cast (a later equal one replaces it).
bool GetBounceHitPoint(engine::Context& ctx, const foundation::Entity* shooter, Vector3 from, float radius, Vector3 dir,
                       engine::RaycastHit& hit, float range, int layerMask, int attrMask) {
  // At most ten hits are looked at per cast.
  engine::RaycastHit hits[10];
  int n = engine::Physics::SphereCastNonAlloc(ctx, engine::Ray(from, dir), radius, hits, range, layerMask);
  // Start value of the search for the smallest distance; the first kept hit replaces it.
  float best = 2147483648.0f;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    auto* e = foundation::SceneNodeExtension::GetEntity(&hits[i].collider->node());
    if (!e || foundation::SceneNodeExtension::IsDestroyed(e)) continue;
    // Opened for this shooter's bullets; with no shooter there is nothing to match.
    if (shooter && e->godShootActivator.get() == shooter) continue;
    // A hit at distance 0 would put the bounce on the leg's own start point, so it is dropped
    // along with walls lacking the attribute.
    if ((e->AttrMask & attrMask) == 0 || hits[i].distance <= 0) continue;
    if (hits[i].distance <= best) {
      best = hits[i].distance;
      hit = hits[i];
      found = true;
    }
  }
  return found;
}
}  // namespace

// Returning exactly `to` is the sign for "no wall": both CalculateBounceLines and BounceBullet
// compare the result with the end they passed in. Keep that value unchanged on the early return.
Vector3 BounceBulletInfo::CalculateBounceLine(const foundation::Entity* shooter, Vector3 from, Vector3 to,
                                              Vector3& hitPosition) const {
  engine::Context* ctx = engine::Context::Current();
  Vector3 d = (to - from).normalized();
  float len = Vector3::Distance(from, to);
  // The cast is thinner than the bullet is long: a height of 1 gives a radius of 0.3.
  float radius = 0.5f * 0.6f * Height();
  engine::RaycastHit hit;
  if (!ctx || !GetBounceHitPoint(*ctx, shooter, from, radius, d, hit, range, bounceMask, bounceAttrMask)) {
    hitPosition = to;
    return to;
  }
  // The cast reaches `range` even when the leg is shorter, so the distance is capped at the leg's
  // length. A leg of 12 with a wall at 5 has 7 left to travel along the reflection; a leg of 10
  // with a wall at 11 has nothing left, and the point stays at its end.
  float f = std::min(hit.distance, len);
  // This is the centre of the cast sphere at contact, not the point touched on the wall.
  hitPosition = from + d * f;
  Vector3 refl = Vector3::Reflect(d, hit.normal).normalized();
  Vector3 next = hitPosition + refl * (len - f);
  // Set after `next` is worked out, so only the reported point is put back to the start height.
  hitPosition.y = from.y;
  return next;
}

// Follows the path leg by leg, each bounce point and reflected end becoming the next `from` and
// `to`. A single wall gives three points: start, bounce and reflected end.
std::vector<Vector3> BounceBulletInfo::CalculateBounceLines(const foundation::Entity* shooter, Vector3 from,
                                                            Vector3 to) const {
  engine::log::Assert(engine::mathf::Approximately(from.y, to.y), "CalculateBounceLines: from and to differ in height");
  std::vector<Vector3> points{from};
  for (int bounces = 0;;) {
    // Too little path is left for another cast, so the end is taken as it is.
    if (Vector3::Distance(from, to) < 0.1f) {
      points.push_back(to);
      break;
    }
    Vector3 hit;
    Vector3 next = CalculateBounceLine(shooter, from, to, hit);
    if (next == to) {
      points.push_back(to);
      break;
    }
    points.push_back(hit);
    // The fourth bounce ends the list at its own point, which makes five points at most and stops
    // the loop between facing walls.
    if (++bounces == kMaxPreviewBounces) break;
    from = hit;
    to = next;
  }
  return points;
}

// Config data has to use these strings, which are not always the class names: BulletInfo is
// "Bullet" and ChangeBulletAttrAction is "ChangeBulletAttr".
void RegisterBulletKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<BulletInfo>("Bullet");
  kinds.Register<MissileBulletInfo>("MissileBullet");
  kinds.Register<BombBulletInfo>("BombBullet");
  kinds.Register<BounceBulletInfo>("BounceBullet");
  kinds.Register<HookBulletInfo>("HookBullet");
  kinds.Register<PlungleBulletInfo>("PlungleBullet");
  kinds.Register<BulletConditionAction>("BulletConditionAction");
  kinds.Register<ChangeBulletAttrAction>("ChangeBulletAttr");
  kinds.Register<IncreaseBulletFlyTime>("IncreaseBulletFlyTime");
  kinds.Register<BulletOwnerIsColliderByOther>("BulletOwnerIsColliderByOther");
  kinds.Register<ShooterIsInStates>("ShooterIsInStates");
}

}  // namespace combat
