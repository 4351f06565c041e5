#pragma once

// The geometry the bridge publishes for the guest's indexed draws: one entry
// per guest key with its owner and shared native mesh, and the revision
// store that says whether a draw's rebuilt mesh may replace an entry's. The
// bridge copies its table from a process-wide empty default. The table is
// under the bridge mutex; the revision store has a mutex of its own.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "native_graphics/resources/native_indexed_mesh.h"

namespace qel::native {

// Whoever published an entry: it takes the entry's geometry back when the
// table goes.
class NativePublishedGeometryOwner {
 public:
  virtual ~NativePublishedGeometryOwner() = default;
  virtual void ReleasePublishedGeometry(std::uint32_t key, std::shared_ptr<const NativeRetainedDraw> mesh) noexcept = 0;
};

using NativeGeometryRevision = std::array<std::uint8_t, 24>;

struct NativePublishedGeometryEntry {
  // A later publication took the key over; stores into it are refused.
  bool replaced = false;
  std::shared_ptr<NativePublishedGeometryOwner> owner;
  std::shared_ptr<const NativeRetainedDraw> mesh;
  // The guest physical range the entry's geometry was read from.
  std::uint32_t range_start = 0;
  std::uint32_t range_length = 0;
};

// Which (key, revision, owner) a verified store may still trust, and the
// guest writes pending against it. Copies get a mutex of their own.
class NativeGeometryRevisionStore final {
 public:
  NativeGeometryRevisionStore() = default;
  NativeGeometryRevisionStore(const NativeGeometryRevisionStore& other);
  NativeGeometryRevisionStore& operator=(const NativeGeometryRevisionStore& other);

  void SetEnabled(bool enabled);
  void Hold(std::uint32_t key, const NativeGeometryRevision& revision, const NativePublishedGeometryOwner* owner);
  void Forget(std::uint32_t key);
  void AddPendingWrite(std::uint32_t address, std::uint32_t length);
  void ClearPendingWrites();

  // Under the store's mutex: when it is enabled, holds `key` with equal
  // revision and owner, and no pending write overlaps [start, start +
  // length), runs `accept` and answers true.
  template <class Accept>
  bool AcceptIfCurrent(std::uint32_t key, const NativeGeometryRevision& revision,
                       const NativePublishedGeometryOwner* owner, std::uint32_t start, std::uint32_t length,
                       Accept&& accept) {
    const std::lock_guard lock(mutex_);
    if (!CurrentUnderLock(key, revision, owner, start, length)) return false;
    accept();
    return true;
  }

 private:
  struct Held {
    NativeGeometryRevision revision{};
    const NativePublishedGeometryOwner* owner = nullptr;
  };
  struct PendingWrite {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
  };

  bool CurrentUnderLock(std::uint32_t key, const NativeGeometryRevision& revision,
                        const NativePublishedGeometryOwner* owner, std::uint32_t start, std::uint32_t length) const;

  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::map<std::uint32_t, Held> held_;
  std::vector<PendingWrite> pending_;
};

struct NativePublishedGeometryCounters {
  std::uint64_t stores = 0;
  std::uint64_t verified_stores = 0;
  std::uint64_t refusals = 0;
};

// Copies share the owners, and each table hands its own entries back.
struct NativePublishedGeometryTable {
  NativePublishedGeometryTable() = default;
  NativePublishedGeometryTable(const NativePublishedGeometryTable&) = default;
  NativePublishedGeometryTable& operator=(const NativePublishedGeometryTable&) = delete;
  // Hands every entry's geometry back to its owner first.
  ~NativePublishedGeometryTable();

  std::map<std::uint32_t, NativePublishedGeometryEntry> entries;
  NativeGeometryRevisionStore revisions;
  NativePublishedGeometryCounters counters;
};

// The empty table every bridge starts from: built on first use, released at
// process exit. Thread-safe.
const NativePublishedGeometryTable& DefaultNativePublishedGeometryTable();

// Both refuse (false) a key without an entry, an entry marked replaced or
// one of another owner. The plain store then keeps `mesh` in the entry; the
// verified one only when the revision store still holds the key with this
// revision and owner and no pending write touches the entry's range. Under
// the bridge mutex.
bool StorePublishedNativeMesh(NativePublishedGeometryTable& table, std::uint32_t key,
                              const NativePublishedGeometryOwner* owner, std::shared_ptr<const NativeRetainedDraw> mesh);
bool StorePublishedNativeMeshVerified(NativePublishedGeometryTable& table, std::uint32_t key,
                                      const NativePublishedGeometryOwner* owner,
                                      const NativeGeometryRevision& revision,
                                      std::shared_ptr<const NativeRetainedDraw> mesh);

}  // namespace qel::native
