#pragma once

// The guest's post chain as recorded, compared with the planned passes:
// the mismatch lines the finish stage logs, the passes whose native target
// was not seen and the live tone components compared. Pure.

#include <cstdint>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_chain_recorder.h"
#include "native_graphics/post/native_post_finish_plan.h"

namespace qel::native {

// Identical bits, or both finite and |a - b| <= 1e-12 + 4e-7 * max(|a|, |b|)
// in single precision.
bool PostValuesClose(float a, float b);

struct PostChainMismatch {
  std::uint64_t pass = 0;
  std::string text;
};

struct PostChainComparison {
  std::vector<PostChainMismatch> mismatches;
  std::uint64_t unobserved = 0;
  std::uint64_t tone_compared = 0;
};

PostChainComparison ComparePostChain(const PostFinishPlan& plan, const std::vector<ObservedPostPass>& observed,
                                     const ObservedPostPass& current);

}  // namespace qel::native
