#include "native_graphics/hooks/scene/native_overlay_sampler_state.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/hooks/draw/native_device_block_overlay.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"

namespace qel::native {

NativeOverlaySamplerState ReadNativeOverlaySamplerState(NativeDeviceBlockOverlay& overlay, std::uint32_t block,
                                                        std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("native material sampler slot exceeds pixel-stage range");
  // The filter selector table is the last the slot reads: a block that
  // wraps is refused before anything is read at a wrapped address.
  if (std::uint64_t{block} + kDeviceSamplerFilterSelector + slot > 0xFFFFFFFFull) {
    throw std::runtime_error("guest shader reference overflow");
  }
  const std::array<std::uint32_t, 4> fetch = ReadOverlayPixelSamplerSlot(overlay, block, slot);
  return ReadNativeMaterialSamplerStateWith(
      block, slot, fetch, [&](std::uint32_t address) { return *overlay.Read(address, 1); },
      [&](std::uint32_t address) { return kuv::LoadBE32(overlay.Read(address, 4)); });
}

}  // namespace qel::native
