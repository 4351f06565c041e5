/*
 * Refuses unsupported sample counts before a surface is created; the fixed list is tested first,
 * so the back end is asked only about 1, 2 or 4.
 */
#include "native_graphics/resources/native_sample_count.h"

#include <stdexcept>

namespace qel::native {

void RequireNativeSampleCount(NativeRenderBackend& backend, std::uint32_t format, std::uint32_t sample_count) {
  if (sample_count != 1 && sample_count != 2 && sample_count != 4) {
    throw std::runtime_error("unsupported native sample count");
  }
  if (!backend.SupportsSampleCount(format, sample_count)) {
    throw std::runtime_error("native format/sample count unavailable");
  }
}

}  // namespace qel::native
