/*
 * Erases retired materials from the registry, whose ordered keys let the scan begin at the range's
 * first address.
 */
#include "native_graphics/resources/native_material_parameters.h"

#include <stdexcept>

namespace qel::native {

void RetireNativeMaterials(NativeMaterialParameterRegistry& registry, std::uint32_t start, std::uint32_t count) {
  const std::uint64_t end = std::uint64_t{start} + std::uint64_t{count} * kGuestMaterialRecordSize;
  if (end > 0x100000000ull) throw std::runtime_error("invalid material retirement extent");
  for (auto at = registry.lower_bound(start); at != registry.end() && at->first < end;) {
    // With start 0x1000 and count 2, keys 0x1000 and 0x1070 go while 0x1010 stays.
    if ((at->first - start) % kGuestMaterialRecordSize == 0) {
      at = registry.erase(at);
    } else {
      ++at;
    }
  }
}

}  // namespace qel::native
