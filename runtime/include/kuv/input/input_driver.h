#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kuv/input/input_types.h"

namespace kuv::ui {
class Window;
}

namespace kuv::input {

// A source of controllers. The input system serialises the calls of one
// driver, so a driver needs no lock of its own for its polls; polls come
// from guest threads, AttachToWindow from the UI thread.
class InputDriver {
 public:
  InputDriver(const InputDriver&) = delete;
  InputDriver& operator=(const InputDriver&) = delete;
  virtual ~InputDriver() = default;

  // Non-zero (a Win32 error code) refuses the driver.
  virtual std::uint32_t Setup() { return kErrorSuccess; }
  // Appends the driver's devices.
  virtual void EnumerateDevices(std::vector<DeviceInfo>& devices) = 0;
  // kErrorDeviceNotConnected for a device the driver does not have.
  virtual std::uint32_t GetDeviceState(std::uint32_t device_id, InputState* out) = 0;
  virtual std::uint32_t GetCapabilities(std::uint32_t device_id, Capabilities* out) = 0;
  virtual std::uint32_t SetVibration(std::uint32_t device_id, const Vibration& vibration) = 0;
  // kErrorEmpty when the device has no keystroke queued.
  virtual std::uint32_t GetKeystroke(std::uint32_t device_id, Keystroke* out) = 0;
  // The main window, once the runtime has one; null never comes.
  virtual void AttachToWindow(ui::Window* /*window*/) {}
  // The window is about to be destroyed (UI thread); a driver that keeps
  // it lets it go. Also after a close that already did.
  virtual void DetachFromWindow() {}

  // The z-order of the driver's window input listener, if it has one.
  int window_z_order() const { return window_z_order_; }

  // Whether guest input is live: true without a callback. Any thread.
  bool IsActive() const;
  void SetActiveCallback(std::shared_ptr<const std::function<bool()>> callback);

 protected:
  explicit InputDriver(int window_z_order = 0) : window_z_order_(window_z_order) {}

 private:
  const int window_z_order_;
  std::atomic<std::shared_ptr<const std::function<bool()>>> is_active_;
};

}  // namespace kuv::input
