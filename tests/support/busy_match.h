#pragma once
// One client in a busy match, shared by the match frame benchmark and the allocation test: the
// master of its room (on a loopback server) with its own role and seven robots walking and
// shooting on the sample map, loaded by the map registry's own call, bullets kept in flight from
// the roles' positions through the pool as the shoot steps spawn them, the match camera and HUD
// bound to the own role, and each frame's draw list built (nothing painted). Parts can be left
// out to measure what each adds. Header only, so benchmarks use it without the test libraries.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/client_app.h"
#include "combat/bullet/bullet.h"
#include "combat/bullet/bullet_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/nav/navigation_world.h"
#include "engine/net/loopback.h"
#include "engine/net/room_client.h"
#include "engine/pool/pool.h"
#include "engine/render/render_system.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "hud/world_ui/head_number.h"
#include "match/net/net_role_animator.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_movement.h"
#include "match/role/role_state.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"

namespace testsupport {

class BusyMatch {
 public:
  struct Options {
    bool map = true;      // the sample level (else an open field of its size)
    bool roles = true;    // the own role and seven robots
    bool walking = true;  // the roles walk (they fire their weapons either way)
    int bullets = 200;    // kept in flight
    bool hud = true;      // the screen HUD and the roles' head displays
    bool room = true;     // on the loopback server; else an offline room (no traffic)
    int mapSlot = -1;     // the level of that slot of the map catalogue; -1: the stored one
    bool culling = false; // the match scene's camera culling of far pieces
  };
  static constexpr float kDt = 1.0f / 60;
  static constexpr int kUserId = 100;
  static constexpr const char* kBullet = "config/bullets/PistolBullet";

