#pragma once

#include <cstdint>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// Throws "unsupported native sample count" unless the count is 1, 2 or 4,
// and "native format/sample count unavailable" when the back end cannot
// use it with the format.
void RequireNativeSampleCount(NativeRenderBackend& backend, std::uint32_t format, std::uint32_t sample_count);

}  // namespace qel::native
