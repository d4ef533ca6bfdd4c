// Animating and drawing 64 roles per frame: the shipped role figure with its skeletal animator
// (state machine, weapon and hat after each pose), aimer and renderer, the roles turning,
// starting and stopping, being hit and hidden in turn, and the frame's draw list built. The
// baseline is the same 64 figures playing one loop with nothing of the role on them; the
// counter "ratio" is the role frame's time over the baseline's, both measured in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/register_match.h"
#include "match/role/role_animator.h"
#include "match/role/skeletal_role_animator.h"
#include "match/role/skeletal_role_renderer.h"

namespace {

using engine::Context;
using T = match::RoleAnimator::Type;
constexpr int kRoles = 64;
constexpr float kDt = 1.0f / 60;

struct Field {
  Context ctx{[] {
    Context::Options o;
    o.consoleLog = false;
    return o;
  }()};
  Context::Scope scope{ctx};
  std::vector<engine::Node*> roles;
  std::vector<match::SkeletalRoleAnimator*> animators;
  std::vector<match::SkeletalRoleRenderer*> renderers;
  int frame = 0;

  explicit Field(bool withRoles) {
    ctx.device().SetScreenSize(1280, 720);
    foundation::SetDesignerDataRoot(ctx, MC_SOURCE_DIR "/data");
    foundation::RegisterEntityComponents(ctx.componentTypes());
    match::RegisterMatchComponents(ctx.componentTypes());
    match::InstallMatchServices(ctx);
    ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
    engine::Node* camNode = ctx.CreateNode("Cam");
    camNode->SetEulerAngles({30, 0, 0});
    camNode->SetPosition(engine::Vector3{0, 0, 0} - camNode->forward() * 30);
    camNode->AddComponent<engine::Camera>().orthographicSize = 8;
    engine::Json templ;
    engine::ReadJsonFile(MC_SOURCE_DIR "/data/templates/Role.json", templ);
    engine::Json body;
    for (auto& child : templ["children"])
      if (child["name"] == "Body") body = child;
    for (int i = 0; i < kRoles; ++i) {
      engine::Node* role = nullptr;
      if (withRoles) {
        engine::Json tree = {{"name", "Role"}, {"children", engine::Json::array({body})}};
        engine::LoadScope ls(ctx, "Role.json");
        role = ctx.InstantiateTree(tree, ls, nullptr);
        engine::Node* b = role->Find("Body");
        animators.push_back(b->GetComponent<match::SkeletalRoleAnimator>());
        renderers.push_back(b->GetComponent<match::SkeletalRoleRenderer>());
        animators.back()->SetSkin(i % 2 ? "Player01" : "Player02");
      } else {
        role = ctx.CreateNode("Role");
        engine::Node* b = ctx.CreateNode("Body", role);
        auto& fig = b->AddComponent<engine::SkeletonAnimation>();
        fig.SetSkeletonData(ctx, "Role");
        fig.SetAnimation(0, "run", true);
      }
      role->SetPosition({(i % 8) * 1.6f - 6, 0, (i / 8) * 1.6f - 6});
      roles.push_back(role);
    }
    ctx.Service<engine::RenderSystem>().SetAutoBuild(true);
    for (int i = 0; i < 30; ++i) Frame();
  }

  // What happens to the roles in a frame, then the frame itself (updates, poses, draw list).
  void Frame() {
    ++frame;
    for (int i = 0; i < kRoles; ++i) {
      roles[i]->SetEulerAngles({0, static_cast<float>((frame * 3 + i * 37) % 360), 0});
      if (animators.empty()) continue;
      match::SkeletalRoleAnimator* a = animators[i];
      int phase = (frame + i * 7) % 120;
      if (phase == 0) a->SetFloat(T::Speed, 1);
      if (phase == 60) a->SetFloat(T::Speed, 0);
      if (phase == 30) {
        a->Trigger(T::PlayAnimation);
        a->SetInteger(T::Animation, static_cast<int>(match::AnimationType::GetHit));
      }
      if (phase == 45) {
        a->SetBool(T::IsEnergyShiledActived, !a->GetBool(T::IsEnergyShiledActived));
        a->Trigger(T::ActiveEnergyShield);
      }
      renderers[i]->SetIsVisible(phase < 90);
      renderers[i]->SetIsHighlight(phase % 40 < 6);
    }
    ctx.Step(kDt);
  }
};

double TimeFrames(Field& f, int frames) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) f.Frame();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RolePresentationFrame64(benchmark::State& state) {
  Field roles(true);
  Field bare(false);
  double roleSeconds = 0, bareSeconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    // Interleaved so both see the same machine load.
    roleSeconds += TimeFrames(roles, 1);
    bareSeconds += TimeFrames(bare, 1);
    ++frames;
  }
  state.counters["ratio"] = bareSeconds > 0 ? roleSeconds / bareSeconds : 0;
  state.counters["role_frame_us"] = frames ? roleSeconds * 1e6 / static_cast<double>(frames) : 0;
  state.counters["bare_frame_us"] = frames ? bareSeconds * 1e6 / static_cast<double>(frames) : 0;
  state.counters["roles"] = kRoles;
}
BENCHMARK(BM_RolePresentationFrame64)->Unit(benchmark::kMicrosecond);

}  // namespace
