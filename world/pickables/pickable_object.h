#pragma once
// Items, weapons and resources lying on the map. Contact is judged only on the master client
// (the owner of the map registry's view): the first role to touch a pickable claims it, and the
// registry sends its activation to all; only the client that owns that role acts on it. Every
// client takes back a pickable lying well outside the started poison circle.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"

namespace engine {
class Node;
class Context;
class SpriteRenderer;
}  // namespace engine

namespace world {

class PickableObjectInfo;
class ItemInfo;
class ResItemInfo;
enum class BuildResType : int;

class PickableObject : public engine::Component {
 public:
  static constexpr int MaxDropCount = 10;
  static constexpr float CheckDeleteInterval = 5.0f;
  // After an activation the master admits no other role for this long, also when the holder
  // left: the holder's client may still be taking it (its removal is a round trip away).
  static constexpr float ClaimHoldTime = 1.0f;

  const PickableObjectInfo* info = nullptr;
  bool ignoreOnTriggerExit = false;
  // The role node that holds it on the master client, none when free.
  engine::Ref<engine::Node> picker;
  // Shows the count's picture (SceneObjectConfig's count sprites); optional.
  engine::Ref<engine::SpriteRenderer> countSpriteRender;

  virtual const PickableObjectInfo* GetInfo() const { return info; }
  int Count() const { return count_; }
  virtual void SetCount(int value) { count_ = value; }

  // Taken by `picker` (none when unknown): the kind's pick effect, its sound when the match
  // camera follows the picker, then back to the pool under the template's name.
  virtual void OnPick(engine::Node* picker);
  // A role's activation changed, as decided by the registry's owner.
  virtual void OnTriggerActive(engine::Node* role, bool isActive) {}
  // Back to the pool when the started poison circle lies more than 5 units inside it.
  void CheckDeleteOutPoisonCircle();

  void OnEnable() override;
  void OnDisable() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "info" (path of the kind's config asset), "count", "countSpriteRender" (component
  // reference).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  int count_ = 1;

 private:
  friend class MapManager;
  double claimedUntil_ = -1;
  int registryId_ = -1;  // the map registry's id while registered there
};

// The world pickable of an inventory item: straight into the toucher's inventory when it fits,
// else active for that role's nearby-item list.
class PickableItem : public PickableObject {
 public:
  struct Events {
    engine::Event<PickableItem*> Generated;
    engine::Event<engine::Node*, PickableItem*> Picked;          // (activator, item)
    engine::Event<engine::Node*, PickableItem*, bool> Actived;   // (activator, item, isActive)
  };
  static Events& Statics(engine::Context& ctx);

  engine::Ref<engine::Node> activator;

  const ItemInfo* Item() const;
  // The text form: the item kind's name (empty without a kind).
  std::string ToString() const;
  // At most MaxDropCount.
  void SetCount(int value) override;
  bool Active() const { return isActive_; }
  void SetActive(bool value);
  // Asks the registry to remove it as taken by `picker`, when this client owns the picker.
  void Pick(engine::Node* picker);
  void OnTriggerActive(engine::Node* role, bool isActive) override;

  void OnEnable() override;
  void OnDisable() override;

 private:
  bool isActive_ = false;
};

// The world pickable of a build resource; it stays held by the first role that touched it.
class PickableRes : public PickableObject {
 public:
  // Every enabled resource pickable in enable order.
  static const std::vector<engine::Ref<PickableRes>>& AllResItems(engine::Context& ctx);

  const ResItemInfo* ResItem() const;
  // The kind's resource type; Brick without a kind.
  BuildResType ResType() const;
  // Ignored unless the kind allows it; then a fifth of the value, 10 from 55 on.
  void SetCount(int value) override;
  void OnTriggerActive(engine::Node* role, bool isActive) override;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
};

}  // namespace world
