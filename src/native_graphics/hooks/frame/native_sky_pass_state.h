#pragma once

// The render-state overrides the guest sky object carries for the sky pass:
// a list at record + 96 of {identifier, value} pairs. The recording thread.

#include <cstdint>
#include <vector>

#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kSkyStateListOffset = 96;
inline constexpr std::uint32_t kSkyStateCountLimit = 4096;

// The pairs in guest order. Throws "guest shader reference overflow" for a
// wrapping address, "native sky pass state count" past 4096 pairs, "native
// material state override is not decoded: <id>" for an identifier the
// native render state does not decode, and the reader's failures.
std::vector<NativeMaterialStateOverride> ReadNativeSkyPassStateOverrides(const GuestReader& reader,
                                                                       std::uint32_t record);

}  // namespace qel::native
