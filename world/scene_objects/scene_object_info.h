#pragma once
// The kinds of placed map pieces: a config asset per kind with its byte id 1..127 (the kind
// travels in remote calls as that byte), masks, template, footprint and lifetime. The kinds of
// one context are registered by id when they load (SceneObjectInfo::GetObject).
#include <string>
#include <vector>

#include "engine/math/vector.h"
#include "foundation/audio/player_sound.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/id_registry.h"
#include "foundation/entity/entity_types.h"

namespace engine {
class Node;
class Context;
}  // namespace engine

namespace world {

class PickableObjectInfo;

class SceneObjectInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = SceneObjectInfo;
  static constexpr foundation::IdFamily kIdFamily{"SceneObjectInfo", "SceneObjectInfo",
                                                  "Can not find SceneObjectInfo for id {0}"};

  int id = 0;
  std::string title;
  int attrMask = 0;
  int mapMask = 0;
  foundation::SurfaceType surfaceType = foundation::SurfaceType::Hard;
  std::string templateName;           // "template"
  std::string buildAreaTemplate;
  int xGridCount = 1;
  int yGridCount = 1;
  int lifeTime = 20;                  // seconds a created piece lives; 0 or less: unlimited
  std::string bornAni;
  std::string idleAni;
  std::string autoDestroyExplosionTemplate;
  foundation::PlayerSound dieSound;

  int Area() const { return xGridCount * yGridCount; }

  // The kind registered under `id` in the current context; none with an error log.
  static const SceneObjectInfo* GetObject(int id, engine::Context* ctx = nullptr);
  // The lowest free id of 1..126, else 0 with an error naming this asset (an authoring aid).
  int GetEmptyID() const;

  // Instantiates the template at `position` with the parent's rotation under `parent`; the
  // pieces are not registered. Empty for a kind without a template.
  virtual std::vector<engine::Node*> Instantiate(engine::Vector3 position, engine::Node* parent) const;
  virtual std::vector<engine::Node*> InstantiateForEditor(engine::Vector3 position, engine::Node* parent) const { return {}; }

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override;

 protected:
  void LoadBase(const engine::Json& f, foundation::ConfigReader& r);
};

class DigableSceneObjectInfo : public SceneObjectInfo {
 public:
  int maxHP = 500;
  const PickableObjectInfo* itemToDrop = nullptr;
  float buildTime = 0;  // 0: no build-up
  float buildInitHPPercent = 0.2f;
  std::string takeDamageAni;
  std::string dieExplosionTemplate;
  std::string takeDamageExplosion;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// A group of kinds placed at cell offsets from one position.
class CombinedSceneObjectInfo : public SceneObjectInfo {
 public:
  struct Slot {
    const SceneObjectInfo* sceneObjectInfo = nullptr;
    int gridX = 0;
    int gridY = 0;
  };
  std::vector<Slot> slots;
  bool hasSlots = false;  // "slots" was given

  std::vector<engine::Node*> Instantiate(engine::Vector3 position, engine::Node* parent) const override;
  std::vector<engine::Node*> InstantiateForEditor(engine::Vector3 position, engine::Node* parent) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;

 private:
  using Instantiator = std::vector<engine::Node*> (SceneObjectInfo::*)(engine::Vector3, engine::Node*) const;
  // Each slot's kind at its grid offset, one way of instantiating; its first node per slot.
  std::vector<engine::Node*> InstantiateSlots(engine::Vector3 position, engine::Node* parent, Instantiator each) const;
};

// Registers the scene-object kinds under their data names.
void RegisterSceneObjectKinds(engine::Context& ctx);

}  // namespace world
