/*
 * Turns the interface's topology, sampler and address-mode numbers into Direct3D values, by table
 * lookup or simple arithmetic.
 */
#include "native_graphics/backend/native_d3d_common.h"

#include <iterator>
#include <stdexcept>

namespace qel::native {

namespace {

struct TopologyRow {
  std::uint32_t primitive;
  std::uint32_t type;
};

constexpr TopologyRow kTopologies[] = {
    {4, 3},  // triangle list
    {5, 3},  // triangle strip
    {2, 2},  // line list
    {1, 1},  // point list
};

// Rows are indexed directly by the back-end topology, 0 to 3, so their order is part of the
// mapping; 4 and above throws.
const TopologyRow& TopologyOf(std::uint32_t topology) {
  if (topology >= std::size(kTopologies)) throw std::runtime_error("unknown backend topology");
  return kTopologies[topology];
}

}  // namespace

std::uint32_t NativePrimitiveTopology(std::uint32_t topology) { return TopologyOf(topology).primitive; }

std::uint32_t NativeTopologyType(std::uint32_t topology) { return TopologyOf(topology).type; }

// One anisotropic filter overrides the other two. Otherwise the bits add up: linear min and mag
// with point mip give 0x10 | 0x4 = 0x14.
std::uint32_t NativeD3DSamplerFilter(const NativeSamplerDesc& desc) {
  constexpr std::uint32_t kAnisotropic = 2;
  if (desc.min_filter == kAnisotropic || desc.mag_filter == kAnisotropic || desc.mip_filter == kAnisotropic) {
    return 0x55;
  }
  std::uint32_t filter = 0;
  if (desc.min_filter != 0) filter |= 0x10;
  if (desc.mag_filter != 0) filter |= 0x4;
  if (desc.mip_filter != 0) filter |= 0x1;
  return filter;
}

// Modes 0 to 4 become 1 to 5.
std::uint32_t NativeD3DAddressMode(std::uint32_t mode) {
  if (mode >= 5) throw std::runtime_error("unknown backend address mode");
  return mode + 1;
}

}  // namespace qel::native
