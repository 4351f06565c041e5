/*
 * Installs the submission, ring, wait, flush, reset and worker overrides in one pass and reports
 * whether all of them took.
 */
#include "native_graphics/hooks/fences/native_submission_overrides.h"

#include "native_graphics/hooks/fences/native_device_reset_seam.h"
#include "native_graphics/hooks/fences/native_fence_wait.h"
#include "native_graphics/hooks/fences/native_fence_waits.h"
#include "native_graphics/hooks/fences/native_ring_writes.h"
#include "native_graphics/hooks/fences/native_submission_dispatch.h"
#include "native_graphics/hooks/fences/native_submission_flush.h"
#include "native_graphics/hooks/fences/native_worker_loop.h"

namespace qel::native {

bool InstallNativeSubmissionOverrides() {
  // Each result goes into its own local first. Chaining the calls with && would stop at the first
  // failure and leave the later overrides uninstalled.
  const bool dispatch = InstallNativeSubmissionDispatchOverrides();
  const bool ring = InstallNativeRingWriteOverrides();
  const bool waits = InstallNativeFenceWaitOverrides();
  const bool wait = InstallNativeFenceWaitOverride();
  const bool flush = InstallNativeSubmissionFlushOverrides();
  const bool reset = InstallNativeDeviceResetSeam();
  const bool worker = InstallNativeWorkerLoopOverrides();
  return dispatch && ring && waits && wait && flush && reset && worker;
}

}  // namespace qel::native
