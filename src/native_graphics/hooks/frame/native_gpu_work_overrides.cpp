#include "native_graphics/hooks/frame/native_gpu_work_overrides.h"

#include "native_graphics/hooks/fences/native_worker_signals.h"
#include "native_graphics/hooks/frame/native_display_gamma_capture.h"

namespace qel::native {

bool InstallNativeGpuWorkOverrides() {
  const bool gamma = InstallNativeDisplayGammaOverrides();
  const bool signals = InstallNativeWorkerSignalOverrides();
  return gamma && signals;
}

}  // namespace qel::native
