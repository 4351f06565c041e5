#pragma once

// Direct3D values that both back ends map the interface's descriptions to,
// as plain numbers: no Direct3D header.

#include <cstdint>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// Direct3D primitive topology and Direct3D 12 topology type of a back-end
// topology; "unknown backend topology" for any other value.
std::uint32_t NativePrimitiveTopology(std::uint32_t topology);
std::uint32_t NativeTopologyType(std::uint32_t topology);

// The Direct3D filter of a sampler: 0x55 when any filter is anisotropic,
// else 0x10 / 0x4 / 0x1 for a non-point min / mag / mip filter.
std::uint32_t NativeD3DSamplerFilter(const NativeSamplerDesc& desc);
// The Direct3D address mode (field + 1); "unknown backend address mode"
// for 5 and above.
std::uint32_t NativeD3DAddressMode(std::uint32_t mode);
inline constexpr std::uint32_t kNativeD3DComparisonAlways = 8;

}  // namespace qel::native
