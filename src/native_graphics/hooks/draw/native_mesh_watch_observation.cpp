#include "native_graphics/hooks/draw/native_mesh_watch_observation.h"

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

// Draws observed in this process; under the bridge mutex.
std::uint64_t g_observed_draws = 0;

}  // namespace

NativeMeshWatchDraw::NativeMeshWatchDraw(Bridge& bridge, std::initializer_list<NativeMeshWatchRange> ranges)
    : audit_(bridge.mesh_watch_audit.lock()) {
  if (!audit_) return;
  watched_.reserve(ranges.size());
  for (const NativeMeshWatchRange& range : ranges) {
    watched_.push_back({range, audit_->Begin(range.guest_address, range.bytes.size())});
  }
}

void NativeMeshWatchDraw::Observe() {
  if (!audit_) return;
  for (const Watched& watched : watched_) {
    // A refused Begin was counted already; its ticket compares nothing.
    if (watched.ticket.ok) RecordNativeMeshAuditObservation(*audit_, watched.ticket, watched.range.bytes);
  }
  const std::uint64_t draws = ++g_observed_draws;
  if (draws < 5 || draws % 1000 == 0) {
    kuv::GetLogger("core")->info("{}", FormatNativeMeshAuditLine(audit_->counters()));
  }
  audit_.reset();
}

}  // namespace qel::native
