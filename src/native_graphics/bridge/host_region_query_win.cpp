/*
 * Copies VirtualQuery's answer for the region holding the address; the memory object is not used,
 * and a failed query leaves the output untouched.
 */
#include <windows.h>

#include "native_graphics/bridge/host_region_query.h"

namespace qel::native {

bool QueryHostRegion(const kuv::memory::Memory&, const std::uint8_t* host, HostRegion& region) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(host, &info, sizeof(info)) == 0) return false;
  region.committed = info.State == MEM_COMMIT;
  region.protect = info.Protect;
  region.base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
  region.size = info.RegionSize;
  return true;
}

}  // namespace qel::native
