/*
 * Lowers the calling thread, and no other, to below-normal priority on Windows.
 */
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache.h"

#include <windows.h>

namespace qel::native {

void LowerNativePipelineThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace qel::native
