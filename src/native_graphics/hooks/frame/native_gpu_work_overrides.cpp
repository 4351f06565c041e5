/*
 * Runs the gamma, worker signal and present marker installers in that order.
 */
#include "native_graphics/hooks/frame/native_gpu_work_overrides.h"

#include "native_graphics/hooks/fences/native_worker_signals.h"
#include "native_graphics/hooks/frame/native_display_gamma_capture.h"
#include "native_graphics/hooks/frame/native_present_markers.h"

namespace qel::native {

bool InstallNativeGpuWorkOverrides() {
  // Results are combined only at the end, so one failure does not skip later installers.
  const bool gamma = InstallNativeDisplayGammaOverrides();
  const bool signals = InstallNativeWorkerSignalOverrides();
  const bool markers = InstallNativePresentMarkerOverrides();
  return gamma && signals && markers;
}

}  // namespace qel::native
