#pragma once

// The guest device's render-state words read into a NativeMaterialState:
// through the activation's device window (with or without the title's
// colour-scale check) and through the guest reader, the device-block
// readers of the utility draws, and the guest constant the decode relies on.

#include <cstdint>

#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

class NativeActivationDevice;
class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

// The guest float at this address holds 1/255 (0x3B808081) while the
// device's colour words mean what the decode assumes.
inline constexpr std::uint32_t kGuestColorScaleAddress = 0x8200964C;
inline constexpr std::uint32_t kGuestColorScaleBits = 0x3B808081;
// The same four bytes taken as a host little-endian word, unswapped.
inline constexpr std::uint32_t kGuestColorScaleUnswapped = 0x8180803B;

// The colour-scale check ("native material color scale changed") before any
// device word, then ReadNativeMaterialStateWords.
NativeMaterialState ReadNativeMaterialState(const NativeActivationDevice& device);
NativeMaterialState ReadNativeMaterialState(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device);
// The words alone, through the window; "guest shader reference overflow"
// when device + 0x2F9C passes 2^32.
NativeMaterialState ReadNativeMaterialStateWords(const NativeActivationDevice& device);
NativeMaterialState ReadNativeMaterialStateWords(const NativeSceneCpuWindow<GuestReader>& window,
                                                 std::uint32_t device);
void CheckNativeMaterialColorScale(const NativeActivationDevice& device);

// Through the guest reader: the guard on the unswapped bytes at
// 0x8200964C, then every field, each group of reads bounded before it.
NativeMaterialState& ReadGuestDeviceMaterialState(NativeMaterialState& out, const GuestReader& reader,
                                                  std::uint32_t device);

// The device word at 0x2940, the guest's PA_SU_VTX_CNTL shadow.
std::uint32_t ReadGuestVertexControl(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device);

}  // namespace qel::native
