#pragma once
// Skeleton data for 2D skeletal figures, read from our own JSON format:
// {
//   "name": "Role",
//   "bones": [ { "name": "root" },
//              { "name": "body", "parent": "root", "x": 0, "y": 0.6, "rotation": 0,
//                "scaleX": 1, "scaleY": 1, "length": 0.5 } ],          // parents come first
//   "slots": [ { "name": "body", "bone": "body", "attachment": "body", "color": "#ffffff" } ],
//                                                   // draw order: first drawn first
//   "skins": { "default": { "<slot>": { "<attachment>": { "type": "region" | "circle",
//                 "sprite": "id", "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1,
//                 "radius": 0.5, "color": "#ffffff" } } },
//              "<skin>": { ... } },                  // a skin falls back to "default"
//   "animations": { "<name>": { "duration": 1,       // default: the last key's time
//       "bones": { "<bone>": { "rotate": [[t, deg], ...], "translate": [[t, x, y], ...],
//                              "scale": [[t, sx, sy], ...] } },
//       "slots": { "<slot>": { "attachment": [[t, "name" | null], ...],
//                              "color": [[t, "#rrggbbaa"], ...] } },
//       "events": [[t, "name"], ...] } }
// }
// Units are world units (a figure 1.8 units tall stands 1.8 world units high); angles are degrees
// counter-clockwise; rotate and translate keys add to the setup pose, scale keys multiply it.
// Keys are linear between their times; attachment keys are steps.
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/loader.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {

struct BoneData {
  std::string name;
  int parent = -1;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, length = 0;
};

struct SlotData {
  std::string name;
  int bone = 0;
  std::string attachment;  // the setup attachment, empty for none
  Color color = Color::white();
};

struct AttachmentData {
  enum class Type { Region, Circle };
  Type type = Type::Region;
  std::string name;
  std::string sprite;  // region picture; flat colour without one
  float x = 0, y = 0, rotation = 0, width = 1, height = 1, radius = 0.5f;
  Color color = Color::white();
  // The outline in its bone's space (a region's corners, a circle's points), worked out once
  // from the fields above when the data is read: drawing only places it on the bone.
  static constexpr int kCirclePoints = 20;
  Vector2 outline[kCirclePoints];
  int outlineCount = 0;
  void BuildOutline();
};

struct SkinData {
  std::string name;
  // By slot index, then attachment name.
  std::map<int, std::map<std::string, AttachmentData, std::less<>>> attachments;
  const AttachmentData* Find(int slot, std::string_view name) const;
};

struct EventKey {
  float time = 0;
  std::string name;
};

struct Timeline {
  enum class Kind { Rotate, Translate, Scale, Attachment, Color };
  Kind kind = Kind::Rotate;
  int target = 0;  // bone or slot index
  std::vector<float> times;
  std::vector<float> values;  // 1 (rotate) or 2 (translate, scale) or 4 (color) per key
  std::vector<std::string> names;  // attachment keys ("" for none)
};

struct AnimationData {
  std::string name;
  float duration = 0;
  std::vector<Timeline> timelines;
  // Where the slots' timelines begin (the bones' come first when loaded): posing the slots every
  // frame looks at these only. 0: anywhere.
  size_t slotTimelinesFrom = 0;
  // From this time on every slot timeline writes its slot (colours always do, attachments from
  // their first key): posing the slots at two such times writes the same slots.
  float slotsWrittenFrom = std::numeric_limits<float>::infinity();
  std::vector<EventKey> events;  // by time
};

// A figure's bone and slot as posed (a Skeleton's; the data keeps those of the setup pose).
struct Bone {
  const BoneData* data = nullptr;
  int parent = -1;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;  // local pose
  // Skeleton-space transform: world = (a b; c d) · local + (worldX, worldY).
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
  void SetToSetupPose();
  Vector2 LocalToWorld(Vector2 p) const { return {a * p.x + b * p.y + worldX, c * p.x + d * p.y + worldY}; }
  float WorldRotationX() const;  // degrees
};

struct Slot {
  const SlotData* data = nullptr;
  int bone = 0;
  Color color = Color::white();
  std::string attachmentName;
  const AttachmentData* attachment = nullptr;
};

class SkeletonData {
 public:
  std::string name;
  std::vector<BoneData> bones;
  std::vector<SlotData> slots;
  std::map<std::string, SkinData, std::less<>> skins;
  std::map<std::string, AnimationData, std::less<>> animations;

  int FindBone(std::string_view name) const;
  int FindSlot(std::string_view name) const;
  const SkinData* FindSkin(std::string_view name) const;
  const SkinData* defaultSkin() const { return FindSkin("default"); }
  const AnimationData* FindAnimation(std::string_view name) const;
  // The animation's duration in seconds, 0 for an unknown one.
  float AnimationDuration(std::string_view name) const;
  // A radius around the root that holds every attachment of the setup pose (for culling).
  float boundsRadius = 1;
  // The pose every figure of this data starts in (the bones' world transforms worked out, the
  // slots showing the default skin's setup attachments), worked out once by FromJson; data made
  // otherwise leaves them empty and its figures work the pose out themselves.
  std::vector<Bone> setupBones;
  std::vector<Slot> setupSlots;

  // Reads the format above; errors name the file and the part, and give none.
  static std::shared_ptr<SkeletonData> FromJson(const Json& j, LoadScope& scope);
};

// The context's skeleton data by name: registered, or read from "<name>.json" under the
// search folder on first use and kept.
class SkeletonDataLibrary {
 public:
  explicit SkeletonDataLibrary(Context& ctx) : ctx_(ctx) {}
  void SetSearchFolder(std::string dir) { folder_ = std::move(dir); }
  void Add(std::string name, std::shared_ptr<SkeletonData> data);
  std::shared_ptr<const SkeletonData> Find(std::string_view name);
  // Reads a file (logged error and none when it is missing or bad).
  std::shared_ptr<const SkeletonData> LoadFile(const std::string& path, const std::string& name = {});

 private:
  Context& ctx_;
  std::string folder_;
  std::map<std::string, std::shared_ptr<const SkeletonData>, std::less<>> items_;
};

}  // namespace engine
