#pragma once

// The overrides of the guest's controller functions. The read lets the
// guest's XInputGetState fill its record, then applies the settings-menu
// chord and the menu input gate, the dead zones and trigger threshold, the
// remap of players 1 and 2, and hands a summary to the manual reload. The
// vibration call is silenced when qel_rumble is off.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::input {

inline constexpr std::uint32_t kXInputGetStateAddress = 0x8212EA20;
inline constexpr std::uint32_t kXInputSetStateAddress = 0x8212EA30;

// r3 = user index, r4 = guest XINPUT_STATE; r3 stays the guest's result.
void sub_8212EA20(PPCContext& ctx, std::uint8_t* base);
// r3 = user index, r4 = guest XINPUT_VIBRATION.
void XInputSetStateHook(PPCContext& ctx, std::uint8_t* base);

// Both controller overrides, the manual reload's weapon update and the
// eight trace wrappers. UI thread at start-up; false (logged) when one has
// no slot.
bool InstallControllerHooks();

// Successful reads counted so far (any thread; the test builds' virtual
// pad waits for the first).
std::uint32_t ControllerReadCount();
// For tests: counts, trace and remap state as at start.
void ResetControllerHooksForTest();

}  // namespace qel::input
