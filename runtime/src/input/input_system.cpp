/*
 * Combines the devices of the added drivers into one pad per guest user. A request takes the lock,
 * enumerates the drivers afresh, lets the assignment pick indices from that list and then asks the
 * picked devices through their drivers. State reads blend the answers and stamp them with a packet
 * number kept for each user. The mutex covers the driver list, the assignment and the packets,
 * while the active callback is read outside it.
 */
#include "kuv/input/input_system.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace kuv::input {

bool InputDriver::IsActive() const {
  // The loaded pointer keeps the callback alive through the call, even if another one is set
  // meanwhile. No callback, or an empty function, counts as active.
  const auto callback = is_active_.load();
  return !callback || !*callback || (*callback)();
}

void InputDriver::SetActiveCallback(std::shared_ptr<const std::function<bool()>> callback) {
  is_active_.store(std::move(callback));
}

std::vector<std::size_t> SequentialAssignment::DevicesForUser(std::uint32_t user_index,
                                                              const std::vector<DeviceRef>& devices) {
  // User n gets the nth present device: with two devices, users 0 and 1 have one each and user 2
  // none. Users move down when an earlier device goes away.
  if (user_index >= devices.size()) return {};
  return {user_index};
}

std::vector<std::size_t> SharedAssignment::DevicesForUser(std::uint32_t user_index,
                                                          const std::vector<DeviceRef>& devices) {
  std::vector<std::size_t> all;
  if (user_index != 0) return all;
  for (std::size_t i = 0; i < devices.size(); ++i) all.push_back(i);
  return all;
}

namespace {

// A stick is one control: both axes come from the device that pushes it furthest.
void MergeStick(std::int16_t& x, std::int16_t& y, std::int16_t other_x, std::int16_t other_y) {
  const auto magnitude = [](std::int16_t u, std::int16_t v) { return int{u} * u + int{v} * v; };
  // Squared lengths are enough to compare: (3000, 4000) gives 25000000 and beats (4500, 0) with
  // 20250000. On a tie the first device keeps the stick.
  if (magnitude(other_x, other_y) > magnitude(x, y)) {
    x = other_x;
    y = other_y;
  }
}

}  // namespace

Gamepad MergeGamepads(const Gamepad& a, const Gamepad& b) {
  Gamepad merged = a;
  merged.buttons = static_cast<std::uint16_t>(a.buttons | b.buttons);
  merged.left_trigger = std::max(a.left_trigger, b.left_trigger);
  merged.right_trigger = std::max(a.right_trigger, b.right_trigger);
  MergeStick(merged.thumb_lx, merged.thumb_ly, b.thumb_lx, b.thumb_ly);
  MergeStick(merged.thumb_rx, merged.thumb_ry, b.thumb_rx, b.thumb_ry);
  return merged;
}

InputSystem::InputSystem() : assignment_(std::make_unique<SequentialAssignment>()) {}

InputSystem::~InputSystem() {
  // Drivers may call into the UI thread while they detach: not under the lock.
  std::vector<std::unique_ptr<InputDriver>> drivers;
  {
    std::lock_guard lock(mutex_);
    drivers.swap(drivers_);
  }
  drivers.clear();
}

void InputSystem::AddDriver(std::unique_ptr<InputDriver> driver) {
  if (!driver) return;
  const std::uint32_t status = driver->Setup();
  // A driver that fails is destroyed without joining the list, so its destructor must cope with a
  // Setup that stopped early.
  if (status != kErrorSuccess) {
    GetLogger("core")->warn("An input driver failed to set up ({}); it is not used", status);
    return;
  }
  driver->SetActiveCallback(is_active_.load());
  std::lock_guard lock(mutex_);
  // Attaching and listing happen under one lock, so a concurrent AttachWindow either leaves its
  // window here or finds the driver in the list.
  if (ui::Window* window = window_.load()) driver->AttachToWindow(window);
  drivers_.push_back(std::move(driver));
}

void InputSystem::SetDeviceAssignment(std::unique_ptr<DeviceAssignment> assignment) {
  std::lock_guard lock(mutex_);
  // Null restores the default, because DevicesForUserLocked uses assignment_ without a null check.
  assignment_ = assignment ? std::move(assignment) : std::make_unique<SequentialAssignment>();
}

void InputSystem::AttachWindow(ui::Window* window) {
  std::lock_guard lock(mutex_);
  window_.store(window);
  for (const auto& driver : drivers_) {
    if (window) {
      driver->AttachToWindow(window);
    } else {
      driver->DetachFromWindow();
    }
  }
}

void InputSystem::SetActiveCallback(std::function<bool()> callback) {
  std::shared_ptr<const std::function<bool()>> shared;
  // An empty function is stored as a null pointer, since InputSystem::IsActive tests only the
  // pointer before it calls.
  if (callback) shared = std::make_shared<const std::function<bool()>>(std::move(callback));
  is_active_.store(shared);
  std::lock_guard lock(mutex_);
  for (const auto& driver : drivers_) driver->SetActiveCallback(shared);
}

