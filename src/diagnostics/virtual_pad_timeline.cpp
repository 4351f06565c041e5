#include "diagnostics/virtual_pad_timeline.h"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <thread>

#include <SDL3/SDL.h>
#include <spdlog/spdlog.h>

#include "input_hooks/controller_hooks.h"
#include "kuv/cvar_define.h"
#include "kuv/input/xinput_input_driver.h"
#include "kuv/logging.h"
#include "menu/menu_input_gate.h"

KUV_DEFINE_bool(qel_test_virtual_pad, false, "Tests",
                "Attach a virtual gamepad that plays the program test's timeline (test builds only)");

namespace qel::diag {
namespace {

using namespace std::chrono_literals;

// Reads of the hook (all users, each step) a state is held for at least.
constexpr std::uint32_t kReadsPerState = 40;
// The generic joystick's USB ids (a test vendor's), which its database
// line names.
constexpr Uint16 kGenericVendor = 0x1209;
constexpr Uint16 kGenericProduct = 0x5150;

bool SDLCALL Rumble(void*, Uint16 low, Uint16 high) {
  kuv::GetLogger("core")->info("Virtual pad: rumble low={} high={}", low, high);
  return true;
}

SDL_JoystickID Attach() {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "QELVANE virtual pad";
  desc.Rumble = &Rumble;
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  kuv::GetLogger("core")->info("Virtual pad: attached ({})", static_cast<unsigned>(id));
  return id;
}

// Sets a button or an axis and waits (at most 5 s) until SDL has applied
// it: the UI thread's event pump applies virtual input, and a pump held up
// by a loaded machine must not let a hold start, or a press and its
// release merge, before the hook can see them.
void SetButtons(SDL_Joystick* pad, std::initializer_list<int> buttons, bool down) {
  for (const int button : buttons) SDL_SetJoystickVirtualButton(pad, button, down);
  const auto applied = [&] {
    for (const int button : buttons) {
      if (SDL_GetJoystickButton(pad, button) != down) return false;
    }
    return true;
  };
  for (int tries = 0; tries < 500 && !applied(); ++tries) std::this_thread::sleep_for(10ms);
}
void SetButton(SDL_Joystick* pad, int button, bool down) { SetButtons(pad, {button}, down); }
void SetAxis(SDL_Joystick* pad, int axis, Sint16 value) {
  SDL_SetJoystickVirtualAxis(pad, axis, value);
  for (int tries = 0; tries < 500 && SDL_GetJoystickAxis(pad, axis) != value; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
}

// Until the controller hook has read a connected pad (the title's first
// frames may take seconds), then half a second more.
void WaitUntilRead() {
  for (int tries = 0; tries < 3000 && input::ControllerReadCount() == 0; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(500ms);
}

// Holds a state until the hook has read the pad often enough to have seen
// it: a loaded machine may run few guest steps in the time given.
void HoldFor(std::chrono::milliseconds least, std::uint32_t reads) {
  const std::uint32_t from = input::ControllerReadCount();
  std::this_thread::sleep_for(least);
  for (int tries = 0; tries < 1000 && input::ControllerReadCount() - from < reads; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
}

// Until a closed menu has started the gate's release (at most 20 s).
void WaitUntilReleasing() {
  for (int tries = 0; tries < 2000 && MenuInputGate::Instance().State() == MenuGateState::kHeld; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
}

// A click of one button, held until the hook has read it.
void Click(SDL_Joystick* pad, SDL_GamepadButton button) {
  SetButton(pad, button, true);
  HoldFor(300ms, kReadsPerState);
  SetButton(pad, button, false);
}

// Escape pressed and released on the program's window, as the keyboard
// gives it.
void PressEscape() {
  int count = 0;
  SDL_Window** windows = SDL_GetWindows(&count);
  const SDL_WindowID window = windows != nullptr && count > 0 ? SDL_GetWindowID(windows[0]) : 0;
  SDL_free(windows);
  for (const bool down : {true, false}) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.windowID = window;
    event.key.key = SDLK_ESCAPE;
    event.key.scancode = SDL_SCANCODE_ESCAPE;
    event.key.down = down;
    SDL_PushEvent(&event);
  }
  kuv::GetLogger("core")->info("Virtual pad: escape pressed");
}

// A generic joystick, which only the controller database makes a gamepad
// (the test gives one line for it: button 2 is A, axis 0 the left stick's
// x): button 2 and axis 0 half right, held until read, then let go.
void PlayGenericJoystick() {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.vendor_id = kGenericVendor;
  desc.product_id = kGenericProduct;
  desc.naxes = 2;
  desc.nbuttons = 4;
  desc.name = "QELVANE virtual joystick";
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  char guid[33] = {};
  SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), guid, sizeof(guid));
  kuv::GetLogger("core")->info("Virtual joystick: attached ({}), guid={}, gamepad={}", static_cast<unsigned>(id), guid,
                               SDL_IsGamepad(id));
  SDL_Joystick* stick = SDL_OpenJoystick(id);
  SetButton(stick, 2, true);
  SetAxis(stick, 0, 16384);
  HoldFor(700ms, kReadsPerState);
  SetButton(stick, 2, false);
  SetAxis(stick, 0, 0);
  HoldFor(300ms, kReadsPerState);
  SDL_CloseJoystick(stick);
  SDL_DetachVirtualJoystick(id);
}

// A and the left stick half right; A up and the right trigger full;
// detached; attached again with A down and the stick half right; then X
// fires a few rounds, a right-stick click starts a manual reload and, once
// the magazine is full again, a second click finds it full; back and start
// together open the settings, A goes down while they are open, Escape
// closes them with A still held past the gate's release deadline, and A is
// pressed again once it was up;
// last the gamepad goes and a generic joystick plays A and the stick.
void Play() {
  SDL_JoystickID id = Attach();
  SDL_Joystick* pad = SDL_OpenJoystick(id);
  WaitUntilRead();
  SetButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
  SetAxis(pad, SDL_GAMEPAD_AXIS_LEFTX, 16384);
  HoldFor(700ms, kReadsPerState);
  SetButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, false);
  SetAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
  HoldFor(700ms, kReadsPerState);
  SDL_CloseJoystick(pad);
  SDL_DetachVirtualJoystick(id);
  kuv::GetLogger("core")->info("Virtual pad: detached");
  std::this_thread::sleep_for(2000ms);
  id = Attach();
  pad = SDL_OpenJoystick(id);
  SetButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
  SetAxis(pad, SDL_GAMEPAD_AXIS_LEFTX, 16384);
  HoldFor(700ms, kReadsPerState);
  SetButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, false);
  Click(pad, SDL_GAMEPAD_BUTTON_WEST);
  HoldFor(300ms, kReadsPerState);
  Click(pad, SDL_GAMEPAD_BUTTON_RIGHT_STICK);
  // The demo's reload takes 90 updates.
  HoldFor(1500ms, 3 * kReadsPerState);
  Click(pad, SDL_GAMEPAD_BUTTON_RIGHT_STICK);
  HoldFor(300ms, kReadsPerState);
  // The chord's two buttons together, as a hand presses them.
  SetButtons(pad, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_START}, true);
  HoldFor(500ms, kReadsPerState);
  SetButtons(pad, {SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_BACK}, false);
  SetButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
  HoldFor(700ms, kReadsPerState);
  PressEscape();
  HoldFor(700ms, kReadsPerState);
  // A stays down through the close: the gate lets it through at its
  // release deadline however slowly the UI thread took the key, so it is
  // held until the deadline has passed and the hook has read it since.
  WaitUntilReleasing();
  const auto released_by = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(MenuInputGate::kReleaseMilliseconds);
  std::this_thread::sleep_until(released_by);
  HoldFor(300ms, kReadsPerState);
  kuv::GetLogger("core")->info("Virtual pad: A let go");
  SetButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, false);
  SetAxis(pad, SDL_GAMEPAD_AXIS_LEFTX, 0);
  HoldFor(300ms, kReadsPerState);
  kuv::GetLogger("core")->info("Virtual pad: A pressed again");
  SetButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
  HoldFor(500ms, kReadsPerState);
  SetButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, false);
  SDL_CloseJoystick(pad);
  SDL_DetachVirtualJoystick(id);
  PlayGenericJoystick();
  kuv::GetLogger("core")->info("Virtual pad: timeline played");
}

}  // namespace

void StartVirtualPadTimeline() {
  if (!FLAGS_qel_test_virtual_pad_storage_()) return;
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
    kuv::GetLogger("core")->error("Virtual pad: no SDL gamepads: {}", SDL_GetError());
    return;
  }
  kuv::input::PinXInputModules();
  std::thread(&Play).detach();
}

}  // namespace qel::diag
