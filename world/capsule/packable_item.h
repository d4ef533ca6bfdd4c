#pragma once
// What a capsule carries of a building: the packable part of a scene object, and one packed entry
// (the kind and its offset from the region's centre).
#include <memory>
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"

namespace world {

class SceneObjectBase;
class SceneObjectInfo;

// One packed building.
class IUnpackable {
 public:
  virtual ~IUnpackable() = default;
  virtual const SceneObjectInfo* Info() const = 0;
  virtual engine::Vector3 Offset() const = 0;
  virtual void SetOffset(engine::Vector3 offset) = 0;
  // The template name of the kind's outline (its buildAreaTemplate); empty for none.
  const std::string& DrawAreaTemplate() const;
};

class PackableItemSnapshot final : public IUnpackable {
 public:
  explicit PackableItemSnapshot(const SceneObjectInfo* info, engine::Vector3 offset = {}) : info_(info), offset_(offset) {}
  const SceneObjectInfo* Info() const override { return info_; }
  engine::Vector3 Offset() const override { return offset_; }
  void SetOffset(engine::Vector3 offset) override { offset_ = offset; }

 private:
  const SceneObjectInfo* info_;
  engine::Vector3 offset_;
};

// The packable part of a scene object; the scene object's packableItem points to it.
class PackableItemBase : public engine::Component {
 public:
  virtual SceneObjectBase* SceneObject() const = 0;
  virtual std::unique_ptr<IUnpackable> Pack() const = 0;
  // Enabled and on an active node. A sprung trap writes false, so it is not packed back.
  bool IsValid() const;
  void SetIsValid(bool on) { SetEnabled(on); }
};

class PackableItem final : public PackableItemBase {
 public:
  engine::Ref<SceneObjectBase> sceneObject;  // data: "sceneObject" (component ref; default: own node's)

  SceneObjectBase* SceneObject() const override;
  std::unique_ptr<IUnpackable> Pack() const override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace world
