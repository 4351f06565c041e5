/*
 * Wraps the bridge's page watch audit in the interface the geometry step uses. The bridge is asked
 * again on each lookup, and a wrapper forwards its calls to the audit it was built with.
 */
#include "native_graphics/hooks/draw/native_indexed_geometry.h"

#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

// The bridge's audit, held for one draw.
class AttachedMeshWatch final : public NativeIndexedMeshWatch {
 public:
  explicit AttachedMeshWatch(std::shared_ptr<GuestMeshWatchAudit> audit) : audit_(std::move(audit)) {}
  NativeMeshAuditTicket Begin(std::uint32_t guest_address, std::uint64_t size) override {
    return audit_->Begin(guest_address, size);
  }
  void Record(const NativeMeshAuditTicket& ticket, NativeByteSpan bytes) override {
    RecordNativeMeshAuditObservation(*audit_, ticket, bytes);
  }
  std::string CountersLine() const override { return FormatNativeMeshAuditLine(audit_->counters()); }

 private:
  std::shared_ptr<GuestMeshWatchAudit> audit_;
};

}  // namespace

std::shared_ptr<NativeIndexedMeshWatch> PlatformIndexedMeshWatch(Bridge& bridge) {
  // The wrapper shares ownership, so an audit found here stays alive until the wrapper is
  // released, even if its other owners let go.
  std::shared_ptr<GuestMeshWatchAudit> audit = bridge.mesh_watch_audit.lock();
  if (!audit) return nullptr;
  return std::make_shared<AttachedMeshWatch>(std::move(audit));
}

}  // namespace qel::native
