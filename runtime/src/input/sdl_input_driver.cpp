/*
 * Feeds SDL3 gamepads into the input system in XInput's layout and chooses the input back end.
 * Setup starts SDL's gamepad subsystem, loads an optional mapping file and opens the pads it
 * finds. Later enumerations rescan at intervals, while the other requests look an open pad up by
 * its SDL id. The list of open pads owns the handles, which are closed when a pad disappears or
 * the driver is destroyed. The factory at the end falls back to SDL when the XInput driver cannot
 * be created.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <spdlog/spdlog.h>

#include "kuv/input/default_input_system.h"
#include "kuv/input/xinput_input_driver.h"
#include "kuv/logging.h"
#include "kuv/runtime_options.h"

namespace kuv::input {
namespace {

struct ButtonMapping {
  SDL_GamepadButton button;
  std::uint16_t mask;
};

// SDL names the face buttons by position; XInput by the Xbox labels.
constexpr std::array kButtonMappings = {
    ButtonMapping{SDL_GAMEPAD_BUTTON_DPAD_UP, kButtonDpadUp},
    ButtonMapping{SDL_GAMEPAD_BUTTON_DPAD_DOWN, kButtonDpadDown},
    ButtonMapping{SDL_GAMEPAD_BUTTON_DPAD_LEFT, kButtonDpadLeft},
    ButtonMapping{SDL_GAMEPAD_BUTTON_DPAD_RIGHT, kButtonDpadRight},
    ButtonMapping{SDL_GAMEPAD_BUTTON_START, kButtonStart},
    ButtonMapping{SDL_GAMEPAD_BUTTON_BACK, kButtonBack},
    ButtonMapping{SDL_GAMEPAD_BUTTON_LEFT_STICK, kButtonLeftThumb},
    ButtonMapping{SDL_GAMEPAD_BUTTON_RIGHT_STICK, kButtonRightThumb},
    ButtonMapping{SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, kButtonLeftShoulder},
    ButtonMapping{SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, kButtonRightShoulder},
    ButtonMapping{SDL_GAMEPAD_BUTTON_GUIDE, kButtonGuide},
    ButtonMapping{SDL_GAMEPAD_BUTTON_SOUTH, kButtonA},
    ButtonMapping{SDL_GAMEPAD_BUTTON_EAST, kButtonB},
    ButtonMapping{SDL_GAMEPAD_BUTTON_WEST, kButtonX},
    ButtonMapping{SDL_GAMEPAD_BUTTON_NORTH, kButtonY},
};

// A device list scan allocates; polls come many times a frame.
constexpr auto kRescanInterval = std::chrono::milliseconds(500);

std::uint8_t TriggerValue(std::int16_t axis) {
  // Maps 0..32767 to 0..255, rounding down: 16384 * 255 / 32767 is 127. The product is formed in
  // int, where its maximum of 8355585 fits, and negative readings become 0.
  return static_cast<std::uint8_t>(std::clamp(int{axis}, 0, 32767) * 255 / 32767);
}

// SDL's Y axes grow downwards, XInput's upwards.
std::int16_t FlippedAxis(std::int16_t axis) { return static_cast<std::int16_t>(std::min(-int{axis}, 32767)); }

// Gamepads through SDL3. SDL's event loop on the UI thread keeps their
// state current; polls only read it.
class SDLGamepadDriver final : public InputDriver {
 public:
  ~SDLGamepadDriver() override {
    // Pads are closed while the subsystem still runs, because quitting it would invalidate their
    // handles.
    for (const OpenPad& pad : pads_) SDL_CloseGamepad(pad.gamepad);
    // The flag stays false when initialisation failed, so a subsystem that was never acquired is
    // not released.
    if (initialized_) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }

  std::uint32_t Setup() override {
    auto logger = GetLogger("core");
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
      logger->error("SDL gamepads could not be initialised: {}", SDL_GetError());
      return kErrorDeviceNotConnected;
    }
    initialized_ = true;
    // SDL has loaded XInput by now and frees it when its gamepads end.
    PinXInputModules();
    // The file is read before the first scan, since SDL lists only devices it has a mapping for. A
    // file that cannot be loaded is logged and Setup carries on.
    const std::string mappings = FLAGS_hid_mappings_file_storage_().Get();
    if (!mappings.empty()) {
      const int added = SDL_AddGamepadMappingsFromFile(mappings.c_str());
      if (added < 0) {
        logger->warn("The controller database {} could not be loaded: {}", mappings, SDL_GetError());
      } else {
        logger->info("Loaded {} controller mappings from {}", added, mappings);
      }
    }
    Rescan();
    return kErrorSuccess;
  }

  void EnumerateDevices(std::vector<DeviceInfo>& devices) override {
    // InputSystem enumerates on each poll, so the interval limits the scans. A new pad can
    // therefore take about 500 ms to show up.
    if (std::chrono::steady_clock::now() - last_scan_ >= kRescanInterval) Rescan();
    for (const OpenPad& pad : pads_) {
      const char* name = SDL_GetGamepadName(pad.gamepad);
      // A pad unplugged since the last scan is still listed, but marked as not present, and
      // InputSystem leaves it out.
      devices.push_back(
          {static_cast<std::uint32_t>(pad.id), name ? name : "Gamepad", "sdl", SDL_GamepadConnected(pad.gamepad)});
    }
  }

  std::uint32_t GetDeviceState(std::uint32_t device_id, InputState* out) override {
    SDL_Gamepad* gamepad = Find(device_id);
    if (!gamepad) return kErrorDeviceNotConnected;
    // A null output turns the call into a plain connection test.
    if (!out) return kErrorSuccess;
    Gamepad& state = out->gamepad;
    // The state must start blank, because the loop below only adds button bits and never removes
    // one.
    state = {};
    for (const ButtonMapping& mapping : kButtonMappings) {
      if (SDL_GetGamepadButton(gamepad, mapping.button)) state.buttons |= mapping.mask;
    }
    state.left_trigger = TriggerValue(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
    state.right_trigger = TriggerValue(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    state.thumb_lx = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTX);
    // Negating -32768 gives 32768, one more than the type holds, so a stick pushed fully up is
    // capped at 32767.
    state.thumb_ly = FlippedAxis(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTY));
    state.thumb_rx = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHTX);
    state.thumb_ry = FlippedAxis(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHTY));
    return kErrorSuccess;
  }

  std::uint32_t GetCapabilities(std::uint32_t device_id, Capabilities* out) override {
    SDL_Gamepad* gamepad = Find(device_id);
    if (!gamepad) return kErrorDeviceNotConnected;
    if (!out) return kErrorSuccess;
    *out = {};
    out->type = 1;
    out->sub_type = 1;
    // The same full set of controls is reported for each pad, whatever it really has. Only
    // vibration depends on what SDL says about the device.
    out->gamepad = {0xFFFF, 0xFF, 0xFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};
    if (SDL_GetBooleanProperty(SDL_GetGamepadProperties(gamepad), SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, false)) {
      out->vibration = {0xFFFF, 0xFFFF};
    }
    return kErrorSuccess;
  }

  std::uint32_t SetVibration(std::uint32_t device_id, const Vibration& vibration) override {
    SDL_Gamepad* gamepad = Find(device_id);
    if (!gamepad) return kErrorDeviceNotConnected;
    // XInput's vibration lasts until it is changed; SDL's needs a duration.
    SDL_RumbleGamepad(gamepad, vibration.left_motor_speed, vibration.right_motor_speed, 0xFFFFFFFFu);
    // The rumble result is not looked at, so a connected pad without motors also reports success.
    return kErrorSuccess;
  }

  std::uint32_t GetKeystroke(std::uint32_t device_id, Keystroke* /*out*/) override {
    // This driver produces no keystrokes: a connected pad answers empty.
    return Find(device_id) ? kErrorEmpty : kErrorDeviceNotConnected;
  }

 private:
  // The id is the device id given to callers and the key by which Rescan matches pads against
  // SDL's list.
  struct OpenPad {
    SDL_JoystickID id;
    SDL_Gamepad* gamepad;
  };

  // Returns null for an unknown id, and also for a pad that is unplugged but not yet removed by
  // Rescan.
  SDL_Gamepad* Find(std::uint32_t device_id) const {
    for (const OpenPad& pad : pads_) {
      if (static_cast<std::uint32_t>(pad.id) == device_id) {
        return SDL_GamepadConnected(pad.gamepad) ? pad.gamepad : nullptr;
      }
    }
    return nullptr;
  }

  // Opens pads that appeared and closes those that went away.
  void Rescan() {
    last_scan_ = std::chrono::steady_clock::now();
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    // Copied so that SDL's array can be freed at once. A null list counts as empty.
    std::vector<SDL_JoystickID> present(ids, ids + (ids ? count : 0));
    SDL_free(ids);
    auto logger = GetLogger("core");
    // The predicate also closes the handle, so a pad leaves the list and SDL in the same step. SDL
    // gives a pad that is plugged in again a new id, and it is then opened as a new one.
    std::erase_if(pads_, [&](const OpenPad& pad) {
      if (std::find(present.begin(), present.end(), pad.id) != present.end()) return false;
      logger->info("Gamepad disconnected ({})", pad.id);
      SDL_CloseGamepad(pad.gamepad);
      return true;
    });
    for (const SDL_JoystickID id : present) {
      // Opening a pad twice would raise SDL's reference count, while each entry is closed only
      // once.
      const bool open = std::any_of(pads_.begin(), pads_.end(), [id](const OpenPad& pad) { return pad.id == id; });
      if (open) continue;
      SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
      if (!gamepad) {
        logger->warn("Gamepad {} could not be opened: {}", id, SDL_GetError());
        // The pad is not remembered, so the next scan tries it again.
        continue;
      }
      const char* name = SDL_GetGamepadName(gamepad);
      logger->info("Gamepad connected: {} ({})", name ? name : "unnamed", id);
      pads_.push_back({id, gamepad});
    }
  }

  bool initialized_ = false;
  std::vector<OpenPad> pads_;
  std::chrono::steady_clock::time_point last_scan_{};
};

}  // namespace

std::unique_ptr<InputSystem> CreateDefaultInputSystem(bool with_gamepads) {
  auto system = std::make_unique<InputSystem>();
  // With no driver added, the users read as not connected.
  if (!with_gamepads) return system;
  auto logger = GetLogger("core");
  if (FLAGS_input_backend_storage_().Get() == "xinput") {
    // Only one back end is added, as both would list the same controller and it would appear
    // twice.
    if (std::unique_ptr<InputDriver> xinput = CreateXInputDriver()) {
      logger->info("Input back end: XInput (xinput1_4.dll)");
      system->AddDriver(std::move(xinput));
      return system;
    }
    logger->warn("Input back end: XInput is missing (xinput1_4.dll or XInputGetState); using SDL gamepads");
  }
  logger->info("Input back end: SDL gamepads");
  system->AddDriver(std::make_unique<SDLGamepadDriver>());
  return system;
}

}  // namespace kuv::input
