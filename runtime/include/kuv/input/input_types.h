#pragma once

// Controller records in host byte order. They carry the fields of the
// guest's XINPUT_* records; the guest-facing code swaps them when it copies
// them into guest memory.

#include <cstdint>
#include <string>

namespace kuv::input {

// Win32 error codes, as the guest's XInput functions answer them.
constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
constexpr std::uint32_t kErrorEmpty = 4306;

// XInput button masks.
enum GamepadButton : std::uint16_t {
  kButtonDpadUp = 0x0001,
  kButtonDpadDown = 0x0002,
  kButtonDpadLeft = 0x0004,
  kButtonDpadRight = 0x0008,
  kButtonStart = 0x0010,
  kButtonBack = 0x0020,
  kButtonLeftThumb = 0x0040,
  kButtonRightThumb = 0x0080,
  kButtonLeftShoulder = 0x0100,
  kButtonRightShoulder = 0x0200,
  kButtonGuide = 0x0400,
  kButtonA = 0x1000,
  kButtonB = 0x2000,
  kButtonX = 0x4000,
  kButtonY = 0x8000,
};

struct Gamepad {
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  // Y is positive up.
  std::int16_t thumb_lx = 0;
  std::int16_t thumb_ly = 0;
  std::int16_t thumb_rx = 0;
  std::int16_t thumb_ry = 0;
  bool operator==(const Gamepad&) const = default;
};

struct InputState {
  std::uint32_t packet_number = 0;
  Gamepad gamepad;
};

struct Vibration {
  std::uint16_t left_motor_speed = 0;
  std::uint16_t right_motor_speed = 0;
};

struct Capabilities {
  std::uint8_t type = 0;      // 1 gamepad
  std::uint8_t sub_type = 0;  // 1 gamepad
  std::uint16_t flags = 0;
  Gamepad gamepad;  // the inputs the device has
  Vibration vibration;
};

struct Keystroke {
  std::uint16_t virtual_key = 0;
  std::uint16_t unicode = 0;
  // 1 key down, 2 key up, 4 repeat.
  std::uint16_t flags = 0;
  std::uint8_t user_index = 0;
  std::uint8_t hid_code = 0;
};

// A device a driver offers. The id is the driver's own; ids of different
// drivers may coincide.
struct DeviceInfo {
  std::uint32_t id = 0;
  std::string name;
  // A stable text that identifies the kind of device ("sdl", "scripted").
  std::string key;
  bool present = true;
};

}  // namespace kuv::input
