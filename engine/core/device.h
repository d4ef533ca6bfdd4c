#pragma once
// Facts about the device the client runs on. The unique identifier is made once per data folder
// and kept in "<data folder>/device_id" (it doubles as the device-login secret, so the file is
// private to the user); the screen facts are set by the window.
#include <string>

namespace engine {

class DeviceInfo {
 public:
  // Reads or creates the identifier in `dataFolder`; with an empty folder, or when the file can
  // not be written, the identifier lives for this run only (logged).
  explicit DeviceInfo(std::string dataFolder);

  // 32 lower-case hex digits.
  const std::string& uniqueIdentifier() const { return id_; }
  const std::string& deviceName() const { return name_; }
  // Kernel name, release and machine, e.g. "Linux 6.1.0 x86_64".
  const std::string& operatingSystem() const { return os_; }

  int screenWidth() const { return width_; }
  int screenHeight() const { return height_; }
  // 0 when the platform does not know its screen's density.
  float dpi() const { return dpi_; }
  // Sizes that are not positive and negative or endless densities are refused (logged).
  void SetScreenSize(int width, int height);
  void SetDpi(float dpi);

  bool isMobile() const { return false; }
  bool isEditor() const { return false; }
  bool isDesktop() const { return true; }

  // Desktops have no vibration motor: logged only.
  void Vibrate() const;

  static constexpr const char* kIdFileName = "device_id";

 private:
  void LoadOrCreateId(const std::string& folder);

  std::string id_;
  std::string name_;
  std::string os_;
  int width_ = 1280;
  int height_ = 720;
  float dpi_ = 96;
};

}  // namespace engine
