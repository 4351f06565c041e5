#pragma once

// Applying a taken write batch: every registration whose guest bytes the
// batch touched is invalidated (revision moved on, retained snapshots
// dropped, meshes built from it evicted), so the next draw over it takes a
// fresh snapshot. A batch is applied whole or, when that cannot be done,
// as if everything was written: a registration is never left believing
// bytes the batch may have changed.

#include <cstdint>
#include <vector>

#include "native_graphics/bridge/native_physical_writer_registry.h"

namespace qel::native {

struct NativeModelBufferServices;
class NativeWriteSubscriptions;

// What a batch may invalidate. The process's is the tracked model buffers
// with the mesh caches; tests use their own.
class NativeBatchRegistrations {
 public:
  struct Extent {
    std::uint32_t key = 0;
    bool physical = false;
    std::uint32_t address = 0;  // physical data address
    std::uint32_t size = 0;
  };
  virtual ~NativeBatchRegistrations() = default;
  // Every registration, in key order.
  virtual std::vector<Extent> All() = 0;
  // Keys whose physical range overlaps the range (duplicates and keys of
  // registrations since gone allowed).
  virtual void Touching(const PhysicalRange& range, std::vector<std::uint32_t>& keys) = 0;
  // Revision + 1, snapshots dropped, meshes evicted; false when the key has
  // no registration.
  virtual bool Invalidate(std::uint32_t key) = 0;
};

struct NativeBatchApplication {
  std::uint64_t affected = 0;
  // Collected keys without a registration: skipped.
  std::uint64_t missing = 0;
  // Registrations whose pages reach past the page set: invalidated.
  std::uint64_t beyond_pages = 0;
  // The batch could not be applied as given and everything was invalidated.
  bool everything = false;
};

// Applies a taken batch (all, else the page set, else the ranges). Never
// throws for a failure of the batch's own cases; a failure of the
// everything-invalidation itself propagates.
NativeBatchApplication ApplyTakenWriteBatch(const PhysicalWriteBatch& batch, NativeBatchRegistrations& registrations);

// The tracked model buffers and the mesh prune, as the process applies a
// batch to them. Bridge mutex held.
class NativeTrackedBatchRegistrations final : public NativeBatchRegistrations {
 public:
  explicit NativeTrackedBatchRegistrations(NativeWriteSubscriptions& buffers) : buffers_(buffers) {}
  std::vector<Extent> All() override;
  void Touching(const PhysicalRange& range, std::vector<std::uint32_t>& keys) override;
  bool Invalidate(std::uint32_t key) override;

 private:
  NativeWriteSubscriptions& buffers_;
};

// Takes the pending batch, audits its generated writes, applies it to the
// services' buffers and logs "Native buffer write batch: ..." with `when`
// as the closing note. False when nothing was pending. Bridge mutex held.
bool ApplyDeferredWriteBatchLocked(NativeModelBufferServices& services, const char* when);

}  // namespace qel::native
