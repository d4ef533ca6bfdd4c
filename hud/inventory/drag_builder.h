#pragma once
// The drag-build surface: press and drag on the ground area to aim the selected buildable at the
// point under the finger and try to place it at every drag step, so one stroke lays a line of
// pieces. Its Instance, IsDragging and DragBuildId let a capsule region treat the pieces of one
// stroke as one group.
#include "engine/core/context.h"
#include "engine/core/object.h"
#include "engine/ui/event_system.h"
#include "hud/binding/local_role_bindable.h"

namespace match {
class Role;
}
namespace world {
class Inventory;
class InventoryInfo;
class RoleBuildRange;
}  // namespace world

namespace hud {

class DragBuilder : public LocalRoleBindable,
                    public engine::IDragHandler,
                    public engine::IPointerDownHandler,
                    public engine::IPointerUpHandler {
 public:
  const world::InventoryInfo* inventoryInfo = nullptr;  // data: "inventoryInfo" (asset path)

  // The surface while a local role is bound; none otherwise.
  static DragBuilder* Instance(engine::Context* ctx = engine::Context::Current());
  bool IsDragging() const { return isDragging_; }
  int DragBuildId() const { return dragBuildId_; }

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnPointerDown(engine::PointerEventData& e) override;
  void OnPointerUp(engine::PointerEventData& e) override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void DragStep(const engine::PointerEventData& e);
  world::Inventory* inventory() const;

  bool isDragging_ = false;
  int dragBuildId_ = 0;
  engine::Ref<match::Role> role_;
  engine::Ref<world::RoleBuildRange> range_;
  engine::Ref<engine::Node> owner_;  // the role node whose inventory is used
};

}  // namespace hud
