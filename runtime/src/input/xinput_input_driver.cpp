/*
 * Presents up to four XInput controllers as an input driver, calling functions looked up in the
 * system library at run time. State, capability and keystroke requests go through Read, and
 * vibration checks Due itself. Both rely on a per-user retry time that leaves absent controllers
 * alone for a while. The free functions load the library for the driver and pin XInput modules
 * that are already in the process.
 */
#include "kuv/input/xinput_input_driver.h"

#include <windows.h>
#include <xinput.h>

#include <array>
#include <fmt/format.h>

namespace kuv::input {
namespace {

using GetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);
using SetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_VIBRATION*);

constexpr std::uint32_t kUsers = 4;
// An absent controller is asked again after this long.
constexpr ULONGLONG kRetryMs = 1000;

// Controllers through the system's XInput, users 0 to 3 as devices 0 to 3.
class XInputDriver final : public InputDriver {
 public:
  XInputDriver(GetStateFn get_state, SetStateFn set_state) : get_state_(get_state), set_state_(set_state) {}

  void EnumerateDevices(std::vector<DeviceInfo>& devices) override {
    for (std::uint32_t user = 0; user < kUsers; ++user) {
      XINPUT_STATE state{};
      // A successful read is the test for presence, so absent users are left out instead of being
      // listed as gone.
      if (Read(user, state)) devices.push_back({user, fmt::format("XInput controller {}", user + 1), "xinput"});
    }
  }

  std::uint32_t GetDeviceState(std::uint32_t device_id, InputState* out) override {
    XINPUT_STATE state{};
    if (!Read(device_id, state)) return kErrorDeviceNotConnected;
    if (out != nullptr) {
      out->packet_number = state.dwPacketNumber;
      // The axes already point XInput's way, so the values pass through without the flip that the
      // SDL driver needs.
      out->gamepad = {state.Gamepad.wButtons,  state.Gamepad.bLeftTrigger, state.Gamepad.bRightTrigger,
                      state.Gamepad.sThumbLX,  state.Gamepad.sThumbLY,     state.Gamepad.sThumbRX,
                      state.Gamepad.sThumbRY};
    }
    return kErrorSuccess;
  }

  std::uint32_t GetCapabilities(std::uint32_t device_id, Capabilities* out) override {
    XINPUT_STATE state{};
    if (!Read(device_id, state)) return kErrorDeviceNotConnected;
    if (out != nullptr) {
      *out = {};
      out->type = 1;
      out->sub_type = 1;
      out->gamepad = {0xFFFF, 0xFF, 0xFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};
      // The set function may be null, as CreateXInputDriver insists only on the get function.
      // Vibration is then not claimed.
      if (set_state_ != nullptr) out->vibration = {0xFFFF, 0xFFFF};
    }
    return kErrorSuccess;
  }

  std::uint32_t SetVibration(std::uint32_t device_id, const Vibration& vibration) override {
    // The range test must come first, because Due uses the id as an index into retry_.
    if (device_id >= kUsers || set_state_ == nullptr || !Due(device_id)) return kErrorDeviceNotConnected;
    XINPUT_VIBRATION motors{vibration.left_motor_speed, vibration.right_motor_speed};
    return set_state_(device_id, &motors) == ERROR_SUCCESS ? kErrorSuccess : kErrorDeviceNotConnected;
  }

  std::uint32_t GetKeystroke(std::uint32_t device_id, Keystroke*) override {
    XINPUT_STATE state{};
    return Read(device_id, state) ? kErrorEmpty : kErrorDeviceNotConnected;
  }

 private:
  bool Due(std::uint32_t user) const { return retry_[user] <= GetTickCount64(); }

  bool Read(std::uint32_t user, XINPUT_STATE& state) {
    if (user >= kUsers || !Due(user)) return false;
    if (get_state_(user, &state) == ERROR_SUCCESS) return true;
    // A read that fails at tick 5000 sets 6000, and until then the user counts as absent without a
    // system call. This spares frequent polls the cost of asking for empty slots.
    retry_[user] = GetTickCount64() + kRetryMs;
    return false;
  }

  GetStateFn get_state_;
  SetStateFn set_state_;
  // Zero at the start, so each user is due at once.
  std::array<ULONGLONG, kUsers> retry_{};
};

}  // namespace

int PinXInputModules() {
  int pinned = 0;
  // The names SDL and this program load XInput by.
  for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll", L"xinput1_2.dll",
                              L"xinput1_1.dll"}) {
    HMODULE module = nullptr;
    // Only modules that are already loaded get pinned, and nothing is loaded here. A pinned module
    // stays until the process ends, whatever FreeLibrary calls follow, so function pointers into
    // it remain valid.
    if (GetModuleHandleW(name) != nullptr && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module)) {
      ++pinned;
    }
  }
  return pinned;
}

std::unique_ptr<InputDriver> CreateXInputDriver() {
  // From the system folder only, never from beside the program.
  HMODULE module = LoadLibraryExW(L"xinput1_4.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  const auto get_state = reinterpret_cast<GetStateFn>(reinterpret_cast<void*>(GetProcAddress(module, "XInputGetState")));
  const auto set_state = reinterpret_cast<SetStateFn>(reinterpret_cast<void*>(GetProcAddress(module, "XInputSetState")));
  if (get_state == nullptr) return nullptr;
  // The module stays loaded for the process, like the settings dialog's.
  return std::make_unique<XInputDriver>(get_state, set_state);
}

}  // namespace kuv::input
