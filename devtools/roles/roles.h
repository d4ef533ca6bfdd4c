#pragma once
// Helpers for trying roles and maps outside the normal match flow: a test scene's role spawner,
// the placed role made local, the hand-made level's placement check (editor only) and the
// poison circle's preview.
#include <set>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "match/role/role_init_data.h"

namespace match {
class Role;
}
namespace world {
class CustomMap;
class PickableObject;
class PoisonCircleInfo;
class SceneObjectBase;
}  // namespace world

namespace devtools {

class RoleInitializer : public engine::Component {
 public:
  struct Slot {
    bool isEnable = true;
    bool isSelf = false;
    engine::Ref<match::Role> role;
    match::RoleInitData initData;
    engine::Ref<engine::Node> spawnPoint;
  };
  std::vector<Slot> slots;

  // The local slot's role on every client; the other slots' (room objects) only on the master
  // client, none elsewhere.
  match::Role* SpawnNewRole(Slot& slot);
  void InitForRole(Slot& slot);
  bool finished() const { return finished_; }

  void Start() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  engine::Routine Run();
  bool finished_ = false;
};

class MakeSelfRole : public engine::Component {
 public:
  engine::Ref<match::Role> selfRole;
  void Start() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
};

class MapChecker : public engine::Component {
 public:
  static MapChecker* Instance(engine::Context* ctx = engine::Context::Current());

  std::string mapManagerTemplate;
  engine::Ref<world::CustomMap> map;
  std::set<world::SceneObjectBase*> allSceneObjects;
  std::set<world::PickableObject*> allPickables;

  void Check();
  bool CheckRootNodeIsOk();
  void CheckObjectAlwaysUnderRootnode();
  void CheckForMapManager();

  void Awake() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  void Walk(engine::Node& node);
  bool kept_ = false;
};

class PoisonCirclePreviewer : public engine::Component {
 public:
  const world::PoisonCircleInfo* info = nullptr;
  int mapWidth = 200;
  int mapHeight = 200;
  std::vector<engine::Ref<engine::Node>> fixedPointTransforms;
  std::string drawCircleTemplate;

  void Refresh();
  void ClearCircles();
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
};

}  // namespace devtools
