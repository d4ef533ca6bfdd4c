#pragma once
// The shrinking safe circle of a match, one per match scene (Instance). The master's start call
// reaches BeginDecrease on every client with the message's age and a seed; from the seed, the
// map's stage table and rectangle every client computes the same circles and timetable, then
// shrinks, poisons the roles outside, warns and counts down locally with no further messages.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/math/vector.h"
#include "world/poison/poison_circle_info.h"

namespace engine {
class LineRenderer;
}

namespace world {

// A circle outline drawn by the line renderer of its own node.
class DrawCircle : public engine::Component {
 public:
  float radius = 3;
  float Radius() const { return radius; }
  void SetRadius(float r) { radius = r; }
  // Segments of a circle of radius r: clamp(int(r * 2pi / 1.5) + 1, 10, 100).
  static int CalculatePointCount(float r);

  void Start() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // Writes the outline of lastPosition_ and lastRadius_ (the line asks when it is read).
  static void WriteOutline(const engine::Component& self, std::vector<engine::Vector3>& points);
  engine::Ref<engine::LineRenderer> line_;
  float lastRadius_ = -1;
  engine::Vector3 lastPosition_{};
  // (cos, sin) of each point's angle for unitCount_ points, made when an outline is written.
  mutable int unitCount_ = 0;
  mutable std::vector<engine::Vector2> unit_;
};

// Scales the darkening mask to the current radius.
class PoisonCircleMask : public engine::Component {
 public:
  float initRadius = 1;  // the radius shown at unit scale
  void SetRadius(float v);
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class PoisonCircle : public engine::Component {
 public:
  static constexpr float BuffCheckerInterval = 0.5f;
  static constexpr float NotifyTimeBeforeDecrease = 10;

  // Data: "currentCircle", "nextCircle", "mask" (component references), "countDownSound".
  engine::Ref<DrawCircle> drawCurrentCircle;
  engine::Ref<DrawCircle> drawNextCircle;
  engine::Ref<PoisonCircleMask> poisonCircleMask;
  std::string countDownSound;

  static PoisonCircle* Instance(engine::Context* ctx = engine::Context::Current());
  // True without a circle; isSafeArea tests against the current stage's target circle.
  static bool IsSafe(engine::Context* ctx, engine::Vector3 position, bool isSafeArea, float offset);

  // (age of the start call in seconds, seed)
  engine::Event<float, int> DecreaseBegun;
  void BeginDecrease(float updateTime, int seed);
  // Ends the shrinking, the poison check, the count-down and the warnings already scheduled.
  void Stop();

  bool IsStart() const { return isStart_; }
  bool IsDecreasing() const { return isDecreasing_; }
  float NextDecreaseTime() const { return nextDecreaseTime_; }
  int CurrentDecreaseId() const { return currentDecreaseId_; }
  int TotalDecreaseTimes() const;
  bool IsLastDecrease() const { return currentDecreaseId_ + 1 == TotalDecreaseTimes(); }
  engine::Vector3 Position() const;
  void SetPosition(engine::Vector3 p);
  float Radius() const;
  void SetRadius(float r);
  engine::Vector3 NextPosition() const { return nextPosition_; }
  void SetNextPosition(engine::Vector3 p);
  float NextRadius() const { return nextRadius_; }
  void SetNextRadius(float r);
  bool CurrentCircleActive() const;
  void SetCurrentCircleActive(bool on);
  bool NextCircleActive() const;
  void SetNextCircleActive(bool on);
  engine::Vector3 InitPosition() const;
  float InitRadius() const;
  float MaxRadius() const;

  engine::Vector3 GetPos(int decreaseId, bool isNext) const;
  float GetDecreaseTime(int decreaseId) const;
  const std::vector<PoisonCircleInfo::CircleInfo>& Circles() const { return nextCircles_; }
  const std::vector<float>& StartTimes() const { return starts_; }
  const std::vector<float>& EndTimes() const { return ends_; }

  // The current map's stage table (none without a map or config).
  const PoisonCircleInfo* Info() const;

  void Awake() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Setup(int seed, float timePassed);
  engine::Routine _Run();
  engine::Routine _CheckBuff();
  engine::Routine _PlayDecreaseCountDown();
  void NotifyPoisonWillDecrease();
  void NotifyDecreaseCountDown();
  void NotifyPoisonDecrease();

  std::vector<PoisonCircleInfo::CircleInfo> nextCircles_;
  std::vector<float> starts_, ends_;
  float nextRadius_ = 0;
  engine::Vector3 nextPosition_{};
  bool isStart_ = false;
  bool isDecreasing_ = false;
  float nextDecreaseTime_ = 0;
  int currentDecreaseId_ = 0;
  // Without wired circle nodes the circle still runs on these.
  engine::Vector3 position_{};
  float radius_ = 0;
  bool currentActive_ = false;
  bool nextActive_ = false;
};

}  // namespace world
