#pragma once

#include <cstdint>

namespace qel::latency {

enum class InputKind : std::uint8_t { kMouse = 0, kKey = 1 };

// One traced keyboard or mouse input on its way to the display. Times are
// steady-clock nanoseconds (Now()); 0 until the stage is reached.
struct LatencyRecord {
  std::uint8_t kind = 0;
  std::int64_t input_ns = 0;
  std::int64_t tick_ns = 0;
  std::int64_t record_ns = 0;
  std::int64_t submit_ns = 0;
  std::int64_t acquire_ns = 0;
  std::int64_t present_ns = 0;
  std::int64_t photon_ns = 0;
  std::uint64_t tick = 0;
  std::uint64_t sequence = 0;
  std::uint64_t present_id = 0;
  std::uint8_t photon_estimated = 0;
};

}  // namespace qel::latency
