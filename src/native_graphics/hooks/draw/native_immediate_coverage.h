#pragma once

// The utility draw's tail after the Utility 2D path: the final bloom
// selection, the unsupported-output diagnostics, the post passes, and the
// accounting of every other draw as empty, submitted or unsubmitted (an
// unsubmitted draw is missing from the frame with the native host on),
// with its contract observed and its first 64 call paths described, and a
// periodic coverage line. Never throws. Under the bridge gate and mutex.

#include <cstdint>

namespace qel::native {

class NativeUtilityDrawCall;

void RunNativeImmediateTail(NativeUtilityDrawCall& call);

// Under the bridge mutex.
struct NativeImmediateCoverageCounters {
  std::uint64_t requests = 0;
  std::uint64_t empty = 0;
  std::uint64_t submitted = 0;
  std::uint64_t unsubmitted = 0;
  std::uint64_t sampled_paths = 0;
  std::uint64_t unsupported_pairs = 0;
};
NativeImmediateCoverageCounters ImmediateCoverageCountersLockedForTest();
void ResetImmediateCoverageForTest();

}  // namespace qel::native
