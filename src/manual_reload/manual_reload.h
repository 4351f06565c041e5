#pragma once

// Manual reload (not in the original game): a key or a controller button
// asks for a reload of the selected weapon, and at the soldier's next weapon
// update the magazine is emptied so that the game's own logic reloads it.
// Requests come from the controller read (any polling guest thread) and the
// keyboard merge; the weapon update override consumes them on the game
// thread. Off unless qel_manual_reload is set.

#include <cstdint>
#include <string_view>

#include "kuv/ppc/ppc_context.h"

namespace qel::reload {

inline constexpr std::uint32_t kWeaponUpdateAddress = 0x820DF778;
// The guest word holding the game options record's address.
inline constexpr std::uint32_t kGameOptionsPointerAddress = 0x82578640;
inline constexpr std::uint32_t kPlayerSoldierTag = 0x8200479C;
inline constexpr std::int64_t kRequestLifetimeMs = 250;

// What the controller read hands over after each successful read.
struct PadReloadInput {
  bool suppressed = false;
  std::uint16_t raw_buttons = 0;
  std::uint16_t final_buttons = 0;
  bool has_reload_binding = false;
  bool reload_pressed = false;
};

struct PadReloadState {
  bool bound_prev = false;
  bool held = false;
  bool spoiled = false;
};

bool ManualReloadEnabled();

// After every controller read of users 0..3 (others are ignored).
void OnPadState(std::uint8_t* base, std::uint32_t user, const PadReloadInput& input);
// 0 nothing, 1 the remap's reload source was pressed, 2 the
// qel_manual_reload_pad buttons fired.
int PollPadReload(PadReloadState& state, const PadReloadInput& input, std::uint16_t reload_mask,
                  std::uint16_t chord_mask);
// Fires on the press, or, when the buttons are part of the menu chord, on a
// release that no other chord button spoiled.
bool ComboEdge(PadReloadState& state, std::uint16_t final_buttons, std::uint16_t raw_buttons, std::uint16_t mask,
               std::uint16_t chord);
std::uint16_t ParsePadButtons(std::string_view text);

void SetKeyboardReloadHeld(bool held);
void ReleaseKeyboardReload();
void RequestManualReload(std::uint32_t player);

// The override of the guest's per-soldier weapon update; always ends by
// running the guest routine.
void OnWeaponUpdate(PPCContext& ctx, std::uint8_t* base);
// 0 "start" (the magazine was emptied) or the reason 1..13 it was not.
int TryStartManualReload(std::uint8_t* base, std::uint32_t soldier, std::int32_t player);
const char* ReloadReasonText(int code);

// UI thread at start-up; false (logged) when the routine has no slot.
bool InstallManualReloadOverride();

// For tests: the millisecond clock (null restores the steady clock), and
// requests, last ticks and pad states as at start.
void SetReloadClockForTest(std::int64_t (*now_ms)());
void ResetManualReloadForTest();
// Pending requests only.
void ClearReloadRequestsForTest();
bool ReloadPendingForTest(std::uint32_t player);

}  // namespace qel::reload
