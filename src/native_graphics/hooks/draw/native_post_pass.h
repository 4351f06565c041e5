#pragma once

// The guest's post chain draws each full-screen pass through the utility
// draw: a quad list of four-float vertices (position, texture coordinate)
// into one of its own render-target textures, and last the bloom quad onto
// the ordinary output. These are drawn natively here, with the guest GPU's
// half-pixel vertex centres, and each target remembers whether it holds a
// complete image of a recognised post pass (its contents-valid flag), which
// the native post chain reads.

#include <cstdint>

namespace qel::native {

class NativeUtilityDrawCall;

// Whether the draw is the final bloom quad onto the ordinary output (a
// "PS_Bloom" pixel shader on the device's own pair, quads of stride 16).
// Other draws of the ordinary output with a "PS_Bloom" shader are told as
// unhandled (five lines a run). Never throws.
bool SelectNativeFinalBloom(NativeUtilityDrawCall& call);

// The tail's post step: the final bloom, or a pass into the active guest
// render target when the bridge mirrors it natively. Submits through the
// call; a failure is counted and logged, clears the target's
// contents-valid flag, and never leaves.
void DrawNativePostPass(NativeUtilityDrawCall& call, bool final_bloom);

// Under the bridge mutex.
struct NativePostPassCounters {
  std::uint64_t passes = 0;
  std::uint64_t drawn = 0;
  std::uint64_t held = 0;
  std::uint64_t errors = 0;
  std::uint64_t final_bloom = 0;
  std::uint64_t unhandled_output = 0;
};
const NativePostPassCounters& PostPassCountersLockedForTest();
void ResetPostPassForTest();

}  // namespace qel::native
