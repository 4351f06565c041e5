/*
 * Builds the coverage report of the requested kind from the shared tracker, or an empty list while
 * its snapshot counts zero frames.
 */
#include "native_graphics/diagnostics/native_coverage_census.h"

namespace qel::native {

std::vector<std::string> NativeCoverageFinalReport(std::string_view kind) {
  NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
  if (SnapshotNativeCoverage(tracker).frames == 0) return {};
  return BuildNativeCoverageReport(tracker, kind);
}

}  // namespace qel::native
