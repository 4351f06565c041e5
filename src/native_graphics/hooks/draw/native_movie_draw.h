#pragma once

// The guest's full-motion movie frame: one screen quad of its movie shader
// pair over the three decoded planes, drawn natively with the native movie
// effect (YUV to RGB) onto the ordinary output, fitted into the target's
// 16:9 area.

#include <cstdint>

namespace qel::native {

class NativeUtilityDrawCall;

// Claims on a movie kind; every refusal throws. A capture failure after
// the quad was recorded is logged and the draw stays submitted. Under the
// bridge gate and mutex.
void DrawNativeMovie(NativeUtilityDrawCall& call);

// Under the bridge mutex.
struct NativeMovieDrawCounters {
  std::uint64_t draws = 0;
  std::uint64_t compilations = 0;
  std::uint64_t capture_failures = 0;
};
const NativeMovieDrawCounters& MovieDrawCountersLockedForTest();
void ResetMovieDrawForTest();

}  // namespace qel::native
