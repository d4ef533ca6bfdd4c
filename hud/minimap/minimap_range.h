#pragma once
// The minimap's icons: every tracked world object carries a MinimapBinder naming its icon
// template; on start it registers with the MinimapRangeManager, which has every MinimapRange (one
// per map image) make an icon for it. Icons place themselves by the binder's place on the map.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "engine/ui/rect_transform.h"

namespace engine {
class Image;
}  // namespace engine

namespace match {
class Role;
class TeamManager;
}  // namespace match
namespace world {
class DrawCircle;
}

namespace hud {

class CameraManager;
class MinimapRange;
class MinimapRangeItem;
class MinimapRangeManager;

// The timed icons of one binder, one per range, bound at the same time with the same first wait
// and interval: their own timers would come due in the same frames one after the other, and one
// icon's refresh touches only its own icon, so one timer refreshes them all in their order.
struct IconRefresh {
  double boundAt = 0;
  float first = 0, interval = 0;
  bool live = true;  // its timer runs
  engine::Ref<MinimapRangeManager> owner;  // whose timer it is
  std::string name;
  std::vector<engine::Ref<MinimapRangeItem>> icons;
  void Run();
};

class MinimapBinder : public engine::Component {
 public:
  std::string templateName;  // data: "template", the icon's template
  bool hasAdd = false;

  // The tracked point on the map's ground rectangle as a ratio (0,0 lower left, 1,1 upper right);
  // (0, 0) while no map lives.
  virtual engine::Vector2 PositionRatio() const;

  void Start() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

  // The role icons' sight answer of this frame, asked by the first of the binder's icons to
  // refresh in it: the icons of one binder on the ranges share their phase, so they refresh one
  // after the other in the same frame with nothing between them.
  bool SharedSightAnswer(int64_t frame, bool& answer) const {
    if (sightFrame_ != frame) return false;
    answer = sightAnswer_;
    return true;
  }
  void ShareSightAnswer(int64_t frame, bool answer) {
    sightFrame_ = frame;
    sightAnswer_ = answer;
  }
  // The last refresh its icons were given; see IconRefresh.
  std::shared_ptr<IconRefresh> iconRefresh;

 protected:
  // A world point's ratio on the current map's ground rectangle; (0, 0) while no map lives.
  engine::Vector2 RatioOnMap(engine::Vector3 position) const;

 private:
  int64_t sightFrame_ = -1;
  bool sightAnswer_ = false;
};

// Tracks the ground point at the centre of the match camera's view (the camera on its own node
// unless one is named).
class CameraMinimapBinder : public MinimapBinder {
 public:
  engine::Ref<CameraManager> cameraManager;

  engine::Vector2 PositionRatio() const override;
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class MinimapRangeItem : public engine::Component {
 public:
  engine::Ref<MinimapBinder> Binder;
  engine::Ref<MinimapRange> Range;
  bool IsBind = false;

  virtual void Bind(MinimapBinder* binder, MinimapRange* range);
  virtual void UnBind();
  // Forgets where it was placed and any placing put off, as an icon just made has.
  void ForgetPlacing();
  void UpdatePosition();
  // Makes the placing a timed refresh put off while its map was closed (see Place).
  void PlacePutOff();

  // A binder's place on the map, read once for the icons of one timed refresh.
  struct BinderRatio {
    const MinimapBinder* binder = nullptr;
    engine::Vector2 ratio;
    engine::Vector2 Of(const MinimapBinder& b) {
      if (binder != &b) {
        ratio = b.PositionRatio();
        binder = &b;
      }
      return ratio;
    }
  };
  // What the icons of one timed refresh read once: their binder's place, the camera's width.
  struct RefreshPass {
    BinderRatio ratio;
    const CameraManager* camera = nullptr;
    float cameraWidth = 0;
  };

 protected:
  // UpdatePosition from a timed refresh: the range's rectangle is worked out once for all the icons
  // that refresh in this frame (the refreshes run one after the other, resizing nothing). With
  // putOff, a placing under a closed map waits until the map opens (see Place). Gives the binder.
  MinimapBinder* RefreshPosition(BinderRatio* ratio = nullptr, bool putOff = false);
  // The width of the range's map image per unit of the map's width; 0 while no map lives, so
  // sizes are kept rather than divided by nothing.
  float RangeUnitsPerMapUnit() const;
  // node().GetComponent<engine::RectTransform>().
  engine::RectTransform* OwnRect();
  // rt.SetSizeDelta(size) from a timed refresh: a rect transform laid out in the map image, or in
  // a rect transform laid out there (the icon's node under its child), is sized in the rectangle
  // of this frame's refreshes rather than one asked up the chain.
  void SizeInFrame(engine::RectTransform& rt, engine::Vector2 size);
  // Refreshes every interval after the first wait: on the timer of the binder's icons bound with
  // it (see IconRefresh), on its own where no manager lives.
  void RefreshEvery(float first, float interval);
  void LeaveRefresh();
  virtual void TimedRefresh(RefreshPass&) {}

 private:
  friend struct IconRefresh;
  std::shared_ptr<IconRefresh> refresh_;  // none: its own timer, if any
  // With a ratio, the binder's place is the one it holds. Gives the binder (Binder.get()).
  MinimapBinder* Place(bool sharedRect, BinderRatio* ratio, bool putOff = false);
  engine::Ref<engine::RectTransform> rt_;
  // The last placing: the anchored point, the map image's rectangle, the node's place after it.
  bool placed_ = false;
  // A placing put off under a closed map: the last one its refreshes would have made.
  bool putOff_ = false;
  engine::Vector2 placedAt_;
  engine::Rect placedIn_;
  engine::Vector3 placedLocal_;
  engine::Vector2 putOffAt_;
  engine::Rect putOffIn_;
};

// A role's icon: the self, ally or enemy picture, shown while the local side sees the role.
class RoleMinimapRangeItem : public MinimapRangeItem {
 public:
  engine::Ref<engine::Image> icon;
  float updateInterval = 0.1f;
  // The frames at 60 a second that one refresh interval spans: the icons' phases.
  static constexpr int kRefreshPhases = 6;
  engine::Ref<match::Role> role;

