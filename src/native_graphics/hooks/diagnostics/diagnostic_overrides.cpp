/*
 * Installs the observing overrides in turn and reports whether all succeeded; each call stands
 * left of the && so that an earlier failure does not skip it.
 */
#include "native_graphics/hooks/diagnostics/diagnostic_overrides.h"

#include "native_graphics/hooks/diagnostics/timed_guest_waits.h"
#include "native_graphics/hooks/diagnostics/worker_callback_audit.h"

#if defined(_WIN32)
#include "native_graphics/hooks/diagnostics/audio_output_pages.h"
#endif

namespace qel::native {

bool InstallDiagnosticOverrides() {
  bool installed = InstallTimedGuestWaits();
  installed = InstallWorkerCallbackAudit() && installed;
#if defined(_WIN32)
  installed = InstallAudioOutputExclusion() && installed;
#endif
  return installed;
}

}  // namespace qel::native
