#pragma once

// The write subscriptions over guest physical memory and their hub: writer
// transactions that block snapshots and commits while open, the snapshot
// schedule that hands out immutable copies of subscribed bytes, and the
// commit that publishes a product only while those bytes are unchanged.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include "native_graphics/bridge/native_write_range_index.h"
#include "native_graphics/native_spare_map_nodes.h"

namespace qel::native {

using NativeSnapshotBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct NativeWriteSubscription {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint64_t generation = 0;
  std::uint64_t write_count = 0;
  std::weak_ptr<const std::vector<std::uint8_t>> last_snapshot;
  std::uint64_t counter_at_snapshot = 0;
  std::uint64_t snapshot_requests = 0;
};

// Who is about to write guest physical memory, as the diagnostics name it.
enum class NativeWriterKind : std::uint32_t {
  kUnspecified = 0,
  kBulk = 1,
  kFileRead = 2,
  kWordFill = 3,
  kInlineIndices = 4,
  kAllocationRelease = 5,
};
inline constexpr std::size_t kNativeWriterKinds = 6;
// The by-kind bucket of a kind; values past the known kinds share 0.
inline constexpr std::size_t NativeWriterKindBucket(NativeWriterKind kind) {
  const auto value = static_cast<std::uint32_t>(kind);
  return value < kNativeWriterKinds ? value : 0;
}
const char* NativeWriterKindName(NativeWriterKind kind);

inline constexpr std::uint64_t kPhysicalWindowEnd = 0x20000000;

// Whether [start, start + length) lies inside the 512 MiB physical window.
inline bool InsidePhysicalWindow(std::uint64_t start, std::uint64_t length) {
  return start < kPhysicalWindowEnd && length <= kPhysicalWindowEnd - start;
}

// The subscriptions by key; the generation, unique across the set, is the
// owner the range index confirms its records against.
class NativeWriteSubscriptionSet final {
 public:
  // Adds or re-makes the subscription of `key` under a new generation, with
  // nothing written or handed out yet.
  NativeWriteSubscription& Subscribe(std::uint32_t key, std::uint32_t start, std::uint32_t length) {
    auto [at, added] = spare_nodes.TryEmplace(subscriptions, key);
    if (!added) index.NoteRemoved();
    NativeWriteSubscription& subscription = at->second;
    subscription = NativeWriteSubscription{};
    subscription.start = start;
    subscription.length = length;
    subscription.generation = ++generations;
    index.NoteAdded(key, start, length, subscription.generation);
    return subscription;
  }
  bool Erase(std::uint32_t key) {
    if (!spare_nodes.Erase(subscriptions, key)) return false;
    index.NoteRemoved();
    return true;
  }
  void Erase(std::map<std::uint32_t, NativeWriteSubscription>::iterator at) {
    spare_nodes.Erase(subscriptions, at);
    index.NoteRemoved();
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
  SpareMapNodes<std::map<std::uint32_t, NativeWriteSubscription>> spare_nodes;
  NativeWriteRangeIndex index;
  // The last generation handed out.
  std::uint64_t generations = 0;
};

// Calls visit(key, subscription) once for every subscription a write of
// [start, start + length) reaches: none for length 0, every one (in key
// order) for a range leaving the physical window, else the overlapping ones
// through the index, or by walking the map when the index cannot be built.
template <class Visit>
void NotifyWriteSubscriptions(NativeWriteSubscriptionSet& set, std::uint32_t start, std::uint32_t length, Visit&& visit) {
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

// One more revision of a registration: its range may have changed. A full
// counter stays and latches `revisions_exhausted`.
inline void AdvanceNativeGeometryRevision(NativeGeometryRegistrations& g, NativeGeometryRegistration& registration) {
  if (registration.revision == ~std::uint64_t{0}) {
    g.revisions_exhausted = true;
  } else {
    ++registration.revision;
  }
}

// A guest physical range; `present` is false when there is none.
struct GuestPhysicalRange {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  bool present = false;
};

// What a snapshot request hands the hub: the subscription it is for, the
// guest bytes as host memory, and the caller's previous snapshot, if any.
struct NativeSnapshotRequest {
  std::uint32_t key = 0;
  std::uint32_t start = 0;
  const std::uint8_t* bytes = nullptr;
  std::uint64_t length = 0;
  NativeSnapshotBytes previous;
};

// Requests below `always_compare` compare bytes; later clean ones re-use the
// previous snapshot except every `period`-th. All zero: always compare.
struct NativeSnapshotPolicy {
  std::uint64_t always_compare = 0;
  std::uint64_t period = 0;
  bool force = false;
};

enum class NativeSnapshotReason : std::uint32_t {
  kHandedOut = 0,
  kDegraded = 1,
  kWritersOpen = 2,
  kNoSubscription = 3,
  kRangeDiffers = 4,
};

struct NativeSnapshotDiagnostics {
  std::uint32_t reason = 0;
  std::uint32_t key = 0;
  std::uint64_t active = 0;
  std::uint64_t overlapping_writers = 0;
  std::uint64_t unranged_writers = 0;
  std::uint64_t same_thread_writers = 0;
  std::uint64_t release_writers = 0;
  std::array<std::uint64_t, kNativeWriterKinds> unranged_by_kind{};
};

struct NativeSubscriptionSnapshot {
  std::uint64_t generation = 0;
  std::uint64_t write_count = 0;
  std::uint64_t transaction_token = 0;
  NativeSnapshotBytes bytes;
  bool mismatch = false;
  bool clean = false;
  bool compared = false;
  bool valid = false;
};

struct NativeCommitRequest {
  std::uint32_t key = 0;
  std::uint64_t generation = 0;
  std::uint64_t write_count = 0;
  std::uint64_t transaction_token = 0;
};
inline NativeCommitRequest CommitRequestOf(std::uint32_t key, const NativeSubscriptionSnapshot& snapshot) {
  return {key, snapshot.generation, snapshot.write_count, snapshot.transaction_token};
}

struct NativeBufferRegistrationReport {
  std::uint64_t generation = 0;
  std::uint64_t write_count = 0;
  std::uint64_t transactions = 0;
  bool valid = false;
};

inline constexpr std::uint32_t kPhysicalWindowPageCount = 0x20000000 / 4096;

// Open writers by sort: overlapping ranged ones and unranged ones (these
// also by kind); of both sorts, those of the calling thread and releases.
struct NativeOpenWriters {
  std::uint64_t overlapping = 0;
  std::uint64_t unranged = 0;
  std::uint64_t same_thread = 0;
  std::uint64_t releases = 0;
  std::array<std::uint64_t, kNativeWriterKinds> unranged_by_kind{};
  std::uint64_t blocking() const { return overlapping + unranged; }
};

class NativeWriteSubscriptionHub final {
 public:
  // Creates or replaces the subscription of `key`; no range or a zero length
  // removes it. Throws "invalid native write subscription" for a range that
  // leaves the physical window.
  void Subscribe(std::uint32_t key, GuestPhysicalRange range);
  // Removes the subscription of `key`; true when there was one. The Locked
  // form wants the hub mutex.
  bool ReleasePages(std::uint32_t key);
  bool ReleasePagesLocked(std::uint32_t key);
  NativeSubscriptionSnapshot AcquireSnapshot(const NativeSnapshotRequest& request,
                                             NativeSnapshotDiagnostics* diagnostics,
                                             const NativeSnapshotPolicy& policy);
  // A fresh comparison without a previous snapshot; empty unless valid.
  std::optional<NativeSubscriptionSnapshot> CaptureSnapshot(std::uint32_t key, std::uint32_t start,
                                                            const std::uint8_t* bytes, std::uint64_t length);
  // Moves `payload` into `slot` when nothing may have changed the bytes the
  // request's snapshot was taken from; on failure the payload stays.
  template <class T>
  bool Commit(const NativeCommitRequest& request, std::shared_ptr<T>& slot, std::shared_ptr<T>& payload) {
    std::shared_ptr<T> released;
    const std::lock_guard lock(mutex);
    if (!CommitAllowedLocked(request)) return false;
    released = std::exchange(slot, std::move(payload));
    return true;
  }
  bool CommitAllowedLocked(const NativeCommitRequest& request) const;
  // The open writers that could touch any of the ranges (start, length):
  // the unranged ones and those overlapping one. Hub mutex held.
  NativeOpenWriters CountOpenWritersLocked(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) const;
  // True when no open writer blocks [start, start + length); hub mutex held.
  bool NoWriterInTheWayLocked(std::uint32_t start, std::uint32_t length) const {
    return CountOpenWritersLocked({{start, length}}).blocking() == 0;
  }
  // Every subscription written, for a writer that may have stored anything.
  void MarkAllWrittenLocked();
  // The page count of physical page `page`; 0 before any subscription.
  std::uint32_t PageCount(std::uint32_t page) const { return page_counts ? page_counts[page] : 0; }

  std::mutex mutex;
  NativeGeometryRegistrations geometry;
  // One counter per 4 KiB page of the physical window: the subscriptions
  // touching it. Made at the first ranged subscription, kept for the run.
  std::unique_ptr<std::uint32_t[]> page_counts;
  NativeWriteSubscriptionSet registry;
  std::uint64_t removals = 0;
  // Writer transactions begun so far.
  std::uint64_t writers_begun = 0;
  std::uint64_t open_transactions = 0;
  NativeWriterTransaction* newest_transaction = nullptr;
  bool audit_pending = false;
  NativeWriteAuditBatch audit_batch;
  std::shared_ptr<const void> audit_companion;
  // Once set, no snapshot is handed out and no commit accepted: a counter was
  // full when a write reached it, or a table could not be made.
  bool degraded = false;
  std::uint64_t reused_snapshots = 0;
  std::uint64_t compared_snapshots = 0;
  std::uint64_t mismatches = 0;
  // Set by the first change that no write announced; from then on every
  // snapshot compares.
  bool reuse_disabled = false;
  // The write batch's flags that the hub itself raises; the ranges are the
  // physical-write registry's.
  bool batch_pending = false;
  bool batch_all = false;
  std::uint64_t exceptional_closes = 0;
};

// Under the hub mutex: valid with the subscription's generation and write
// counter and the hub's transaction counter when `key` is subscribed, no
// writer is open and the hub is not degraded.
NativeBufferRegistrationReport ReportNativeBufferRegistration(NativeWriteSubscriptionHub& hub, std::uint32_t key);

// The write counter of every subscription a buffer update of
// [start, start + length) reaches, as NotifyWriteSubscriptions selects
// them. The caller holds the hub mutex.
void NotifyBufferUpdateSubscriptions(NativeWriteSubscriptionHub& hub, std::uint32_t start, std::uint32_t length);

// One writer's scope over the hub: counted while open; when an exception
// unwinds through it every subscription counts a write, since the writer may
// have stored anything before failing. A range that is empty or leaves the
// physical window makes it an unranged writer. A null hub makes it inert.
class NativeWriterTransaction final {
 public:
  NativeWriterTransaction(NativeWriteSubscriptionHub* hub, GuestPhysicalRange range, NativeWriterKind kind);
  ~NativeWriterTransaction();
  NativeWriterTransaction(const NativeWriterTransaction&) = delete;
  NativeWriterTransaction& operator=(const NativeWriterTransaction&) = delete;

  const GuestPhysicalRange& range() const { return range_; }
  NativeWriterKind kind() const { return kind_; }
  std::thread::id thread() const { return thread_; }
  // The next older open transaction of the hub; hub mutex held.
  const NativeWriterTransaction* older() const { return older_; }

 private:
  NativeWriteSubscriptionHub* hub_ = nullptr;
  GuestPhysicalRange range_;
  NativeWriterKind kind_ = NativeWriterKind::kUnspecified;
  std::thread::id thread_;
  int uncaught_exceptions_ = 0;
  NativeWriterTransaction* older_ = nullptr;
  NativeWriterTransaction* newer_ = nullptr;
};

// Hands the pending batch to the caller and leaves the hub with none; an
// empty batch when none is pending.
NativeWriteAuditBatch TakePendingWriteAuditBatch(NativeWriteSubscriptionHub& hub);

}  // namespace qel::native
