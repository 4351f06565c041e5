#pragma once

// A pixel sampler slot's state as the static world pass's simulated group
// activation sees it: every read through the pass's device-block overlay,
// so that the simulation's own stores are seen. The pass's guest thread.

#include <cstdint>

#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

class NativeDeviceBlockOverlay;

// Fetch words 0, 3, 4 and 5, the looked-up filter word, then the level
// floor, level ceiling and filter selector bytes.
using NativeOverlaySamplerState = NativeMaterialSamplerState;

// Slot `slot` of the device block at `block`. Throws "native material
// sampler slot exceeds pixel-stage range" above 15, "guest shader reference
// overflow" for a block whose slot tables would pass 2^32 (before any
// read), "native material sampler bias scale changed" when the guest's bias
// scale is not 32.0, and the overlay's and the reader's messages.
NativeOverlaySamplerState ReadNativeOverlaySamplerState(NativeDeviceBlockOverlay& overlay, std::uint32_t block,
                                                        std::uint32_t slot);

}  // namespace qel::native
