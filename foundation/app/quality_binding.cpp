/*
 * Passes quality-level, frame-rate and sleep calls on to the engine's quality settings and screen,
 * which are looked up in the context per call. The combined install for all three bindings is here
 * too.
 */
#include "engine/core/context.h"
#include "engine/render/quality.h"
#include "foundation/app/engine_bindings.h"
#include "foundation/contracts/quality.h"

namespace foundation {
namespace {

class QualityBinding : public IQualitySettings {
 public:
  explicit QualityBinding(engine::Context& ctx) : ctx_(ctx) {}
  std::vector<std::string> QualityLevelNames() const override { return settings().names(); }
  int QualityLevel() const override { return settings().GetQualityLevel(); }
  void SetQualityLevel(int level) override { settings().SetQualityLevel(level); }
  int TargetFrameRate() const override { return settings().targetFrameRate(); }
  void SetTargetFrameRate(int frameRate) override { settings().SetTargetFrameRate(frameRate); }
  void SetScreenNeverSleep() override { ctx_.Service<engine::Screen>().sleepTimeoutNever = true; }

 private:
  // Const yet returning a mutable reference, so the const getters and the setters can share one
  // lookup.
  engine::QualitySettings& settings() const { return ctx_.Service<engine::QualitySettings>(); }
  engine::Context& ctx_;
};

}  // namespace

void InstallQualityBinding(engine::Context& ctx) { engine::Provide<IQualitySettings>(ctx, &ctx.Service<QualityBinding>()); }

// Each install provides a different interface, so their order does not matter.
void InstallEngineBindings(engine::Context& ctx) {
  InstallAudioBinding(ctx);
  InstallQualityBinding(ctx);
  InstallRoomBinding(ctx);
}

}  // namespace foundation
