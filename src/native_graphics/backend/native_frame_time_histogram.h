#pragma once

// Buckets of the frame-time histogram: 0.25 ms wide below 50 ms, 1 ms to
// 100 ms, 10 ms to 1000 ms, and one last bucket for 1000 ms and more.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint64_t kFrameTimeHistogramBuckets = 341;

// 0 to 340; a time not above 0 (NaN included) is bucket 0.
std::uint64_t FrameTimeHistogramBucket(double milliseconds);
// The lower bound of a bucket, in milliseconds; 1000 from bucket 340 on.
double FrameTimeHistogramBucketStart(std::uint64_t bucket);

}  // namespace qel::native
