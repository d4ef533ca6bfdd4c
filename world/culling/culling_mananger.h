#pragma once
// Switching far-off map pieces off: each piece's CullingItem names the child nodes to switch and a
// bounding sphere; the scene's CullingMananger keeps every registered sphere in one dense array
// that the engine's culling group watches against the match camera, switches items on and off as
// the group reports, and refreshes the spheres of moving items ten times a second.
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/object.h"
#include "engine/math/ray.h"
#include "engine/math/vector.h"

namespace engine {
class Camera;
class CullingGroup;
struct CullingGroupEvent;
}  // namespace engine

namespace world {

class CullingItem : public engine::Component {
 public:
  std::vector<engine::Ref<engine::Node>> objects;  // switched with the item's visibility
  float radius = 0;
  engine::Vector3 offset;
  int cullingId = -1;
  int dynamicId = -1;
  bool isCulling = false;
  bool isDynamic = false;
  engine::BoundingSphere boundingSpere;

  // The sphere at the item's position now (also kept in boundingSpere).
  engine::BoundingSphere BoundingSphere();
  // Switches every listed node; one that no longer exists is logged and skipped.
  void SetVisible(bool value);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  // Data: "objects" (node paths), "radius", "offset", "isDynamic".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class CullingMananger : public engine::Component {
 public:
  int capacity = 1024;
  int dynamicCapacity = 128;
  float duration = 0.1f;
  engine::Ref<engine::Camera> targetCamera;  // the match camera when the scene names none

  CullingMananger();
  ~CullingMananger() override;

  static CullingMananger* Instance(engine::Context* ctx = engine::Context::Current());

  int count() const { return count_; }
  int dynamicCount() const { return dynamicCount_; }
  const engine::BoundingSphere* spheres() const { return spheres_.data(); }
  CullingItem* ItemAt(int id) const;
  engine::CullingGroup* group() const { return group_.get(); }

  void Add(CullingItem& item);
  void Remove(CullingItem& item);
  // The next free index, or -1 (logged) when the arrays are full.
  int AllocateID();
  void FreeId(int id);
  void AddDynamic(CullingItem& item);
  void RemoveDynamic(CullingItem& item);
  // The item's centre in the target camera's viewport lies within -0.1..1.1 on both axes.
  bool IsContains(CullingItem& item) const;
  void UpdateVisible(bool isVisible);
  // For one picture of everything (the snapshot camera), and back.
  void ShowAll();
  void Restore();
  // The moving items' spheres, at most every `duration` seconds.
  void Refresh();

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  // Data: "capacity", "dynamicCapacity", "duration", "targetCamera".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnStateChanged(const engine::CullingGroupEvent& ev);
  std::vector<engine::BoundingSphere> spheres_;
  std::vector<engine::Ref<CullingItem>> items_;
  std::vector<engine::Ref<CullingItem>> dynamicItems_;
  std::vector<int> query_;
  int count_ = 0;
  int dynamicCount_ = 0;
  double nextUpdateTime_ = 0;
  std::unique_ptr<engine::CullingGroup> group_;
};

}  // namespace world
