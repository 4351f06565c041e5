#pragma once

// The guest's material array routines: the native parameters of the
// records they rebuild, reload or release follow them, so that an
// activation never finds parameters of memory that now holds something
// else. Each override retires the affected entries before the guest
// routine runs; the rebuild (when it answers true) and the reload publish
// the first record's parameters afresh after it.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestRebuildMaterialArray = 0x821BC230;
inline constexpr std::uint32_t kGuestReloadMaterialArray = 0x821BD110;
inline constexpr std::uint32_t kGuestReleaseMaterialRecord = 0x820ABE88;
inline constexpr std::uint32_t kGuestReleaseMaterialArray = 0x820ABF20;

// With the native path off (qel_native_shader_bridge and gate bit 1),
// nothing. Otherwise under the bridge mutex: the header form erases the
// N = word(A - 4) records from A ("invalid material array header" for
// A < 4), the plain form the entry keyed A.
void RetireNativeMaterialArray(const std::uint8_t* base, std::uint32_t address, bool header_form);
// Builds and stores the parameters of the record at `address`.
void PublishNativeMaterialArray(const std::uint8_t* base, std::uint32_t address);

bool InstallMaterialArrayOverrides();

void sub_821BC230(PPCContext& ctx, std::uint8_t* base);
void sub_821BD110(PPCContext& ctx, std::uint8_t* base);
void sub_820ABE88(PPCContext& ctx, std::uint8_t* base);
void sub_820ABF20(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::native
