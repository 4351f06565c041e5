#pragma once

// The process's one motion-vector state, which the full frame's host makes
// on first use, and the line that reports its counters.

#include <cstddef>
#include <string>

#include "native_graphics/post/native_motion_vector_pass.h"

namespace qel::native {

NativeMotionVectors& NativeMotionVectorsInstance();

// Counts the scene of `frame` once, however many of its views recorded.
void CountNativeMotionScene(NativeMotionVectors& state, std::uint64_t frame);

// The counters' line after a view recorded its motion vectors.
std::string NativeMotionVectorsLine(const NativeMotionVectors& state, std::size_t this_view_velocity);

}  // namespace qel::native
