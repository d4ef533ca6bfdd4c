#pragma once
// Where developer tools may act, per client. Cheats and keyboard tricks act only in a development
// setting: the stored "isDevelopMode", or one of the developer scenes of the application config.
// The platform facts (phone, editor) are kept here so a test or a developer build can give them.
#include <string>

#include "engine/core/context.h"

namespace devtools {

struct DevPlatform {
  explicit DevPlatform(engine::Context& ctx);
  // The console removes itself where this holds (the shipped targets are phones).
  bool isMobile;
  // Map checks run only inside the editor.
  bool isEditor;
  // Where files of the developer tools go (the console's log file); empty: the working directory.
  std::string workingDirectory;
  static DevPlatform& Of(engine::Context& ctx) { return ctx.Service<DevPlatform>(); }
};

// The application config's developer scenes ("NetworkTest", "AllObjects").
bool IsDeveloperScene(engine::Context& ctx, const std::string& path);
// True with "isDevelopMode" stored, or while a developer scene is the active scene.
bool InDevelopmentSetting(engine::Context& ctx);

}  // namespace devtools
