#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache.h"

namespace qel::native {

// Native builds only run the bookkeeping in tests; thread priority is a
// Windows concern here.
void LowerNativePipelineThreadPriority() {}

}  // namespace qel::native
