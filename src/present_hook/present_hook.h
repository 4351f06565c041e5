#pragma once

// The overrides of the guest's present (0x82151460) and of the gamma-ramp
// routine it calls (0x82151168). The present caps the frame rate, measures
// frame times into qel::FrameStats and logs the 5-second lines around the
// guest's own present, which with the native window host is its host
// variant; the gamma routine takes its host variant on the same condition.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::present {

inline constexpr std::uint32_t kPresentAddress = 0x82151460;
inline constexpr std::uint32_t kGammaRampRoutineAddress = 0x82151168;

void sub_82151460(PPCContext& ctx, std::uint8_t* base);
void RouteToNativeHostVariant(PPCContext& ctx, std::uint8_t* base);

// Both overrides. UI thread at start-up; false (logged) when one has no
// slot.
bool InstallPresentHooks();

// The memory line: process memory, handles, simulation ticks and the
// seconds since the first present; nothing when the query fails.
void LogProcessMemory(double seconds_since_start);

}  // namespace qel::present
