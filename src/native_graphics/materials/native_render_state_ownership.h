#pragma once

// The materials layer's owned render state, as far as the shader reference
// reads it.

#include <array>
#include <cstdint>

namespace qel::native {

// The guest bridge's window over guest memory; the caller has it.
class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

// Four render-state words, the low four bits of the device word at 0x285C,
// and whether the device word at 0x2D40 is non-zero. Throws
// "native render-state ownership is incomplete" when no complete owned
// record is published for the device.
std::array<std::uint32_t, 6> AuditNativeRenderStateOwnership(const NativeSceneCpuWindow<GuestReader>& window,
                                                             std::uint32_t device);

}  // namespace qel::native
