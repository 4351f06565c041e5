#pragma once

// The mesh-watch audit's shadow check around one native draw of guest
// buffers: each range is begun before the draw reads it and observed with
// the bytes it used afterwards, so that a change the physical-memory
// watches did not report counts as missed. Logs the audit's counters at the
// first four observed draws and every 1,000th. Does nothing while no audit
// is attached (--qel_native_mesh_watch_audit). The drawing guest thread,
// under the bridge mutex.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "native_graphics/bridge/guest_page_watch_audit.h"

namespace qel::native {

struct Bridge;

struct NativeMeshWatchRange {
  std::uint32_t guest_address = 0;
  // The guest bytes the draw reads.
  std::span<const std::uint8_t> bytes;
};

class NativeMeshWatchDraw final {
 public:
  NativeMeshWatchDraw(Bridge& bridge, std::initializer_list<NativeMeshWatchRange> ranges);
  NativeMeshWatchDraw(const NativeMeshWatchDraw&) = delete;
  NativeMeshWatchDraw& operator=(const NativeMeshWatchDraw&) = delete;

  // After the draw; once.
  void Observe();

 private:
  struct Watched {
    NativeMeshWatchRange range;
    NativeMeshAuditTicket ticket;
  };
  std::shared_ptr<GuestMeshWatchAudit> audit_;
  std::vector<Watched> watched_;
};

}  // namespace qel::native
