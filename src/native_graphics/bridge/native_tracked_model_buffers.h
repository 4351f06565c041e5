#pragma once

// The tracked model buffers: one record per live guest vertex or index
// buffer object, keyed by the object's guest address, holding what the
// native renderer may use instead of reading the guest bytes again (CPU
// snapshots and, for index buffers, a native index buffer). A buffer whose
// bytes lie in guest physical memory is subscribed to the write hub under
// the same key, so its products are published only while the guest bytes
// are still the snapshot's. Guarded by the bridge mutex; the hub's own
// mutex is taken inside, second.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "native_graphics/bridge/native_write_range_index.h"
#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {

class NativeIndexBuffer;
class NativeVertexBuffer;

enum class NativeModelBufferKind : std::uint32_t { kVertex = 0, kIndex = 1 };

struct NativeTrackedModelBuffer {
  NativeModelBufferKind kind = NativeModelBufferKind::kVertex;
  std::uint32_t data = 0;
  std::uint32_t size = 0;
  std::uint32_t stride = 0;
  // New on every registration, from the registry's counter.
  std::uint64_t generation = 0;
  // Advanced each time a drained write batch marks the buffer written.
  std::uint64_t revision = 0;
  std::optional<std::uint32_t> physical;
  std::shared_ptr<const NativeIndexBuffer> index_buffer;
  // The native vertex storage last built from the buffer's bytes.
  std::shared_ptr<NativeVertexBuffer> vertex_storage;
  std::shared_ptr<const void> payload;
  NativeSnapshotBytes vertex_snapshot;
  NativeSnapshotBytes index_snapshot;

  bool index() const { return kind == NativeModelBufferKind::kIndex; }
  // Searched through the range index: a physical range of some size.
  bool ranged() const { return physical.has_value() && size != 0; }
};

// A geometry registration's lifetime (identity) and revision when a draw
// read the buffer's bytes.
struct NativeGeometryStamp {
  std::uint64_t lifetime = 0;
  std::uint64_t revision = 0;
  bool present = false;
};

// One side of a pair report: the buffer, its registration's generation and
// stamp, the snapshot drawn and the storage built from it.
struct NativeGeometryPairSide {
  std::uint32_t key = 0;
  std::uint64_t generation = 0;
  NativeGeometryStamp stamp;
  NativeSnapshotBytes snapshot;
};

struct NativeGeometryPairReport {
  NativeGeometryPairSide vertex;
  NativeGeometryPairSide index;
  std::shared_ptr<NativeVertexBuffer> vertex_storage;
  std::shared_ptr<const NativeIndexBuffer> index_storage;
};

class NativeWriteSubscriptions final {
 public:
  explicit NativeWriteSubscriptions(NativeWriteSubscriptionHub* subscription_hub = nullptr) : hub(subscription_hub) {}

  // Throws "invalid native model buffer metadata", "invalid native model
  // physical extent" or "index storage on vertex owner"; then replaces the
  // record under a new generation and subscribes its physical range.
  void Register(std::uint32_t key, NativeModelBufferKind kind, std::uint32_t data, std::uint32_t stride,
                std::uint32_t count, std::optional<std::uint32_t> physical,
                std::shared_ptr<const NativeIndexBuffer> index_storage = nullptr);
  void Remove(std::uint32_t key);
  // A released guest address: its tracked buffer, if any, and the hub's
  // subscription under it, whether a tracked buffer made it or not. True
  // when the hub held one.
  bool Release(std::uint32_t key);
  const NativeTrackedModelBuffer* Find(std::uint32_t key) const;
  // The record of `key` when it has that generation and a physical range.
  NativeTrackedModelBuffer* FindActive(std::uint32_t key, std::uint64_t generation);
  // Revision + 1 and the four payloads released, and a revision more for
  // the hub's geometry registration of the key; false for an unknown key.
  bool Invalidate(std::uint32_t key);
  // Rebuilds the range index; false when it could not be built.
  bool SnapshotActive() { return index.Rebuild(*this); }

