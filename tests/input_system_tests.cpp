/*
 * Checks how an input system maps the devices of several drivers to users, with a fake driver
 * whose devices and answers are set by the test. The system routes a user's poll, vibration or
 * keystroke request to a device through the driver that listed it. The assignment decides whether
 * devices take users one by one or feed user 0 together. The activity callback decides whether a
 * poll reports the real state or an idle one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kuv/input/input_system.h"

namespace kuv::input {
namespace {

// Devices with a fixed state each; counts what the system asks of it.
class FakeDriver final : public InputDriver {
 public:
  struct Device {
    std::uint32_t id;
    Gamepad state;
    bool present = true;
  };
  // A status other than kErrorSuccess makes Setup fail, and the system then leaves the driver's
  // devices out.
  explicit FakeDriver(std::vector<Device> devices, std::uint32_t setup_status = kErrorSuccess)
      : devices_(std::move(devices)), setup_status_(setup_status) {}

  std::uint32_t Setup() override { return setup_status_; }
  // Absent devices are listed too, with present set to false; it is the system that must skip
  // them.
  void EnumerateDevices(std::vector<DeviceInfo>& devices) override {
    for (const Device& device : devices_) {
      devices.push_back({device.id, "Fake " + std::to_string(device.id), "fake", device.present});
    }
  }
  std::uint32_t GetDeviceState(std::uint32_t device_id, InputState* out) override {
    ++polls;
    const Device* device = Find(device_id);
    if (!device) return kErrorDeviceNotConnected;
    // Taken during the poll, so a test sees the activity state that reached the driver at that
    // moment.
    active_seen = IsActive();
    if (out) out->gamepad = device->state;
    return kErrorSuccess;
  }
  std::uint32_t GetCapabilities(std::uint32_t device_id, Capabilities* out) override {
    if (!Find(device_id)) return kErrorDeviceNotConnected;
    if (out) out->type = 1;
    return kErrorSuccess;
  }
  std::uint32_t SetVibration(std::uint32_t device_id, const Vibration& vibration) override {
    if (!Find(device_id)) return kErrorDeviceNotConnected;
    last_vibration = vibration;
    return kErrorSuccess;
  }
  std::uint32_t GetKeystroke(std::uint32_t device_id, Keystroke* out) override {
    if (!Find(device_id)) return kErrorDeviceNotConnected;
    // Empty means that the device is there but has no keystroke waiting, unlike the not-connected
    // answer above.
    if (keystrokes.empty()) return kErrorEmpty;
    *out = keystrokes.front();
    // Oldest first; the one queue is shared by the devices of this driver.
    keystrokes.erase(keystrokes.begin());
    return kErrorSuccess;
  }

  void SetState(std::uint32_t id, Gamepad state) {
    for (Device& device : devices_) {
      if (device.id == id) device.state = state;
    }
  }

  int polls = 0;
  bool active_seen = false;
  Vibration last_vibration;
  std::vector<Keystroke> keystrokes;

 private:
  // An absent device is treated like an unknown id, so both answer not connected.
  const Device* Find(std::uint32_t id) const {
    for (const Device& device : devices_) {
      if (device.id == id && device.present) return &device;
    }
    return nullptr;
  }
  std::vector<Device> devices_;
  std::uint32_t setup_status_;
};

Gamepad Pad(std::uint16_t buttons, std::int16_t lx = 0, std::int16_t ly = 0, std::uint8_t lt = 0) {
  Gamepad pad;
  pad.buttons = buttons;
  pad.thumb_lx = lx;
  pad.thumb_ly = ly;
  pad.left_trigger = lt;
  return pad;
}

TEST(InputSystem, WithoutDevicesNothingIsConnected) {
  InputSystem system;
  system.AddDriver(std::make_unique<FakeDriver>(std::vector<FakeDriver::Device>{{7, Pad(kButtonA), false}}));
  for (std::uint32_t user = 0; user < InputSystem::kMaxUsers + 1; ++user) {
    InputState state;
    EXPECT_EQ(system.GetState(user, &state), kErrorDeviceNotConnected) << user;
    Capabilities capabilities;
    EXPECT_EQ(system.GetCapabilities(user, &capabilities), kErrorDeviceNotConnected);
    EXPECT_EQ(system.SetState(user, Vibration{1, 2}), kErrorDeviceNotConnected);
  }
  Keystroke keystroke;
  EXPECT_EQ(system.GetKeystroke(InputSystem::kAnyUser, &keystroke), kErrorDeviceNotConnected);
  EXPECT_TRUE(system.ListDevices().empty());
}

TEST(InputSystem, DevicesServeUsersInOrderOrShared) {
  InputSystem system;
  auto first = std::make_unique<FakeDriver>(
      std::vector<FakeDriver::Device>{{1, Pad(kButtonA, 1000, -200, 10)}, {2, Pad(kButtonStart)}});
  // Device id 1 appears in both drivers, so the system has to route by driver and id together; by
  // id alone user 2 would get button A.
  auto second = std::make_unique<FakeDriver>(std::vector<FakeDriver::Device>{{1, Pad(kButtonB, -3000, 100, 200)}});
  // The system owns the driver after the move; this pointer holds as long as the system keeps it.
  FakeDriver* second_driver = second.get();
  system.AddDriver(std::move(first));
  system.AddDriver(std::move(second));
  // Setup answers 1 here, so the device with button Y is left out and three devices remain of
  // four.
  system.AddDriver(std::make_unique<FakeDriver>(std::vector<FakeDriver::Device>{{9, Pad(kButtonY)}}, 1));
  EXPECT_EQ(system.ListDevices().size(), 3u);

  struct Case {
    std::uint32_t user;
    std::uint32_t status;
    std::uint16_t buttons;
  };
  const Case sequential[] = {{0, kErrorSuccess, kButtonA},
                             {1, kErrorSuccess, kButtonStart},
                             {2, kErrorSuccess, kButtonB},
                             {3, kErrorDeviceNotConnected, 0}};
  for (const Case& c : sequential) {
    InputState state;
    EXPECT_EQ(system.GetState(c.user, &state), c.status) << c.user;
    if (c.status == kErrorSuccess) {
      EXPECT_EQ(state.gamepad.buttons, c.buttons) << c.user;
    }
  }

  system.SetDeviceAssignment(std::make_unique<SharedAssignment>());
  InputState merged;
  ASSERT_EQ(system.GetState(0, &merged), kErrorSuccess);
  // Buttons are combined with or, and the trigger is the largest of 10, 0 and 200. The left stick
  // matches a pair taken from one device: (-3000, 100) is pushed further than (1000, -200). Axis
  // by axis, the larger push of -200 would have beaten 100.
  EXPECT_EQ(merged.gamepad.buttons, kButtonA | kButtonStart | kButtonB);
  EXPECT_EQ(merged.gamepad.thumb_lx, -3000);
  EXPECT_EQ(merged.gamepad.thumb_ly, 100);
  EXPECT_EQ(merged.gamepad.left_trigger, 200);
  EXPECT_EQ(system.GetState(1, &merged), kErrorDeviceNotConnected);
  EXPECT_EQ(system.SetState(0, Vibration{100, 200}), kErrorSuccess);
  EXPECT_EQ(second_driver->last_vibration.right_motor_speed, 200);

  // A null assignment brings back the one-by-one order: user 2 is the second driver's device
  // again.
  system.SetDeviceAssignment(nullptr);
  InputState back;
  ASSERT_EQ(system.GetState(2, &back), kErrorSuccess);
  EXPECT_EQ(back.gamepad.buttons, kButtonB);
}

TEST(InputSystem, PacketNumberCountsChanges) {
  InputSystem system;
  auto driver = std::make_unique<FakeDriver>(std::vector<FakeDriver::Device>{{1, Pad(0)}});
  FakeDriver* fake = driver.get();
  system.AddDriver(std::move(driver));
  InputState state;
  ASSERT_EQ(system.GetState(0, &state), kErrorSuccess);
  const std::uint32_t first = state.packet_number;
  EXPECT_NE(first, 0u);
  system.GetState(0, &state);
  EXPECT_EQ(state.packet_number, first);
  // A poll alone does not raise the number; a changed state does, by exactly one.
  fake->SetState(1, Pad(kButtonX));
  system.GetState(0, &state);
  EXPECT_EQ(state.packet_number, first + 1);
}

TEST(InputSystem, InactiveInputReadsIdleAndReachesTheDrivers) {
  InputSystem system;
  auto driver = std::make_unique<FakeDriver>(std::vector<FakeDriver::Device>{{1, Pad(kButtonA, 500)}});
  FakeDriver* fake = driver.get();
  system.AddDriver(std::move(driver));
  std::atomic<bool> live{false};
  system.SetActiveCallback([&] { return live.load(); });
  InputState state;
  ASSERT_EQ(system.GetState(0, &state), kErrorSuccess);
  // The pad holds A and a pushed stick, yet an inactive poll succeeds with everything at zero; the
  // device stays connected.
  EXPECT_EQ(state.gamepad, Gamepad{});
  EXPECT_FALSE(fake->active_seen);
  live = true;
  system.GetState(0, &state);
  EXPECT_EQ(state.gamepad.buttons, kButtonA);
  EXPECT_TRUE(fake->active_seen);

  // Replacing the callback while another thread polls.
  std::thread poller([&] {
    InputState polled;
    for (int i = 0; i < 2000; ++i) system.GetState(0, &polled);
  });
  // Odd rounds install an empty callback and even ones a callback that answers true; the loop
  // checks no values, just that both threads get through.
  for (int i = 0; i < 200; ++i) system.SetActiveCallback(i % 2 ? std::function<bool()>{} : [] { return true; });
  poller.join();
  system.SetActiveCallback({});
  EXPECT_TRUE(system.IsActive());
}

TEST(InputSystem, KeystrokesComeFromAnyUser) {
  InputSystem system;
  auto driver = std::make_unique<FakeDriver>(std::vector<FakeDriver::Device>{{1, Pad(0)}, {2, Pad(0)}});
  FakeDriver* fake = driver.get();
  system.AddDriver(std::move(driver));
  Keystroke keystroke;
  EXPECT_EQ(system.GetKeystroke(InputSystem::kAnyUser, &keystroke), kErrorEmpty);
  fake->keystrokes.push_back({0x5800, 0, 1, 0, 0});
  ASSERT_EQ(system.GetKeystroke(InputSystem::kAnyUser, &keystroke), kErrorSuccess);
  EXPECT_EQ(keystroke.virtual_key, 0x5800);
  // The any-user call before has consumed the only keystroke.
  EXPECT_EQ(system.GetKeystroke(1, &keystroke), kErrorEmpty);
}

}  // namespace
}  // namespace kuv::input
