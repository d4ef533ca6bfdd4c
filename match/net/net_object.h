#pragma once
// The network identity of a scene object: its entity and room view. It is in the client's
// NetObjectsManager while enabled.
#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/net/room_view.h"
#include "foundation/contracts/entity_parts.h"
#include "foundation/entity/entity.h"

namespace match {

class NetObject : public engine::Component, public foundation::INetObject {
 public:
  engine::Ref<foundation::Entity> entity;
  engine::Ref<engine::room::RoomView> view;

  int Id() const override;
  bool IsMine() const override;
  void OutputIsMine();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
};

}  // namespace match