  explicit BusyMatch(Options o) : options_(o) {
    engine::Context::Scope scope(client_);
    app::SetUpGameContext(client_, MC_SOURCE_DIR "/data");
    client_.device().SetScreenSize(1280, 720);
    auto& states = client_.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
    states.SetUserId(kUserId);
    if (o.mapSlot >= 0) states.SetLoadSceneId(o.mapSlot);
    auto& rc = client_.Service<engine::room::RoomClient>();
    if (o.room) {
      loop_ = &server_.Service<engine::room::LoopbackServer>();
      loop_->SetLatency(0.03);
      rc.UseLoopback(*loop_);
      rc.Connect("1.0");
      Run(0.5f);
    } else {
      rc.SetOfflineMode(true);
    }
    rc.JoinOrCreateRoom("R");
    Run(0.5f);
    // The match scene's registry, quick messages, camera and HUD (its coordinator and roster
    // are left out: this client is its room's master and creates the roles itself).
    engine::Json scene = engine::Json::parse(R"({"name": "Match", "children": [
      {"name": "MapManager", "components": [{"type": "RoomView", "viewId": 2}, {"type": "Entity"},
        {"type": "DigableSceneObjectMananger"}, {"type": "PoisonCircle"}, {"type": "MapManager"}]},
      {"name": "PlayerMessageManager", "components": [{"type": "RoomView", "viewId": 3}, {"type": "PlayerMessageManager"}]},
      {"name": "MatchCamera", "template": "Hud/MatchCamera"},
      {"name": "MatchHud", "template": "Hud/MatchHud"}]})");
    if (o.culling) scene["children"].push_back({{"name", "CullingMananger"}, {"components", {{{"type", "CullingMananger"}}}}});
    engine::LoadScope ls(client_, "busy_match");
    match_ = client_.InstantiateTree(scene, ls, nullptr);
    Run(0.1f);
    world::MapManager* map = world::MapManager::Instance(&client_);
    if (o.map && map) {
      map->LoadGameMap(1234);
      for (int f = 0; f < 300 && !map->IsMapLoadingFinished(); ++f) Frame();
    }
    BuildField();
    if (o.roles) {
      for (int i = 0; i < 8; ++i) {
        match::RoleInitData d;
        d.id = i == 0 ? kUserId : 1000 + i;
        d.name = "P" + std::to_string(i);
        d.teamId = i + 1;
        d.isRobot = i != 0;
        match::Role* r = match::RoleManager::Of(client_).Create(Home(i), d);
        if (!r) continue;
        // Nobody dies in the measured match: the hit are healed before each frame, and a
        // frame's burst of hits leaves them at 0 at worst.
        if (r->state()) r->state()->SetIsUnDead(true);
        roles_.emplace_back(r);
      }
    }
    if (engine::Node* hud = match_ ? match_->Find("MatchHud") : nullptr; hud && !o.hud) hud->SetActive(false);
    Run(0.5f);
    for (auto& r : roles_)
      if (match::Role* role = r.get(); role && !o.hud)
        if (engine::Node* head = role->node().Find("HeadUI")) head->SetActive(false);
    bullet_ = client_.Service<foundation::ConfigAssets>().Find<combat::BulletInfo>(kBullet);
  }
  ~BusyMatch() {
    // The client goes first: its links to the server's loopback end with it.
  }

  engine::Context& client() { return client_; }
  int LiveRoles() const {
    int n = 0;
    for (auto& r : roles_)
      if (match::Role* role = r.get(); role && role->health() && !role->health()->IsDead()) ++n;
    return n;
  }
  int LiveBullets() {
    return bullet_ ? client_.Service<engine::Pool>().SpawnedCount(bullet_->objectTemplate) : 0;
  }
  int Pieces() {
    const world::MapManager* m = world::MapManager::Instance(&client_);
    return m ? m->SceneObjectCount() : 0;
  }
  bool inRoom() { return client_.Service<engine::room::RoomClient>().inRoom(); }
  const engine::room::ClientStats& roomStats() { return client_.Service<engine::room::RoomClient>().stats(); }
  // Shots accepted by the roles' weapons so far.
  int Shots() const { return shots_; }
  // Pop-up numbers waiting for their turn and animator commands waiting to be written, over
  // all roles: queues that grow while hits and shots come faster than they drain.
  size_t WaitingPopups() {
    size_t n = 0;
    for (auto& r : roles_)
      if (match::Role* role = r.get())
        if (auto* e = role->node().GetComponentInChildren<hud::HeadNumberEjector2>(true)) n += e->waiting();
    return n;
  }
  size_t QueuedAnimatorCommands() {
    size_t n = 0;
    for (auto& r : roles_)
      if (match::Role* role = r.get())
        if (auto* a = role->node().GetComponentInChildren<match::NetRoleAnimator>(true)) n += a->queuedCommands();
    return n;
  }

  // What the players and the match do before the client's frame (steering, shooting, topping
  // the bullets up, healing the hit): the test's hand, not the client's frame.
  void Drive() {
    engine::Context::Scope scope(client_);
    ++frame_;
    const float t = static_cast<float>(frame_) * kDt;
    for (size_t i = 0; i < roles_.size(); ++i) {
      match::Role* r = roles_[i].get();
      if (!r || !r->health()) continue;
      // Nobody dies: the healer tops the hit up (through the master's health, as a medkit does).
      if (r->health()->HP() < 40) r->health()->AddHP(60);
      // Each walks a circle of its own around the centre, so they meet and cross fire.
      const float a = t * 0.4f + static_cast<float>(i) * 0.785f;
      engine::Vector3 to{std::cos(a) * 7.0f, 0, std::sin(a) * 7.0f};
      engine::Vector3 d = to - r->node().position();
      d.y = 0;
      if (options_.walking && r->movement()) r->movement()->MoveByDir(d.sqrMagnitude() > 0.01f ? d.normalized() : engine::Vector3{1, 0, 0});
      if (combat::WeaponManager* w = r->weaponManager(); w && (frame_ + static_cast<int>(i)) % 20 == 0) {
        w->SetEnergy(1);
        if (w->Shoot(true)) ++shots_;
      }
    }
    TopUpBullets();
  }
  // The client's frame: its step and the frame's draw list.
  void Frame() {
    engine::Context::Scope scope(client_);
    client_.Step(kDt);
    client_.Service<engine::RenderSystem>().BuildFrame();
  }
  void StepServer() {
    if (!loop_) return;
    engine::Context::Scope scope(server_);
    server_.Step(kDt);
  }
  void Tick() {
    Drive();
    Frame();
    StepServer();
  }
  void Run(float seconds) {
    for (int f = 0; f < static_cast<int>(seconds / kDt); ++f) {
      Frame();
      StepServer();
    }
  }

 private:
  static engine::Vector3 Home(int i) {
    return {static_cast<float>(i % 4) * 4 - 6, 0, static_cast<float>(i / 4) * 4 - 2};
  }
  // The level's cells as the roles' walkable field (the pieces' obstacles carve it).
  void BuildField() {
    world::Map* m = world::Map::Instance(&client_);
    const int w = m ? m->width : 60, h = m ? m->height : 60;
    cells_.assign(static_cast<size_t>(w * h), 1);
    engine::NavGrid g;
    g.width = w;
    g.height = h;
    g.origin = {-static_cast<float>(w) / 2 + 0.5f, 0, -static_cast<float>(h) / 2 + 0.5f};
    g.walkable = cells_;
    client_.Service<engine::NavigationWorld>().Build(g);
  }
  // Bullets of the pistol's kind fired from the roles (or the homes) all round, as the line shoot
  // step spawns them, until `bullets` fly.
  void TopUpBullets() {
    if (!bullet_) return;
    auto& pool = client_.Service<engine::Pool>();
    for (int guard = 0; guard < 400 && LiveBullets() < options_.bullets; ++guard) {
      const size_t k = seq_++;
      match::Role* from = roles_.empty() ? nullptr : roles_[k % roles_.size()].get();
      const engine::Vector3 at = from ? from->node().position() : Home(static_cast<int>(k % 8));
      const engine::Quaternion q = engine::Quaternion::Euler(0, static_cast<float>((k * 37) % 360), 0);
      engine::Node* b = pool.Spawn(bullet_->objectTemplate, at + q * engine::Vector3{0, 0.3f, 0.8f}, q);
      if (!b) return;
      if (auto* bullet = b->GetComponent<combat::Bullet>())
        bullet->Shoot(from ? from->entity() : nullptr, *bullet_, {});
    }
  }

  Options options_;
  engine::Context server_{Quiet("server")};
  engine::Context client_{Quiet("client")};
  engine::room::LoopbackServer* loop_ = nullptr;
  engine::Node* match_ = nullptr;
  std::vector<engine::Ref<match::Role>> roles_;
  std::vector<uint8_t> cells_;
  const combat::BulletInfo* bullet_ = nullptr;
  int frame_ = 0;
  int shots_ = 0;
  size_t seq_ = 0;

  static engine::Context::Options Quiet(const char* name) {
    engine::Context::Options o;
    o.name = name;
    const char* log = std::getenv("MC_TEST_LOG");
    o.consoleLog = log && *log == '1';
    return o;
  }
};

}  // namespace testsupport
