/*
 * Runs the three fence installers in turn and reports success only if all three succeeded; each
 * result is stored before they are combined, so one failure skips none of the others.
 */
#include "native_graphics/hooks/fences/native_fence_overrides.h"

#include "native_graphics/hooks/fences/native_device_statistics.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_fence_records.h"

namespace qel::native {

bool InstallNativeFenceOverrides() {
  const bool records = InstallNativeFenceRecordOverrides();
  const bool producer = InstallNativeFenceProducerOverride();
  const bool statistics = InstallNativeDeviceStatisticsOverrides();
  return records && producer && statistics;
}

}  // namespace qel::native
