#include "native_graphics/materials/native_render_state_ownership.h"

#include <stdexcept>

namespace qel::native {

// Nothing publishes owned render state yet, so no record is ever complete.
std::array<std::uint32_t, 6> AuditNativeRenderStateOwnership(const NativeSceneCpuWindow<GuestReader>&,
                                                             std::uint32_t) {
  throw std::runtime_error("native render-state ownership is incomplete");
}

}  // namespace qel::native
