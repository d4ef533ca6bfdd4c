#pragma once
// The screen's facts for adapting the UI to its physical size: the long and short side in pixels,
// the density (with a table of known screens whose reported density is not to be trusted), the
// size in inches, and whether the client runs on a desktop. One per client context, read from the
// context's device facts, so clients side by side each see their own screen.
#include <array>

namespace engine {
class Context;
}

namespace hud {

class Device {
 public:
  struct SimDeviceInfo {
    int width;
    int height;
    int dpi;
  };
  // Known screens by their reported width and height (not sorted by length).
  static constexpr std::array<SimDeviceInfo, 11> simInfos{{{960, 640, 326},
                                                           {1136, 640, 326},
                                                           {1334, 750, 326},
                                                           {1920, 1080, 40},
                                                           {1024, 768, 132},
                                                           {2048, 1536, 264},
                                                           {2732, 2048, 264},
                                                           {2436, 1125, 458},
                                                           {1334, 750, 326},
                                                           {2688, 1242, 458},
                                                           {1792, 828, 326}}};
  // The density taken when the platform reports none and the screen is not in the table: the
  // table's usual phone density.
  static constexpr float kDefaultDpi = 326;

  // What the client runs as. It starts as the context's device says (a desktop player here);
  // a phone's platform is set where one is simulated (tests, tools).
  enum class Platform { DesktopPlayer, Editor, Android, IPhonePlayer, Other };

  explicit Device(engine::Context& ctx);
  // The context's instance.
  static Device& Of(engine::Context& ctx);

  Platform platform() const { return platform_; }
  void SetPlatform(Platform p) { platform_ = p; }
  // A desktop player or the editor (on Windows, macOS or Linux); false on phones and elsewhere.
  bool IsPC() const { return platform_ == Platform::DesktopPlayer || platform_ == Platform::Editor; }
  // The longer and the shorter side in pixels, whatever the orientation.
  int ScreenWidth() const;
  int ScreenHeight() const;
  // The reported density; 458 on an iPhone of 2436 x 1125. A density the platform does not
  // report (0) is the table's for this screen, else kDefaultDpi (logged once per screen).
  float Dpi() const;
  // The table's density for the screen's reported size; Dpi for a screen not in it.
  float SimDpi() const;
  // Inches.
  float Width() const { return static_cast<float>(ScreenWidth()) / Dpi(); }
  float Height() const { return static_cast<float>(ScreenHeight()) / Dpi(); }
  float SimWidth() const { return static_cast<float>(ScreenWidth()) / SimDpi(); }
  float SimHeight() const { return static_cast<float>(ScreenHeight()) / SimDpi(); }

  // The table's entry for a reported size; none when it is not listed.
  static const SimDeviceInfo* Find(int width, int height);

 private:
  engine::Context& ctx_;
  Platform platform_;
  mutable int loggedWidth_ = 0, loggedHeight_ = 0;
};

}  // namespace hud
