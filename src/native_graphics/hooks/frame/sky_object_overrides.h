#pragma once

// The guest's clSky constructor 0x820BB460 and destructor 0x820BB3D8 keep
// the address of the live sky object for the full-frame sky pass, so that
// it never walks the guest's lists to find it. Any guest thread.

#include <atomic>
#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestSkyConstructorAddress = 0x820BB460;
inline constexpr std::uint32_t kGuestSkyDestructorAddress = 0x820BB3D8;

// The recorded sky object, 0 when none: the variable itself, which the sky
// pass loads once per view.
std::atomic<std::uint32_t>& CurrentGuestSkyObject();
// clSky constructions so far.
std::uint64_t GuestSkyConstructionsForTest();

// The constructor runs, then its object is recorded (a later one replaces
// an earlier one); constructions 1 to 4 and each power of two are logged.
void sub_820BB460(PPCContext& ctx, std::uint8_t* base);
// Forgets the object if it is still the recorded one, then the destructor
// runs.
void ForgetSkyObject(PPCContext& ctx, std::uint8_t* base);

bool InstallSkyObjectOverrides();

// For tests: no object, no construction.
void ResetSkyObjectForTest();

}  // namespace qel::native
