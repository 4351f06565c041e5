#pragma once

// Overrides of the guest routines that block on kernel objects. Each marks
// the thread's current hook with its guest address and times the routine
// as "guest.wait", so that the engine region probe reports waits per guest
// routine; with the load trace on it also adds the wait to the trace's
// guest-wait totals.

#include <array>
#include <cstdint>

namespace qel::native {

inline constexpr std::array<std::uint32_t, 19> kTimedGuestWaitAddresses = {
    0x8214E328, 0x8214E400, 0x8214EAD0, 0x823C08C0, 0x823C0988, 0x823C0A38, 0x82132ED0,
    0x821FCA78, 0x8243B230, 0x8243B248, 0x8243B260, 0x8243B278, 0x8243B290, 0x8243B2A8,
    0x8243B2C0, 0x8243B2D8, 0x821FA450, 0x821FAC48, 0x821FBA30,
};

// True when all 19 stand in the function table. UI thread at start-up.
bool InstallTimedGuestWaits();

}  // namespace qel::native
