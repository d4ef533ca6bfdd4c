/*
 * Turns a skeleton's JSON into a SkeletonData and keeps such data by name. FromJson reads bones,
 * slots, skins and animations in that order, because the later parts are stored with indices of
 * bones or slots read earlier; the bounding radius and the setup pose are then worked out from the
 * result. An unusable bone or slot list gives null, while a faulty skin entry or animation is
 * reported and dropped alone. The library's Find answers from its kept items and otherwise goes
 * through LoadFile, which parses, keeps and may share the data.
 */
#include "engine/anim/skeleton_data.h"

#include <algorithm>
#include <cmath>

#include "engine/anim/skeleton.h"
#include "engine/core/context.h"
#include "engine/core/data_path.h"
#include "engine/core/load_share.h"

namespace engine {

// Needs the type, offset, rotation and sizes to be final, since nothing refreshes the outline
// afterwards. A region turns its corners about its own centre and then moves them by x, y: with
// width 2, height 1, rotation 90 and no offset, the corner (-1, -0.5) lands on (0.5, -1).
void AttachmentData::BuildOutline() {
  outlineCount = 0;
  if (type == Type::Region) {
    float r = rotation * mathf::kDeg2Rad, cs = std::cos(r), sn = std::sin(r);
    float hw = width * 0.5f, hh = height * 0.5f;
    const Vector2 corners[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    for (auto& q : corners) outline[outlineCount++] = {x + q.x * cs - q.y * sn, y + q.x * sn + q.y * cs};
    return;
  }
  constexpr int kSeg = kCirclePoints;
  // The angle stops one step short of a full turn, so the first point is not repeated, and the
  // loop fills the outline array exactly.
  for (int i = 0; i < kSeg; ++i) {
    float t = 2 * mathf::kPi * i / kSeg;
    outline[outlineCount++] = {x + radius * std::cos(t), y + radius * std::sin(t)};
  }
}

// Searches this skin alone; trying the default skin next is left to the caller. The pointer leads
// into the map, so it lasts only as long as the entry does.
const AttachmentData* SkinData::Find(int slot, std::string_view name) const {
  auto s = attachments.find(slot);
  if (s == attachments.end()) return nullptr;
  auto a = s->second.find(name);
  return a == s->second.end() ? nullptr : &a->second;
}

// While FromJson is still reading, this sees only the bones added so far, which is how a parent
// placed after its child gets noticed.
int SkeletonData::FindBone(std::string_view n) const {
  for (size_t i = 0; i < bones.size(); ++i)
    if (bones[i].name == n) return static_cast<int>(i);
  return -1;
}

int SkeletonData::FindSlot(std::string_view n) const {
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].name == n) return static_cast<int>(i);
  return -1;
}

const SkinData* SkeletonData::FindSkin(std::string_view n) const {
  auto it = skins.find(n);
  return it == skins.end() ? nullptr : &it->second;
}

const AnimationData* SkeletonData::FindAnimation(std::string_view n) const {
  auto it = animations.find(n);
  return it == animations.end() ? nullptr : &it->second;
}

float SkeletonData::AnimationDuration(std::string_view n) const {
  const AnimationData* a = FindAnimation(n);
  return a ? a->duration : 0.0f;
}

