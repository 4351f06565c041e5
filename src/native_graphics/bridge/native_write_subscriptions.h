#pragma once

// The write subscriptions and their hub, as far as the guest write path
// drives them: the range-index lookup, the writer transactions and the
// hand-over of the pending write-audit batch.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "native_graphics/bridge/native_write_range_index.h"

namespace qel::native {

struct NativeWriteSubscription {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint64_t generation = 0;
  std::uint64_t write_count = 0;
};

inline constexpr std::uint64_t kPhysicalWindowEnd = 0x20000000;

// Whether [start, start + length) lies inside the 512 MiB physical window.
inline bool InsidePhysicalWindow(std::uint64_t start, std::uint64_t length) {
  return start < kPhysicalWindowEnd && length <= kPhysicalWindowEnd - start;
}

// The subscriptions by key; the generation is the owner the range index
// confirms its records against.
class NativeWriteSubscriptions final {
 public:
  // Adds or re-makes the subscription of `key`.
  NativeWriteSubscription& Subscribe(std::uint32_t key, std::uint32_t start, std::uint32_t length) {
    auto [at, added] = subscriptions.try_emplace(key);
    if (!added) index.NoteRemoved();
    NativeWriteSubscription& subscription = at->second;
    subscription.start = start;
    subscription.length = length;
    subscription.generation += 1;
    index.NoteAdded(key, start, length, subscription.generation);
    return subscription;
  }
  bool Erase(std::uint32_t key) {
    if (subscriptions.erase(key) == 0) return false;
    index.NoteRemoved();
    return true;
  }

  // The subscription of `key` when it still has that generation.
  NativeWriteSubscription* Lookup(std::uint32_t key, std::uint64_t generation) {
    const auto found = subscriptions.find(key);
    return found != subscriptions.end() && found->second.generation == generation ? &found->second : nullptr;
  }

  template <class Add>
  void ForEachIndexed(Add&& add) const {
    for (const auto& [key, subscription] : subscriptions) add(key, subscription.start, subscription.length, subscription.generation);
  }

  std::map<std::uint32_t, NativeWriteSubscription> subscriptions;
  NativeWriteRangeIndex index;
};

// Calls visit(key, subscription) once for every subscription a write of
// [start, start + length) reaches: none for length 0, every one (in key
// order) for a range leaving the physical window, else the overlapping ones
// through the index, or by walking the map when the index cannot be built.
template <class Visit>
void NotifyWriteSubscriptions(NativeWriteSubscriptions& set, std::uint32_t start, std::uint32_t length, Visit&& visit) {
  if (length == 0) return;
  if (!InsidePhysicalWindow(start, length)) {
    for (auto& [key, subscription] : set.subscriptions) visit(key, subscription);
    return;
  }
  if (set.index.Refresh(set)) {
    set.index.VisitOverlapping(
        start, length, [&](std::uint32_t key, std::uint64_t owner) { return set.Lookup(key, owner); }, visit);
    return;
  }
  const std::uint64_t end = std::uint64_t{start} + length;
  for (auto& [key, subscription] : set.subscriptions) {
    if (subscription.start < end && start < std::uint64_t{subscription.start} + subscription.length) {
      visit(key, subscription);
    }
  }
}

// One more write on a counter; a full counter stays and reports overflow.
inline bool CountSubscriptionWrite(NativeWriteSubscription& subscription) {
  if (subscription.write_count == ~std::uint64_t{0}) return false;
  ++subscription.write_count;
  return true;
}

struct NativeWriterSite {
  std::uint64_t site = 0;
  std::uint32_t provider = 0;
  std::uint64_t hits = 0;
};

// Read only by the write audit; the fixed block's layout is shared with it.
struct NativeWriteAuditBatch {
  static constexpr std::size_t kMaxSites = 64;

  std::array<std::uint64_t, 8> counters{};
  std::shared_ptr<const void> payload;
  std::array<NativeWriterSite, kMaxSites> sites{};
  std::uint32_t site_count = 0;
  std::uint64_t omitted_sites = 0;
};

class NativeWriterTransaction;

// A guest vertex or index buffer's registration, for the geometry lookups.
struct NativeGeometryRegistration {
  std::uint32_t physical = 0;
  std::uint32_t size = 0;
  std::uint64_t identity = 0;
  // Advanced when the registered range may have changed.
  std::uint64_t revision = 0;
  std::weak_ptr<const std::vector<std::uint8_t>> retained;
  std::uint64_t retained_revision = 0;
  std::uint64_t uses = 0;
};

struct NativeGeometryRegistrations {
  std::map<std::uint32_t, NativeGeometryRegistration> buffers;
  // Moves on whenever `buffers` gains or loses an entry.
  std::uint64_t generation = 0;
  // The fast path's remembered registrations: vertex slot, index slot.
  std::array<std::uint32_t, 2> slot_address{};
  std::array<NativeGeometryRegistration*, 2> slot{};
  std::uint64_t slot_generation = 0;
  bool revisions_exhausted = false;
  std::uint64_t unverified_reuses = 0;
  std::uint64_t comparisons = 0;
  std::uint64_t stale_candidates = 0;
  // Set by the first stale candidate; from then on every use compares.
  bool miss_latch = false;
};

struct NativeWriteSubscriptionHub {
  std::mutex mutex;
  NativeGeometryRegistrations geometry;
  // Writer transactions begun so far.
  std::uint64_t writers_begun = 0;
  NativeWriteSubscriptions registry;
  bool changed = false;
  std::uint64_t open_transactions = 0;
  NativeWriterTransaction* newest_transaction = nullptr;
  bool audit_pending = false;
  NativeWriteAuditBatch audit_batch;
  std::shared_ptr<const void> audit_companion;
  // A counter that was full when a write reached it.
  bool overflow = false;
};

// The write counter of every subscription a buffer update of
// [start, start + length) reaches, as NotifyWriteSubscriptions selects
// them. The caller holds the hub mutex.
void NotifyBufferUpdateSubscriptions(NativeWriteSubscriptionHub& hub, std::uint32_t start, std::uint32_t length);

// A guest physical range; `present` is false when there is none.
struct GuestPhysicalRange {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  bool present = false;
};

// One writer's scope over the hub: counted while open; when an exception
// unwinds through it every subscription counts a write, since the writer may
// have stored anything before failing.
class NativeWriterTransaction final {
 public:
  NativeWriterTransaction(NativeWriteSubscriptionHub* hub, GuestPhysicalRange range, std::uint32_t writer_tag);
  ~NativeWriterTransaction();
  NativeWriterTransaction(const NativeWriterTransaction&) = delete;
  NativeWriterTransaction& operator=(const NativeWriterTransaction&) = delete;

  const GuestPhysicalRange& range() const { return range_; }
  std::uint32_t writer_tag() const { return writer_tag_; }
  std::thread::id thread() const { return thread_; }
  // The next older open transaction of the hub; hub mutex held.
  const NativeWriterTransaction* older() const { return older_; }

 private:
  NativeWriteSubscriptionHub* hub_ = nullptr;
  GuestPhysicalRange range_;
  std::uint32_t writer_tag_ = 0;
  std::thread::id thread_;
  int uncaught_exceptions_ = 0;
  NativeWriterTransaction* older_ = nullptr;
};

// Hands the pending batch to the caller and leaves the hub with none; an
// empty batch when none is pending.
NativeWriteAuditBatch TakePendingWriteAuditBatch(NativeWriteSubscriptionHub& hub);

}  // namespace qel::native
