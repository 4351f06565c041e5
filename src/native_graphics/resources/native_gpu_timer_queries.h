#pragma once

// Timestamp and disjoint queries of one device context behind a small
// interface, so that the GPU timer keeps its rules in portable code and the
// Direct3D 11 calls stay in a Windows-only file
// (native_d3d11_timer_queries.h).

#include <cstdint>
#include <memory>

#include "native_graphics/resources/native_gpu_event_queries.h"

namespace qel::native {

struct NativeGpuTimestampDomain {
  std::uint64_t frequency = 0;
  bool disjoint = false;
};

// Thread safety: the caller serialises every call.
class NativeGpuTimerQueries {
 public:
  virtual ~NativeGpuTimerQueries() = default;
  // Null when the device refuses a query.
  virtual std::unique_ptr<NativeGpuEventQuery> CreateDomain() = 0;
  virtual std::unique_ptr<NativeGpuEventQuery> CreateTimestamp() = 0;
  virtual void Begin(NativeGpuEventQuery& query) = 0;
  virtual void End(NativeGpuEventQuery& query) = 0;
  virtual void Flush() = 0;
  // Without flush the reads do not flush the context.
  virtual NativeGpuEventState ReadDomain(NativeGpuEventQuery& query, bool flush, NativeGpuTimestampDomain& out) = 0;
  virtual NativeGpuEventState ReadTimestamp(NativeGpuEventQuery& query, bool flush, std::uint64_t& ticks) = 0;
};

}  // namespace qel::native