bool InputSystem::IsActive() const {
  const auto callback = is_active_.load();
  return !callback || (*callback)();
}

std::vector<DeviceRef> InputSystem::PresentDevicesLocked() {
  std::vector<DeviceRef> present;
  std::vector<DeviceInfo> infos;
  for (const auto& driver : drivers_) {
    // The buffer is reused, and without clearing it the previous driver's devices would be listed
    // again under this one.
    infos.clear();
    driver->EnumerateDevices(infos);
    for (DeviceInfo& info : infos) {
      if (info.present) present.push_back({driver.get(), std::move(info)});
    }
  }
  return present;
}

std::vector<DeviceRef> InputSystem::DevicesForUserLocked(std::uint32_t user_index) {
  std::vector<DeviceRef> present = PresentDevicesLocked();
  std::vector<DeviceRef> chosen;
  for (const std::size_t index : assignment_->DevicesForUser(user_index, present)) {
    // Indices past the end are dropped, so a custom assignment cannot read outside the list.
    if (index < present.size()) chosen.push_back(present[index]);
  }
  return chosen;
}

std::uint32_t InputSystem::GetCapabilities(std::uint32_t user_index, Capabilities* out) {
  if (user_index >= kMaxUsers) return kErrorDeviceNotConnected;
  std::lock_guard lock(mutex_);
  for (const DeviceRef& device : DevicesForUserLocked(user_index)) {
    // Capabilities are not merged: the first device that answers speaks for the user.
    if (device.driver->GetCapabilities(device.info.id, out) == kErrorSuccess) return kErrorSuccess;
  }
  return kErrorDeviceNotConnected;
}

std::uint32_t InputSystem::GetState(std::uint32_t user_index, InputState* out) {
  if (user_index >= kMaxUsers) return kErrorDeviceNotConnected;
  // Asked before locking, so the callback does not run with mutex_ held.
  const bool active = IsActive();
  std::lock_guard lock(mutex_);
  bool connected = false;
  Gamepad merged;
  for (const DeviceRef& device : DevicesForUserLocked(user_index)) {
    InputState state;
    if (device.driver->GetDeviceState(device.info.id, &state) != kErrorSuccess) continue;
    merged = connected ? MergeGamepads(merged, state.gamepad) : state.gamepad;
    connected = true;
  }
  if (!connected) return kErrorDeviceNotConnected;
  // An inactive program still sees a connected pad, but with everything released.
  if (!active) merged = {};
  // The guest tells changes apart by the packet number.
  UserPacket& packet = packets_[user_index];
  // The number moves only when the pad differs from the last one returned: a button held over
  // three polls steps it once. A number of 0 forces a step, so even a resting pad's first read
  // reports 1.
  if (!(merged == packet.last) || packet.packet_number == 0) {
    packet.last = merged;
    ++packet.packet_number;
  }
  if (out) {
    out->packet_number = packet.packet_number;
    out->gamepad = merged;
  }
  return kErrorSuccess;
}

std::uint32_t InputSystem::SetState(std::uint32_t user_index, const Vibration& vibration) {
  if (user_index >= kMaxUsers) return kErrorDeviceNotConnected;
  std::lock_guard lock(mutex_);
  bool connected = false;
  for (const DeviceRef& device : DevicesForUserLocked(user_index)) {
    // Each device of the user gets the vibration, and one success is enough.
    if (device.driver->SetVibration(device.info.id, vibration) == kErrorSuccess) connected = true;
  }
  return connected ? kErrorSuccess : kErrorDeviceNotConnected;
}

std::uint32_t InputSystem::GetKeystroke(std::uint32_t user_index, Keystroke* out) {
  if (user_index >= kMaxUsers && user_index != kAnyUser) return kErrorDeviceNotConnected;
  std::lock_guard lock(mutex_);
  bool connected = false;
  const std::uint32_t first = user_index == kAnyUser ? 0 : user_index;
  const std::uint32_t last = user_index == kAnyUser ? kMaxUsers - 1 : user_index;
  for (std::uint32_t user = first; user <= last; ++user) {
    for (const DeviceRef& device : DevicesForUserLocked(user)) {
      const std::uint32_t status = device.driver->GetKeystroke(device.info.id, out);
      // The first keystroke found ends the search, so lower users are served first. The user index
      // written back tells a kAnyUser caller whose it was.
      if (status == kErrorSuccess) {
        if (out) out->user_index = static_cast<std::uint8_t>(user);
        return kErrorSuccess;
      }
      if (status == kErrorEmpty) connected = true;
    }
  }
  // Empty means that a device is there with nothing to report, which differs from no device at
  // all.
  return connected ? kErrorEmpty : kErrorDeviceNotConnected;
}

std::vector<DeviceInfo> InputSystem::ListDevices() {
  std::lock_guard lock(mutex_);
  std::vector<DeviceInfo> devices;
  for (DeviceRef& device : PresentDevicesLocked()) devices.push_back(std::move(device.info));
  return devices;
}

}  // namespace kuv::input