  // Publication: each false (payload dropped) unless `key` has that
  // generation and the right kind.
  bool NotifyRange(std::uint32_t key, std::uint64_t generation, const NativeCommitRequest& request,
                   std::shared_ptr<const NativeIndexBuffer> index_buffer);
  bool NotifyIndexSnapshot(std::uint32_t key, std::uint64_t generation, NativeSnapshotBytes bytes,
                           const NativeCommitRequest& request);
  bool NotifySnapshot(std::uint32_t key, std::uint64_t generation, NativeSnapshotBytes bytes,
                      const NativeCommitRequest& request, bool subscribed);
  bool AssignIndexBuffer(std::uint32_t key, std::uint64_t generation,
                         std::shared_ptr<const NativeIndexBuffer> index_buffer);

  // What a draw built from a buffer's bytes, handed back with the stamp of
  // the geometry registration it read them under. Each is refused (false,
  // nothing kept) unless the key has that generation and kind and, with a
  // stamp, the hub's registration of the key still has it and no open
  // writer may touch the buffer; the stampless forms are for buffers
  // outside the physical window only.
  bool NotifyGeometryPair(const NativeGeometryPairReport& report);
  bool NotifyVertexRange(std::uint32_t key, std::uint64_t generation, const NativeGeometryStamp& stamp,
                         std::shared_ptr<NativeVertexBuffer> storage);
  bool NotifyVertexStorage(std::uint32_t key, std::uint64_t generation, std::shared_ptr<NativeVertexBuffer> storage);
  bool NotifyRange(std::uint32_t key, std::uint64_t generation, const NativeGeometryStamp& stamp,
                        std::shared_ptr<const NativeIndexBuffer> storage);
  bool NotifyIndexStorage(std::uint32_t key, std::uint64_t generation,
                          std::shared_ptr<const NativeIndexBuffer> storage);
  bool NotifySnapshot(std::uint32_t key, std::uint64_t generation, const NativeGeometryStamp& stamp,
                        NativeSnapshotBytes bytes);

  template <class Add>
  void ForEachIndexed(Add&& add) const {
    for (const auto& [key, buffer] : buffers_) {
      if (buffer.ranged()) add(key, *buffer.physical, buffer.size, buffer.generation);
    }
  }
  // Calls visit(key, record) once for every record whose physical range
  // overlaps [start, start + length): through the range index, or by
  // walking every record when the index cannot be built.
  template <class Visit>
  void VisitOverlapping(std::uint32_t start, std::uint32_t length, Visit&& visit);

  const std::map<std::uint32_t, NativeTrackedModelBuffer>& buffers() const { return buffers_; }

  NativeWriteSubscriptionHub* hub = nullptr;
  NativeWriteRangeIndex index;

 private:
  // Hub mutex held.
  bool StampCurrent(std::uint32_t key, const NativeTrackedModelBuffer& buffer, const NativeGeometryStamp& stamp) const;
  NativeTrackedModelBuffer* Published(std::uint32_t key, std::uint64_t generation, NativeModelBufferKind kind);

  std::map<std::uint32_t, NativeTrackedModelBuffer> buffers_;
  SpareMapNodes<std::map<std::uint32_t, NativeTrackedModelBuffer>> spare_nodes_;
  std::uint64_t generations_ = 0;
};

// The process's registry over the process's write hub, made on first use;
// under the bridge mutex.
NativeWriteSubscriptions& TrackedModelBuffers();

// True when the tracked-buffer index may be searched.
bool RefreshTrackedBufferIndex(NativeWriteSubscriptions& buffers);

template <class Visit>
void NativeWriteSubscriptions::VisitOverlapping(std::uint32_t start, std::uint32_t length, Visit&& visit) {
  if (length == 0) return;
  if (RefreshTrackedBufferIndex(*this)) {
    index.VisitOverlapping(
        start, length, [&](std::uint32_t key, std::uint64_t generation) { return FindActive(key, generation); },
        visit);
    return;
  }
  const std::uint64_t end = std::uint64_t{start} + length;
  for (auto& [key, buffer] : buffers_) {
    if (buffer.ranged() && *buffer.physical < end && start < std::uint64_t{*buffer.physical} + buffer.size) {
      visit(key, buffer);
    }
  }
}

// Writes eight words as one 32-byte big-endian block; any other span length
// throws "CPU guest state block size mismatch".
void StoreGuestStateBlock(std::span<std::uint8_t> block, const std::array<std::uint32_t, 8>& words);

}  // namespace qel::native