  void Bind(MinimapBinder* binder, MinimapRange* range) override;
  void UnBind() override;
  // Shows again what it showed as made, to be bound again.
  void Reset();
  void UpdateSprite();
  bool IsMinimapTagVisible() const;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void TimedRefresh(RefreshPass& pass) override { Refresh(&pass.ratio); }
  void Refresh(BinderRatio* ratio);
  engine::ScopedConnection selfMaked_;
  // The roster the last sight ask found (see IsMinimapTagVisible).
  mutable engine::Ref<match::TeamManager> teams_;
  // The picture as the template made it, given back to an icon bound again (see MinimapRange).
  struct Made {
    bool kept = false;
    bool enabled = true;
    std::string sprite;
    engine::Vector3 scale;
  };
  Made made_;
};

// The rectangle the match camera shows, as wide on the map as the view is (plus 6 units).
class CameraMinimapRangeItem : public MinimapRangeItem {
 public:
  float updateInterval = 0.1f;
  engine::Ref<CameraManager> cm;

  void Bind(MinimapBinder* binder, MinimapRange* range) override;
  void UnBind() override;
  void Refresh() { Refresh(false, nullptr); }
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void TimedRefresh(RefreshPass& pass) override { Refresh(true, &pass); }
  // From its timer: the range's rectangle is the one of this frame's refreshes, the view's place
  // and width the ones the pass read.
  void Refresh(bool timed, RefreshPass* pass);
};

// The poison circle: hidden while its drawer is off, else at its centre with its diameter.
class PoisonCircleMinimapRangeItem : public MinimapRangeItem {
 public:
  float updateInterval = 0.1f;
  engine::Ref<engine::Image> circleImage;
  engine::Ref<engine::RectTransform> circleRT;
  engine::Ref<world::DrawCircle> logicCircle;

  void Bind(MinimapBinder* binder, MinimapRange* range) override;
  void UnBind() override;
  void Refresh() { Refresh(false); }
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void TimedRefresh(RefreshPass& pass) override { Refresh(true, &pass.ratio); }
  // From its timer: the range's rectangle is the one of this frame's refreshes, the circle's place
  // the one the pass read.
  void Refresh(bool timed, BinderRatio* ratio = nullptr);
};

// A timed generator's spawn spot, placed once; its animation shows while the spot's
// FillPercentActived event, given to Follow, last reported true (the spot prepares a spawn).
class GeneratePositionMinimapRangeItem : public MinimapRangeItem {
 public:
  engine::Ref<engine::Node> animationObject;

  // Follows the spot (a GeneratePosition) on the binder's node.
  void Bind(MinimapBinder* binder, MinimapRange* range) override;
  void Follow(engine::Event<bool>& fillPercentActived);
  void UnBind() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::ScopedConnection fillActived_;
};

class MinimapRange : public engine::Component {
 public:
  engine::Ref<engine::RectTransform> bindRT;
  float itemScale = 1;
  engine::Vector3 ItemScale{1, 1, 1};
  std::vector<engine::Ref<MinimapRangeItem>> items;

  // A role's icon gone with its role waits hidden for the next role's, rather than being made
  // anew from its template (roles come and go through a match).
  void Add(MinimapBinder* binder);
  void Remove(MinimapBinder* binder);
  int FindItemIndex(const MinimapBinder* binder) const;

  // The map image's rectangle (bindRT's), worked out at the first ask of the given frame. Inline:
  // every timed icon asks, most after another one of the frame has worked it out.
  engine::Rect RectInFrame(engine::RectTransform& bind, int64_t frame) {
    if (rectFrame_ == frame && rectOf_.get() == &bind) return rect_;
    return WorkOutRect(bind, frame);
  }

  void Awake() override;
  // The map opens: its icons take the places their refreshes put off while it was closed.
  void OnEnable() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Rect WorkOutRect(engine::RectTransform& bind, int64_t frame);
  struct Spare {
    std::string templateName;
    engine::Ref<RoleMinimapRangeItem> icon;
  };
  std::vector<Spare> spare_;
  int64_t rectFrame_ = -1;
  // Weak: a map picture made where a destroyed one stood is not taken for it.
  engine::Ref<engine::RectTransform> rectOf_;
  engine::Rect rect_;
};

class MinimapRangeManager : public engine::Component {
 public:
  static MinimapRangeManager* Instance();
  std::vector<engine::Ref<MinimapRange>> ranges;

  void Add(MinimapBinder* binder);
  void Remove(MinimapBinder* binder);

  void Awake() override;
  void OnDestroy() override;

 private:
  friend class MinimapRangeItem;
  int refreshes_ = 0;  // names the icons' shared timers
};

}  // namespace hud
