#pragma once
// Timed spawners of special map objects: the master client draws one seed and sends it in
// "RPCStartGenerator"; every client computes the same schedule from it (spawn times from the
// match start or a poison-circle stage, spots at random or nearest to a circle centre) and runs it
// by itself: a prepare phase with a notice and a draining fill bar on the spot, then a local
// instantiation. The static events (Statics) let the minimap, tips and bots follow.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/math/vector.h"
#include "engine/net/room_view.h"
#include "foundation/config/config_asset.h"

namespace engine {
class Context;
class Image;
class SkeletonAnimation;
}  // namespace engine

namespace world {

class GeneratePosition;
class ObjectGenerator;

class ObjectGeneratorInfo : public foundation::ConfigAsset {
 public:
  enum class TimeType : int { TimePassed = 0, PoisonCircle = 1 };
  enum class PositionType : int { Random = 0, NearNextPoinsonCircle = 1, NearCurrentPoinsonCircle = 2 };
  struct GenSlot {
    TimeType timeType = TimeType::PoisonCircle;
    PositionType positionType = PositionType::Random;
    int poisonCircleDecreaseId = -1;
    int seconds = 20;
    std::string templateName;  // "template"
  };

  int prepareSecondsBeforeGen = 0;
  std::vector<GenSlot> slots;
  // The spot indexes still to draw for random placement; shared by the generators of this asset.
  mutable std::vector<int> posIds;

  // The title of the scene-object kind made from the slot's template; the template name (logged)
  // when no kind names it.
  static std::string GenObjName(const GenSlot& slot, engine::Context& ctx);
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class ObjectGenerator : public engine::Component, public engine::room::RpcTarget {
 public:
  static constexpr const char* kNotice = "提示：<color=yellow>{0}</color>将在<color=yellow>{1}</color>秒后刷出";
  static constexpr float kNoticeTime = 5;
  static constexpr float kStartDelayWithoutMatch = 0.1f;

  struct GenRecord {
    int posId = 0;
    double prepareTime = 0;
    double genTime = 0;
    ObjectGeneratorInfo::GenSlot slot;
  };
  // The static events of the context's generators.
  struct Events {
    engine::Event<ObjectGenerator*, const std::string&, GeneratePosition*, float> Prepared;
    engine::Event<ObjectGenerator*, engine::Node*, GeneratePosition*> Generated;
  };
  static Events& Statics(engine::Context& ctx);

  engine::Ref<engine::room::RoomView> roomView;  // found on the node when not given
  const ObjectGeneratorInfo* info = nullptr;
  std::vector<engine::Ref<GeneratePosition>> genPositions;

  const std::vector<GenRecord>& records() const { return records_; }
  const std::vector<engine::Ref<engine::Node>>& objects() const { return objects_; }
  int currRecordId() const { return currRecordId_; }
  bool HasStarted() const { return started_; }
  // Over the current record: the share of the prepare phase passed (at most 1), and whether its
  // spawn is still to come.
  float PreparePercent() const;
  bool IsPreparing() const;

  // Sends the start with a fresh seed when this client owns the generator's view.
  void Run();
  // The schedule entry of one slot; an unknown time type never spawns, an unknown placement
  // uses spot 0 (both logged).
  GenRecord CalRecord(int slotId, float delay, const std::vector<engine::Vector3>& poses);

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void RPCStartGenerator(int seed, const engine::room::MessageInfo& info);

  void Awake() override;
  void Start() override;
  // Data: "info" (an ObjectGeneratorInfo), "roomView", "genPositions" (GeneratePosition paths).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  double CalGenTime(const ObjectGeneratorInfo::GenSlot& slot, float delay) const;
  int RandomPosId(const std::vector<engine::Vector3>& poses) const;
  engine::Routine StartWithoutMatch();
  engine::Routine RunRecords();
  void Prepare(const GenRecord& r);
  void Generate(const GenRecord& r);
  GeneratePosition* PositionAt(int posId) const;

  std::vector<GenRecord> records_;
  std::vector<engine::Ref<engine::Node>> objects_;
  int currRecordId_ = 0;
  bool started_ = false;
};

// A generator's spawn spot: its idle, prepare and generate animations and the fill bar that
// drains over the prepare phase; the minimap's spot icon follows FillPercentActived.
class GeneratePosition : public engine::Component {
 public:
  engine::Ref<engine::SkeletonAnimation> animation;
  std::string idleAni;
  std::string prepareAni;
  std::string generateAni;
  engine::Ref<engine::Image> fillPercentImage;
  engine::Ref<ObjectGenerator> generator;
  engine::Event<bool> FillPercentActived;

  bool FillPercentAcitive() const;
  // Shows or hides the node above the fill image and raises FillPercentActived.
  void SetFillPercentAcitive(bool value);
  float FillPercent() const;
  void SetFillPercent(float value);

  void Awake() override;
  void Start() override;
  void Update() override;
  // Data: "animation", "idleAni", "prepareAni", "generateAni", "fillPercentImage".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Loop(const std::string& name);
  bool fillActive_ = false;
};

}  // namespace world
