/*
 * Maps a frame time to its histogram bucket and a bucket back to its lower edge; the two functions
 * must change together.
 */
#include "native_graphics/backend/native_frame_time_histogram.h"

namespace qel::native {

// Fractions are cut off: 49.9 gives 199, 99.5 gives 249 and 999 gives 339.
std::uint64_t FrameTimeHistogramBucket(double t) {
  if (!(t > 0.0)) return 0;
  if (t < 50.0) return static_cast<std::uint64_t>(t * 4.0);
  if (t < 100.0) return static_cast<std::uint64_t>(t - 50.0) + 200;
  // A division, not a multiplication by 0.1: the bucket edges stay exact.
  if (t < 1000.0) return static_cast<std::uint64_t>((t - 100.0) / 10.0) + 250;
  return 340;
}

double FrameTimeHistogramBucketStart(std::uint64_t b) {
  if (b <= 199) return static_cast<double>(b) * 0.25;
  if (b <= 249) return static_cast<double>(b - 200) + 50.0;
  if (b <= 339) return static_cast<double>(b - 250) * 10.0 + 100.0;
  return 1000.0;
}

}  // namespace qel::native
