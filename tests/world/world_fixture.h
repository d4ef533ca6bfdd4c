/*
 * Builds the small world that single-client tests run in. World adds the kinds and their templates
 * first, then the registry node, and last sizes the grid with Reset. A kind and its template are
 * joined by the template name, and each template holds a pointer to a kind that the context's
 * config assets own, so neither is of use without that context. World keeps its context current
 * for its whole life, which lets tests look up kinds and managers without passing it.
 */
#pragma once
// A client context with a map registry on a grid, and the scene-object and pickable kinds made
// in code, for the world's single-client tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/node.h"
#include "engine/net/room_view.h"
#include "engine/render/camera.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/register_world.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace worldtest {

// Only the console is silenced: the logger still counts messages, which World's Errors and
// Warnings rely on.
inline engine::Context::Options Quiet(const std::string& name = "client") {
  engine::Context::Options o;
  o.name = name;
  o.consoleLog = false;
  return o;
}

// Kinds made in code: "Wall" (id 1, 2x2, Construction), "Grass" (id 4, 2x2, Grass), "Brick"
// (id 2, destroyable, 500 hp, drops pickable 3), and the pickable "Res" (id 3).
inline void AddKinds(engine::Context& ctx) {
  // Comes before the first Add, because a kind's id is checked and registered as the asset is
  // added.
  world::RegisterWorldKinds(ctx);
  auto& cat = ctx.Service<foundation::ConfigAssets>();
  auto res = std::make_unique<world::PickableObjectInfo>();
  res->id = 3;
  res->templateName = "T/Res";
  // Add takes over the object and returns a reference to it; the address is kept because the
  // brick's drop and the "T/Res" template both point at this very asset. So the pickable has to be
  // added before the brick.
  const world::PickableObjectInfo* resPtr = &cat.Add("test/Res", std::move(res));
  auto wall = std::make_unique<world::SceneObjectInfo>();
  wall->id = 1;
  wall->mapMask = 2;
  wall->xGridCount = wall->yGridCount = 2;
  wall->lifeTime = 0;
  wall->templateName = "T/Wall";
  const world::SceneObjectInfo* wallPtr = &cat.Add("test/Wall", std::move(wall));
  auto grass = std::make_unique<world::SceneObjectInfo>();
  grass->id = 4;
  grass->mapMask = 1;
  grass->xGridCount = grass->yGridCount = 2;
  grass->lifeTime = 0;
  grass->templateName = "T/Grass";
  const world::SceneObjectInfo* grassPtr = &cat.Add("test/Grass", std::move(grass));
  auto brick = std::make_unique<world::DigableSceneObjectInfo>();
  brick->id = 2;
  brick->mapMask = 2;
  brick->attrMask = 3;
  brick->xGridCount = brick->yGridCount = 2;
  brick->lifeTime = 0;
  brick->maxHP = 500;
  brick->itemToDrop = resPtr;
  brick->templateName = "T/Brick";
  const world::DigableSceneObjectInfo* brickPtr = &cat.Add("test/Brick", std::move(brick));

  // Makes a template builder for a given kind. The pointer is captured by value, since the
  // parameter is gone by the time the template is instantiated.
  auto invincible = [](const world::SceneObjectInfo* info) {
    return [info](engine::Node& root) {
      root.AddComponent<foundation::Entity>();
      root.AddComponent<world::InvincibleSceneObject>().sceneObjectInfo = info;
    };
  };
  ctx.templates().Add("T/Wall", invincible(wallPtr));
  ctx.templates().Add("T/Grass", invincible(grassPtr));
  // Unlike the others, the brick gets a blockable entity and a part that takes damage, with its
  // kind in a field of another name.
  ctx.templates().Add("T/Brick", [brickPtr](engine::Node& root) {
    root.AddComponent<foundation::Entity>().IsBlockable = true;
    root.AddComponent<world::DigableSceneObject>().sceneItemInfo = brickPtr;
  });
  ctx.templates().Add("T/Res", [resPtr](engine::Node& root) { root.AddComponent<world::PickableObject>().info = resPtr; });
}

// The match scene's registry: a node with a room view (scene view 2), an Entity and the registry,
// with the match's poison circle on it where asked.
inline world::MapManager& AddMapManager(engine::Context& ctx, int viewId = 2, bool poisonCircle = false) {
  engine::Node* n = ctx.CreateNode("MapManager");
  // Clients that share a room each call this with the same id, so their registries carry the same
  // view number.
  n->AddComponent<engine::room::RoomView>().SetSceneViewId(viewId);
  n->AddComponent<foundation::Entity>();
  n->AddComponent<world::DigableSceneObjectMananger>();
  // Off by default, as World has no use for it; a test may also put the circle on the returned
  // registry's node afterwards.
  if (poisonCircle) n->AddComponent<world::PoisonCircle>();
  return n->AddComponent<world::MapManager>();
}

// The match camera: straight down over `at`, 2 * orthoSize deep, following `binder`.
class MatchCamera : public engine::Component, public foundation::ICameraManager {
 public:
  engine::Ref<engine::Camera> camera;
  engine::Ref<engine::Node> binder;
  engine::Node* Binder() const override { return binder.get(); }
  // Following is set through the binder field, so a request to bind to a point does nothing.
  void Bind(engine::Vector3) override {}
  engine::Camera* bindCamera() const override { return camera.get(); }
  // 0 while no camera is set; with the default size of 5 it is 10.
  float Height() const override { return camera ? 2 * camera->orthographicSize : 0; }
  void Shake(float, float, float) override {}

  static MatchCamera& Make(engine::Context& ctx, engine::Vector3 at, float orthoSize = 5) {
    // The screen size fixes the aspect: at 800 by 600 a view 10 units deep is about 13.3 wide, so
    // tests get the same view on any machine.
    ctx.device().SetScreenSize(800, 600);
    engine::Node* n = ctx.CreateNode("MatchCamera");
    n->SetPosition({at.x, 20, at.z});
    n->SetRotation(engine::Quaternion::Euler(90, 0, 0));
    auto& cam = n->AddComponent<engine::Camera>();
    cam.orthographic = true;
    cam.orthographicSize = orthoSize;
    auto& cm = n->AddComponent<MatchCamera>();
    cm.camera = &cam;
    // Done last, when the camera is set, so whoever looks the manager up finds one with a real
    // height.
    engine::Provide<foundation::ICameraManager>(ctx, &cm, &cm);
    return cm;
  }
};

struct World {
  // The order of these members matters: the scope needs a built context, and as members go in
  // reverse order it ends before the context does.
  engine::Context ctx{Quiet()};
  engine::Context::Scope scope{ctx};
  // Not owned: the registry lives on a node of the context.
  world::MapManager* map = nullptr;
  explicit World(int size = 100) {
    AddKinds(ctx);
    map = &AddMapManager(ctx);
    map->Reset(size, size);
  }
  // A piece placed by hand (as a level's own), not registered.
  template <class T = world::SceneObjectBase>
  T* Place(const std::string& tpl, engine::Vector3 pos) {
    // Gives null when the template yields no node, so tests check the result before they use it.
    engine::Node* n = ctx.Instantiate(tpl, pos);
    return n ? n->GetComponent<T>() : nullptr;
  }
  // Failed asserts count as errors too. The sum runs from the start of the context, so a test
  // compares it with an earlier reading.
  int Errors() { return ctx.logger().Count(engine::LogType::Error) + ctx.logger().Count(engine::LogType::Assert); }
  int Warnings() { return ctx.logger().Count(engine::LogType::Warning); }
};

}  // namespace worldtest
