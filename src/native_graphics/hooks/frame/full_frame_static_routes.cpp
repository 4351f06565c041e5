/*
 * Follows a guest object to its vtable and then to the function word at vtable + 16, folding each
 * failed read into {0, 0}.
 */
#include "native_graphics/hooks/frame/full_frame_static_routes.h"

#include <stdexcept>

namespace qel::native {

std::pair<std::uint32_t, std::uint32_t> ReadGuestClassPair(GuestPageCache& cache, std::uint32_t object) {
  if (object == 0) return {0, 0};
  try {
    const std::uint32_t vtable = kuv::LoadBE32(cache.Resolve(object, 4, false));
    if (vtable == 0) return {0, 0};
    // 0xFFFFFFF0 + 16 would wrap to address 0; the throw ends in the catch below.
    if (vtable >= 0xFFFFFFF0u) throw std::runtime_error("guest shader reference overflow");
    return {vtable, kuv::LoadBE32(cache.Resolve(vtable + 16, 4, false))};
  } catch (const std::exception&) {
    return {0, 0};
  }
}

}  // namespace qel::native
