#pragma once
// Buffs on one client: a bare carrier node (entity, attributes, health, buff manager) on a quiet
// context, configs made in code, and an action kind that writes what it was fired with.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "combat/buff/buff.h"
#include "combat/buff/buff_manager.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "match/role/role_attr.h"
#include "match/role/role_health.h"
#include "match/role/role_movement.h"

namespace combattest {

// Writes "<name>" into the shared log each time it is fired.
class LogAction : public combat::TriggerableEntityActionInfo {
 public:
  std::string name;
  std::vector<std::string>* log = nullptr;
  std::function<void(foundation::Entity*)> also;
  void Trigger(foundation::Entity* entity, const std::any&) const override {
    if (log) log->push_back(name);
    if (also) also(entity);
  }
};

class BuffFixture : public ::testing::Test {
 protected:
  static constexpr float kFrame = 0.125f;  // exact in binary, so times land on the second

  BuffFixture() : scope_(ctx_) {
    carrier = ctx_.CreateNode("Carrier");
    entity = &carrier->AddComponent<foundation::Entity>();
    attr = &carrier->AddComponent<match::RoleAttr>();
    health = &carrier->AddComponent<match::RoleHealth>();
    weapons = &carrier->AddComponent<combat::WeaponManager>();
    movement = &carrier->AddComponent<match::RoleMovement>();
    dispatcher = &carrier->AddComponent<combat::BuffEventDispatcher>();
    manager = &carrier->AddComponent<combat::BuffManager>();
    manager->BuffAdded.Subscribe([this](combat::BuffManager*, const combat::BuffManager::EventArgs& e) {
      log.push_back("added " + std::to_string(e.buff->ID()));
    });
    manager->BuffRemoved.Subscribe([this](combat::BuffManager*, const combat::BuffManager::EventArgs& e) {
      log.push_back("removed " + std::to_string(e.buff->ID()));
    });
  }

  static engine::Context::Options Quiet() {
    engine::Context::Options o;
    o.consoleLog = false;
    return o;
  }

  template <class T>
  T& Config(const std::string& path) {
    return ctx_.Service<foundation::ConfigAssets>().Add(path, std::make_unique<T>());
  }
  LogAction& Action(const std::string& name) {
    auto& a = Config<LogAction>("test/actions/" + name);
    a.name = name;
    a.log = &log;
    return a;
  }
  // Manager frames of kFrame seconds.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) manager->Step(kFrame);
  }
  int Errors() { return ctx_.logger().Count(engine::LogType::Error); }
  engine::Context& ctx() { return ctx_; }

  engine::Context ctx_{Quiet()};
  engine::Context::Scope scope_;
  engine::Node* carrier = nullptr;
  foundation::Entity* entity = nullptr;
  match::RoleAttr* attr = nullptr;
  match::RoleHealth* health = nullptr;
  combat::WeaponManager* weapons = nullptr;
  match::RoleMovement* movement = nullptr;
  combat::BuffEventDispatcher* dispatcher = nullptr;
  combat::BuffManager* manager = nullptr;
  std::vector<std::string> log;
};

}  // namespace combattest
