#pragma once

// The skeletal update entry (0x8210B4E8): records the object whose update
// runs on the thread (restored for nested updates) and times the update;
// and the installation of the four skeletal overrides.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/guest_override.h"

namespace qel::native {

// r3 the object being updated; the translated routine does the work.
void sub_8210B4E8(PPCContext& ctx, std::uint8_t* base);
GuestOverride& SkeletalUpdateOverride();

// The clock of the entry's timing (steady-clock nanoseconds); null puts
// the steady clock back. For tests of a failing timing.
using SkeletalClock = std::int64_t (*)();
void SetSkeletalUpdateClockForTest(SkeletalClock now);

// The update, slot evaluation, propagation and multiply overrides. False
// when one has no table slot.
bool InstallSkeletalOverrides();

}  // namespace qel::native
