#pragma once
#include <cstdint>

namespace engine {

// The game clock of one context. Game time stands still while timeScale is 0.
struct Time {
  double time = 0;             // game time, seconds
  float deltaTime = 0;         // game time of this frame
  float timeScale = 1;
  double unscaledTime = 0;
  float unscaledDeltaTime = 0;
  double realtimeSinceStartup = 0;  // real time, advanced by the frame's real delta
  int64_t frameCount = 0;
  double fixedTime = 0;
  float fixedDeltaTime = 0.02f;
  int maxFixedStepsPerFrame = 8;  // catch-up bound after a long frame
  bool inFixedStep = false;
};

}  // namespace engine
