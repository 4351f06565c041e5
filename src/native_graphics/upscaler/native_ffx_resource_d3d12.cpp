/*
 * Builds the FidelityFX record for a D3D12 resource from the description the resource itself
 * reports. Buffers return early with fixed type, usage and format, while textures go through the
 * two format functions. A null resource yields a record that carries the state and an otherwise
 * default description.
 */
#include <d3d12.h>

#include "native_graphics/upscaler/native_fsr_upscaler.h"

namespace qel::native {

NativeFfxResource MakeNativeFfxResource(ID3D12Resource* resource, std::uint32_t state) {
  NativeFfxResource record;
  record.state = state;
  if (!resource) return record;
  record.resource = resource;
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  NativeFfxResourceDescription& out = record.description;
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    out.type = 0;
    out.usage = 2;
    out.width = static_cast<std::uint32_t>(desc.Width);
    out.height = desc.Height;
    out.format = 0;
    return record;
  }
  out.width = static_cast<std::uint32_t>(desc.Width);
  out.height = desc.Height;
  out.depth = desc.DepthOrArraySize;
  out.mip_count = desc.MipLevels;
  out.flags = 0;
  switch (desc.Dimension) {
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D: out.type = 1; break;
    // Six array layers are taken as a cube map (3); another count, such as 1, gives a plain 2D
    // texture (2).
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D: out.type = desc.DepthOrArraySize == 6 ? 3 : 2; break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D: out.type = 4; break;
    default: out.type = 0; break;
  }
  const auto format = static_cast<std::uint32_t>(desc.Format);
  out.format = NativeFfxSurfaceFormat(format);
  out.usage = NativeFfxFormatUsage(format);
  // Added with OR to keep the depth bits: 4 becomes 6.
  if (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) out.usage |= 2;
  return record;
}

}  // namespace qel::native
