#pragma once
namespace foundation {
// The room connection's simulated network conditions (developer tools). Writing a value does not
// switch the simulation on or off.
class INetworkSimSettings {
 public:
  virtual ~INetworkSimSettings() = default;
  virtual int IncomingLag() const = 0;  // milliseconds
  virtual void SetIncomingLag(int ms) = 0;
  virtual int IncomingJitter() const = 0;  // milliseconds
  virtual void SetIncomingJitter(int ms) = 0;
  virtual int IncomingLossPercentage() const = 0;
  virtual void SetIncomingLossPercentage(int percent) = 0;
};
}  // namespace foundation