namespace {

// The value is written before it is checked, so on false it may hold an infinity (1e300 does not
// fit a float) and must not be used.
bool Num(const Json& j, float& out) {
  if (!j.is_number()) return false;
  out = j.get<float>();
  return std::isfinite(out);
}

// Appends the keys to flat arrays: with width 2, [[0, 1, 2], [0.5, 3, 4]] gives times 0, 0.5 and
// values 1, 2, 3, 4, so the values of key i begin at i * width. On failure the timeline is left
// half filled and the caller has to drop it.
bool ReadKeys(const Json& keys, int width, Timeline& tl, LoadScope& scope, const std::string& where) {
  if (!keys.is_array()) {
    scope.Error(where, "expected an array of keys");
    return false;
  }
  // Below any accepted time, so a first key at 0 passes. Two keys may share a time, as only a step
  // backwards is refused.
  float last = -1;
  for (const Json& k : keys) {
    if (!k.is_array() || static_cast<int>(k.size()) != 1 + width) {
      scope.Error(where, "a key is [time, values...]");
      return false;
    }
    float t;
    if (!Num(k[0], t) || t < 0 || t < last) {
      scope.Error(where, "key times must be numbers in ascending order");
      return false;
    }
    last = t;
    tl.times.push_back(t);
    for (int i = 0; i < width; ++i) {
      float v;
      if (!Num(k[1 + i], v)) {
        scope.Error(where, "key values must be numbers");
        return false;
      }
      tl.values.push_back(v);
    }
  }
  return true;
}

// Takes an HTML colour string or an array of three or four numbers; with three the alpha is 1, so
// [1, 0.5, 0] reads as (1, 0.5, 0, 1). Components are not clamped, and an array with a bad
// component leaves c untouched.
bool ReadColor(const Json& j, Color& c) {
  if (j.is_string()) return Color::TryParseHtml(j.get<std::string>().c_str(), c);
  if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    float v[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < j.size(); ++i)
      if (!Num(j[i], v[i])) return false;
    c = {v[0], v[1], v[2], v[3]};
    return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<SkeletonData> SkeletonData::FromJson(const Json& j, LoadScope& scope) {
  if (!j.is_object()) {
    scope.Error("skeleton", "expected an object");
    return nullptr;
  }
  auto d = std::make_shared<SkeletonData>();
  // The name is optional here: the library's Add fills an empty one with the name the data is kept
  // under.
  scope.Read(j, "name", d->name);
  auto bones = j.find("bones");
  if (bones == j.end() || !bones->is_array() || bones->empty()) {
    scope.Error("bones", "a skeleton needs at least one bone");
    return nullptr;
  }
  for (const Json& b : *bones) {
    BoneData bd;
    if (!b.is_object() || !scope.Read(b, "name", bd.name) || bd.name.empty()) {
      scope.Error("bones", "every bone needs a name");
      return nullptr;
    }
    // Slots, children and animations refer to bones by name, and FindBone returns the first match,
    // so a second bone of the same name could never be reached.
    if (d->FindBone(bd.name) >= 0) {
      scope.Error("bones", "repeated bone " + bd.name);
      return nullptr;
    }
    std::string parent;
    if (scope.Read(b, "parent", parent)) {
      // The bone itself is not in the list yet, so it cannot be its own parent either. A parent's
      // index is therefore below its child's, and the reach loop further down relies on that.
      bd.parent = d->FindBone(parent);
      if (bd.parent < 0) {
        scope.Error("bones", "bone " + bd.name + ": parent " + parent + " must come before it");
        return nullptr;
      }
    } else if (!d->bones.empty()) {
      // Keeps the figure a single tree whose root is bone 0.
      scope.Error("bones", "only the first bone may lack a parent: " + bd.name);
      return nullptr;
    }
    scope.Read(b, "x", bd.x);
    scope.Read(b, "y", bd.y);
    scope.Read(b, "rotation", bd.rotation);
    scope.Read(b, "scaleX", bd.scaleX);
    scope.Read(b, "scaleY", bd.scaleY);
    scope.Read(b, "length", bd.length);
    d->bones.push_back(bd);
  }
  if (auto slots = j.find("slots"); slots != j.end()) {
    if (!slots->is_array()) {
      scope.Error("slots", "expected an array");
      return nullptr;
    }
    for (const Json& s : *slots) {
      SlotData sd;
      std::string bone;
      if (!s.is_object() || !scope.Read(s, "name", sd.name) || !scope.Read(s, "bone", bone)) {
        scope.Error("slots", "every slot needs a name and a bone");
        return nullptr;
      }
      sd.bone = d->FindBone(bone);
      // FindBone gives -1 for an unknown name; letting it through would index outside the bones
      // when the radius is worked out.
      if (sd.bone < 0 || d->FindSlot(sd.name) >= 0) {
        scope.Error("slots", "slot " + sd.name + ": unknown bone or repeated name");
        return nullptr;
      }
      // Null or a value of another type leaves the name empty, which means the slot shows nothing
      // in the setup pose.
      if (auto a = s.find("attachment"); a != s.end() && a->is_string()) sd.attachment = a->get<std::string>();
      // A bad colour is reported but does not cost the slot. The error still counts in the scope,
      // so LoadFile will not share this data.
      if (auto c = s.find("color"); c != s.end() && !ReadColor(*c, sd.color)) scope.Error("slots", "bad colour");
      d->slots.push_back(sd);
    }
  }
  if (auto skins = j.find("skins"); skins != j.end()) {
    if (!skins->is_object()) {
      scope.Error("skins", "expected an object of skins by name");
      return nullptr;
    }
    for (auto sk = skins->begin(); sk != skins->end(); ++sk) {
      SkinData skin;
      skin.name = sk.key();
      if (!sk->is_object()) {
        scope.Error("skins", "skin " + skin.name + " must be an object");
        continue;
      }
      for (auto sl = sk->begin(); sl != sk->end(); ++sl) {
        int slot = d->FindSlot(sl.key());
        // Only this slot's entries are skipped; the rest of the skin is still read and stored.
        if (slot < 0 || !sl->is_object()) {
          scope.Error("skins", "skin " + skin.name + ": unknown slot " + sl.key());
          continue;
        }
        for (auto at = sl->begin(); at != sl->end(); ++at) {
          AttachmentData ad;
          ad.name = at.key();
          const Json& a = *at;
          if (!a.is_object()) {
            scope.Error("skins", "attachment " + ad.name + " must be an object");
            continue;
          }
          static constexpr EnumName<AttachmentData::Type> kTypes[] = {{"region", AttachmentData::Type::Region},
                                                                      {"circle", AttachmentData::Type::Circle}};
          // An attachment without a type stays a region. An unknown type drops this one
          // attachment, not its skin.
          if (a.contains("type") && !scope.ReadEnum(a, "type", ad.type, kTypes)) {
            scope.Error("skins", "attachment " + ad.name + " skipped");
            continue;
          }
          scope.Read(a, "sprite", ad.sprite);
          scope.Read(a, "x", ad.x);
          scope.Read(a, "y", ad.y);
          scope.Read(a, "rotation", ad.rotation);
          scope.Read(a, "width", ad.width);
          scope.Read(a, "height", ad.height);
          scope.Read(a, "radius", ad.radius);
          if (auto c = a.find("color"); c != a.end() && !ReadColor(*c, ad.color)) scope.Error("skins", "bad colour");
          // Has to follow the reads above, and to precede the copy into the skin, which carries
          // the finished outline along.
          ad.BuildOutline();
          skin.attachments[slot][ad.name] = ad;
        }
      }
      d->skins[skin.name] = std::move(skin);
    }
  }
  if (auto anims = j.find("animations"); anims != j.end()) {
    if (!anims->is_object()) {
      scope.Error("animations", "expected an object of animations by name");
      return nullptr;
    }
    for (auto an = anims->begin(); an != anims->end(); ++an) {
      AnimationData ad;
      ad.name = an.key();
      const Json& a = *an;
      std::string where = "animations." + ad.name;
      if (!a.is_object()) {
        scope.Error(where, "expected an object");
        continue;
      }
      // The latest key or event time seen so far, which becomes the duration when the file gives
      // none.
      float last = 0;
      // Once false, the remaining loops stop and the whole animation is dropped, so no half-read
      // animation is ever stored.
      bool ok = true;
      if (auto bs = a.find("bones"); bs != a.end() && bs->is_object()) {
        for (auto b = bs->begin(); b != bs->end() && ok; ++b) {
          int bone = d->FindBone(b.key());
          if (bone < 0) {
            scope.Error(where, "unknown bone " + b.key());
            ok = false;
            break;
          }
          // Width is the count of numbers after the time in a key, and has to agree with the
          // layout described for Timeline's values.
          static const struct {
            const char* key;
            Timeline::Kind kind;
            int width;
          } kinds[] = {{"rotate", Timeline::Kind::Rotate, 1},
                       {"translate", Timeline::Kind::Translate, 2},
                       {"scale", Timeline::Kind::Scale, 2}};
          for (auto& k : kinds) {
            auto keys = b->find(k.key);
            if (keys == b->end()) continue;
            Timeline tl;
            tl.kind = k.kind;
            tl.target = bone;
            if (!ReadKeys(*keys, k.width, tl, scope, where)) {
              // The break leaves only the loop over kinds; the loop over bones ends through its
              // own test of ok.
              ok = false;
              break;
            }
            if (!tl.times.empty()) last = std::fmax(last, tl.times.back());
            ad.timelines.push_back(std::move(tl));
          }
        }
      }
      // Marks the boundary between the two groups: after three bone timelines the slots' begin at
      // index 3. No bone timeline may be added past this point.
      ad.slotTimelinesFrom = ad.timelines.size();
      if (auto ss = a.find("slots"); ok && ss != a.end() && ss->is_object()) {
        for (auto s = ss->begin(); s != ss->end() && ok; ++s) {
          int slot = d->FindSlot(s.key());
          if (slot < 0) {
            scope.Error(where, "unknown slot " + s.key());
            ok = false;
            break;
          }
          if (auto keys = s->find("attachment"); keys != s->end()) {
            Timeline tl;
            tl.kind = Timeline::Kind::Attachment;
            tl.target = slot;
            for (const Json& k : *keys) {
              float t;
              if (!k.is_array() || k.size() != 2 || !Num(k[0], t) || !(k[1].is_string() || k[1].is_null())) {
                scope.Error(where, "attachment keys are [time, name or null]");
                ok = false;
                break;
              }
              tl.times.push_back(t);
              // A name is pushed for null keys too, so that names stays in step with times; an
              // empty name stands for no attachment.
              tl.names.push_back(k[1].is_string() ? k[1].get<std::string>() : std::string());
            }
            if (!tl.times.empty()) last = std::fmax(last, tl.times.back());
            ad.timelines.push_back(std::move(tl));
          }
          if (auto keys = s->find("color"); ok && keys != s->end()) {
            Timeline tl;
            tl.kind = Timeline::Kind::Color;
            tl.target = slot;
            for (const Json& k : *keys) {
              float t;
              Color c;
              if (!k.is_array() || k.size() != 2 || !Num(k[0], t) || !ReadColor(k[1], c)) {
                scope.Error(where, "colour keys are [time, colour]");
                ok = false;
                break;
              }
              tl.times.push_back(t);
              tl.values.insert(tl.values.end(), {c.r, c.g, c.b, c.a});
            }
            if (!tl.times.empty()) last = std::fmax(last, tl.times.back());
            ad.timelines.push_back(std::move(tl));
          }
        }
      }
      // Minus infinity means at any time, and it stays so when no attachment timeline has a key,
      // as with colours alone. Attachment timelines raise it to their first key: first keys at 0.2
      // and 0.5 give 0.5.
      ad.slotsWrittenFrom = -std::numeric_limits<float>::infinity();
      for (size_t i = ad.slotTimelinesFrom; i < ad.timelines.size(); ++i) {
        const Timeline& tl = ad.timelines[i];
        if (tl.kind != Timeline::Kind::Attachment || tl.times.empty()) continue;
        // Attachment keys are read without a check of their order, and in an unsorted list the
        // front need not be the earliest. Such a timeline yields infinity, which fmax then keeps
        // whatever the later timelines hold.
        ad.slotsWrittenFrom = std::is_sorted(tl.times.begin(), tl.times.end()) && !std::isnan(tl.times.front())
                                  ? std::fmax(ad.slotsWrittenFrom, tl.times.front())
                                  : std::numeric_limits<float>::infinity();
      }
      if (auto ev = a.find("events"); ok && ev != a.end()) {
        for (const Json& k : *ev) {
          EventKey e;
          if (!k.is_array() || k.size() != 2 || !Num(k[0], e.time) || !k[1].is_string()) {
            scope.Error(where, "event keys are [time, name]");
            ok = false;
            break;
          }
          e.name = k[1].get<std::string>();
          last = std::fmax(last, e.time);
          ad.events.push_back(e);
        }
        // Events may stand in any order in the file; the stable sort keeps those with equal times
        // in the order they were written.
        std::stable_sort(ad.events.begin(), ad.events.end(), [](auto& x, auto& y) { return x.time < y.time; });
      }
      if (!ok) continue;
      ad.duration = last;
      // A duration in the file wins over the last key's time, whether longer or shorter: keys
      // ending at 1.5 with a duration of 2 give 2.
      scope.Read(a, "duration", ad.duration);
      if (ad.duration < 0) ad.duration = 0;
      d->animations[ad.name] = std::move(ad);
    }
  }
  // After this defaultSkin() is never null for data read here.
  if (!d->FindSkin("default")) d->skins["default"] = SkinData{"default", {}};
  // A rough reach of the figure from its root.
  std::vector<float> reach(d->bones.size(), 0);
  float radius = 0.5f;
  for (size_t i = 0; i < d->bones.size(); ++i) {
    const BoneData& b = d->bones[i];
    // Distances simply add along the chain, as a turned bone stays equally far from its parent. A
    // bone at (3, 4) under a root at the origin has reach 5, and with length 2 it pushes the
    // radius to 7.
    float r = (b.parent >= 0 ? reach[b.parent] : 0) + std::sqrt(b.x * b.x + b.y * b.y);
    reach[i] = r;
    radius = std::fmax(radius, r + b.length);
  }
  for (auto& [n, skin] : d->skins)
    for (auto& [slot, atts] : skin.attachments)
      for (auto& [an, att] : atts) {
        // The farthest point from the attachment's centre: a region of 3 by 4 reaches half its
        // diagonal, 2.5, however it is turned.
        float ext = att.type == AttachmentData::Type::Circle ? att.radius
                                                              : 0.5f * std::sqrt(att.width * att.width + att.height * att.height);
        radius = std::fmax(radius, reach[d->slots[slot].bone] + std::sqrt(att.x * att.x + att.y * att.y) + ext);
      }
  d->boundsRadius = radius;
  {
    // Comes last because posing needs the finished bones, slots and default skin. The setup arrays
    // are still empty at this moment, so this Skeleton works the pose out itself, and its result
    // is what later figures start from.
    Skeleton setup(d);
    d->setupBones = setup.bones();
    d->setupSlots = setup.slots();
  }
  return d;
}

// Replaces an entry of the same name; whoever holds the old data keeps it alive. A null entry is
// stored as well, and Find then returns null for that name without looking for a file.
void SkeletonDataLibrary::Add(std::string name, std::shared_ptr<SkeletonData> data) {
  if (data && data->name.empty()) data->name = name;
  items_[std::move(name)] = std::move(data);
}

// A failed load is not remembered, so asking again reads the file and reports its errors again.
std::shared_ptr<const SkeletonData> SkeletonDataLibrary::Find(std::string_view name) {
  auto it = items_.find(name);
  if (it != items_.end()) return it->second;
  if (folder_.empty()) {
    log::ErrorF("Unknown skeleton {0}", std::string(name));
    return nullptr;
  }
  // Names are relative paths under the folder: no absolute paths, no way up.
  std::string rel(name);
  rel += ".json";
  if (!IsRelativeDataPath(rel)) {
    log::ErrorF("Refused skeleton name {0}", std::string(name));
    return nullptr;
  }
  return LoadFile(JoinDataPath(folder_, rel), std::string(name));
}

namespace {

// A skeleton file as one client read it, for the others: the document it was made from, the
// name it was kept under, the data.
struct SkeletonKey {
  // Owning the document keeps its address from being reused, so comparing pointers in LoadFile
  // truly tells whether it is the same one.
  std::shared_ptr<const Json> document;
  std::string key;
  std::shared_ptr<const SkeletonData> data;
};

}  // namespace

std::shared_ptr<const SkeletonData> SkeletonDataLibrary::LoadFile(const std::string& path, const std::string& name) {
  // The clients of one process share what a clean file gives (the data never changes once made);
  // a file with errors is read by each, so that each reports them.
  LoadShare* share = ctx_.loadShare();
  std::shared_ptr<const Json> j = ReadJsonDocument(ctx_, path);
  if (!j) return nullptr;
  // The line break keeps path and name apart, so that two different pairs do not run together into
  // one key.
  const std::string shareKey = path + '\n' + name;
  if (share) {
    // The shared data counts only while the reader returns the very same document object; for
    // another one the data is built anew.
    if (auto known = share->Find<SkeletonKey>(shareKey); known && known->document == j) {
      items_[known->key] = known->data;
      return known->data;
    }
  }
  LoadScope scope(ctx_, path);
  auto d = SkeletonData::FromJson(*j, scope);
  if (!d) return nullptr;
  // The name asked for comes first, then the one in the file, then the path, so the key is empty
  // only if the path is.
  std::string key = name.empty() ? (d->name.empty() ? path : d->name) : name;
  // Must come before sharing, as Add may still write the data's name and shared data is not to
  // change.
  Add(key, d);
  if (share && scope.errorCount() == 0)
    share->Add<SkeletonKey>(shareKey, std::make_shared<const SkeletonKey>(SkeletonKey{j, key, d}));
  return d;
}

}  // namespace engine
