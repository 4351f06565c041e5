#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kuv/input/input_driver.h"
#include "kuv/input/input_types.h"
#include "kuv/system/input_system_interface.h"

namespace kuv::ui {
class Window;
}

namespace kuv::input {

// A present device and the driver that has it.
struct DeviceRef {
  InputDriver* driver = nullptr;
  DeviceInfo info;
};

// Decides which devices serve a user index.
class DeviceAssignment {
 public:
  virtual ~DeviceAssignment() = default;
  // Indices into `devices` (present devices, drivers in the order they were
  // added); several devices are merged.
  virtual std::vector<std::size_t> DevicesForUser(std::uint32_t user_index, const std::vector<DeviceRef>& devices) = 0;
};

// The default: the n-th present device serves user n.
class SequentialAssignment final : public DeviceAssignment {
 public:
  std::vector<std::size_t> DevicesForUser(std::uint32_t user_index, const std::vector<DeviceRef>& devices) override;
};

// Every present device serves user 0, merged; other users have none.
class SharedAssignment final : public DeviceAssignment {
 public:
  std::vector<std::size_t> DevicesForUser(std::uint32_t user_index, const std::vector<DeviceRef>& devices) override;
};

// Merging several devices: buttons are ORed, each trigger and each stick
// takes the device that pushes it furthest.
Gamepad MergeGamepads(const Gamepad& a, const Gamepad& b);

class InputSystem : public system::IInputSystem {
 public:
  static constexpr std::uint32_t kMaxUsers = 4;
  // XUSER_INDEX_ANY of GetKeystroke.
  static constexpr std::uint32_t kAnyUser = 0xFF;

  InputSystem();
  ~InputSystem() override;
  InputSystem(const InputSystem&) = delete;
  InputSystem& operator=(const InputSystem&) = delete;

  // Runs the driver's Setup; a driver that refuses is dropped (logged).
  // A driver added after AttachWindow is attached at once.
  void AddDriver(std::unique_ptr<InputDriver> driver);
  // Null restores the sequential assignment.
  void SetDeviceAssignment(std::unique_ptr<DeviceAssignment> assignment);
  // UI thread. Null detaches the drivers from the window before it goes.
  void AttachWindow(ui::Window* window);
  ui::Window* window() const { return window_.load(); }

  // Whether guest input is live; drivers see the same callback. Any thread,
  // also while other threads poll.
  void SetActiveCallback(std::function<bool()> callback);
  bool IsActive() const;

  // The guest's XInput calls, answering Win32 error codes. While input is
  // not live, GetState reports connected devices as idle.
  std::uint32_t GetCapabilities(std::uint32_t user_index, Capabilities* out);
  std::uint32_t GetState(std::uint32_t user_index, InputState* out);
  std::uint32_t SetState(std::uint32_t user_index, const Vibration& vibration);
  std::uint32_t GetKeystroke(std::uint32_t user_index, Keystroke* out);

  std::vector<DeviceInfo> ListDevices();

 private:
  // Under `mutex_`.
  std::vector<DeviceRef> PresentDevicesLocked();
  std::vector<DeviceRef> DevicesForUserLocked(std::uint32_t user_index);

  std::mutex mutex_;
  std::vector<std::unique_ptr<InputDriver>> drivers_;
  std::unique_ptr<DeviceAssignment> assignment_;
  struct UserPacket {
    Gamepad last;
    std::uint32_t packet_number = 0;
  };
  UserPacket packets_[kMaxUsers];
  std::atomic<ui::Window*> window_{nullptr};
  std::atomic<std::shared_ptr<const std::function<bool()>>> is_active_;
};

// The runtime's input system: with `with_gamepads`, the SDL gamepad driver,
// which loads the controller database named by `hid_mappings_file`.
// Defined in the Windows build only (kuv_ui_sdl).
std::unique_ptr<InputSystem> CreateDefaultInputSystem(bool with_gamepads);

}  // namespace kuv::input
