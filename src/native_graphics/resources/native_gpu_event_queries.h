#pragma once

// Event queries of one device context behind a small interface, so that the
// completion and signal queues keep their rules in portable code and the
// Direct3D 11 calls stay in a Windows-only file
// (native_d3d11_event_queries.h). Tests put failing queries in its place.

#include <memory>

namespace qel::native {

class NativeGpuEventQuery {
 public:
  virtual ~NativeGpuEventQuery() = default;
};

enum class NativeGpuEventState {
  Failed,   // the device reported an error
  Pending,  // the GPU has not reached the query yet
  Done,
};

// Thread safety: the caller serialises every call (the bridge mutex).
class NativeGpuEventQueries {
 public:
  virtual ~NativeGpuEventQueries() = default;
  // Null when the device refuses a query.
  virtual std::unique_ptr<NativeGpuEventQuery> Create() = 0;
  virtual void End(NativeGpuEventQuery& query) = 0;
  virtual void Flush() = 0;
  // Without flush the read does not flush the context.
  virtual NativeGpuEventState Read(NativeGpuEventQuery& query, bool flush) = 0;
};

}  // namespace qel::native
