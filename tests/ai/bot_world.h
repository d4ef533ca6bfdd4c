#pragma once
// A small world for the bot tasks: one client of the whole-match harness in room "R" with an
// open walkable field, a match camera looking down on it, and helpers that make roles (robots of
// client 0 by default) and run one task of a tree on a bot, ticked as the scheduler would.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ai/role_ai.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/device.h"
#include "engine/render/camera.h"
#include "foundation/contracts/match_camera.h"
#include "tests/match/role_world.h"

namespace bottest {

class FixedCamera : public engine::Component, public foundation::ICameraManager {
 public:
  engine::Ref<engine::Camera> camera;
  engine::Node* Binder() const override { return nullptr; }
  void Bind(engine::Vector3) override {}
  engine::Camera* bindCamera() const override { return camera.get(); }
  float Height() const override { return camera ? 2 * camera->orthographicSize : 0; }
  void Shake(float, float, float) override {}
};

struct BotWorld {
  matchtest::RoleWorld w{1};
  int nextId = 100;

  BotWorld() {
    EXPECT_TRUE(w.JoinAll());
    matchtest::BuildOpenField(ctx(), 60);
    ctx().device().SetScreenSize(800, 600);
    engine::Context::Scope scope(ctx());
    engine::Node* n = ctx().CreateNode("MatchCamera");
    n->SetPosition({20, 30, 20});
    n->SetRotation(engine::Quaternion::Euler(90, 0, 0));
    auto& cam = n->AddComponent<engine::Camera>();
    cam.orthographic = true;
    cam.orthographicSize = 8;  // a box about 23 wide and 16 deep around a bot
    auto& cm = n->AddComponent<FixedCamera>();
    cm.camera = &cam;
    engine::Provide<foundation::ICameraManager>(ctx(), &cm, &cm);
  }
  engine::Context& ctx() { return w.ctx(0); }
  double Now() { return ctx().time().time; }
  void Step(float seconds) { w.Step(seconds); }

  match::Role* Role(engine::Vector3 at, int team, ai::RoleAILevel level = ai::RoleAILevel::Level2) {
    const int id = nextId++;
    auto d = matchtest::RoleWorld::Data(id, std::string("R").append(std::to_string(id)), team, true);
    d.level = level;
    match::Role* r = w.Create(0, d, at);
    if (r) r->node().SetActive(true);
    return r;
  }

  // A tree made of one task (fields as JSON) on the bot's node, with its "role" variable set.
  engine::bt::BehaviourTree* Give(match::Role* bot, const engine::Json& task, const std::string& name = "t") {
    engine::Context::Scope scope(ctx());
    engine::Json tree = {{"variables", engine::Json::array({{{"name", "role"}, {"type", "role"}}})}, {"root", task}};
    auto asset = ctx().Service<engine::bt::TreeLibrary>().Add(name + std::to_string(nextId++), tree);
    EXPECT_TRUE(asset) << task.dump();
    auto* t = &bot->node().AddComponent<engine::bt::BehaviourTree>();
    t->restartWhenComplete = false;
    t->Build(asset);
    t->SetVariable<engine::Ref<match::Role>>("role", bot);
    return t;
  }
  // Ticks the tree until it ends (or `seconds` passed), once every `interval` of game time.
  engine::bt::Status Run(engine::bt::BehaviourTree* t, float seconds = 5, float interval = 0.1f) {
    engine::bt::Status s = engine::bt::Status::Inactive;
    for (float at = 0; at <= seconds; at += interval) {
      {
        engine::Context::Scope scope(ctx());
        s = t->Tick();
      }
      if (s == engine::bt::Status::Success || s == engine::bt::Status::Failure) return s;
      Step(interval);
    }
    return s;
  }
  engine::bt::Status Once(engine::bt::BehaviourTree* t) {
    engine::Context::Scope scope(ctx());
    return t->Tick();
  }
};

}  // namespace bottest
