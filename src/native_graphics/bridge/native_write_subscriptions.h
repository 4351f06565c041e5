#pragma once

// The write-subscription registry and its hub, as far as the guest write
// path drives them: the range index lookup, the writer transactions and the
// hand-over of the pending write-audit batch. The registry's owner keeps
// the index, `reach` and the generations consistent.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qel::native {

struct NativeWriteSubscription {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint64_t generation = 0;
  std::uint64_t write_count = 0;
};

class NativeWriteSubscriptions final {
 public:
  struct IndexEntry {
    std::uint64_t start = 0;
    std::uint64_t end = 0;    // exclusive
    std::uint64_t reach = 0;  // largest end of this entry and every one before it
    std::uint32_t key = 0;
    std::uint64_t generation = 0;
  };
  struct PendingEntry {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t key = 0;
    std::uint64_t generation = 0;
  };

  // Calls `notify(key, subscription)` once for every live subscription whose
  // range overlaps [address, address + length). `lookup` receives each
  // lookup's result (null for a stale or missing key).
  template <typename Notifier>
  void NotifyIndexed(std::uint64_t address, std::uint64_t length, NativeWriteSubscription*& lookup,
                     Notifier&& notify) {
    if (length == 0) return;
    const std::uint64_t end = address + length;
    auto first_after = std::lower_bound(sorted.begin(), sorted.end(), end,
                                        [](const IndexEntry& entry, std::uint64_t value) { return entry.start < value; });
    for (auto it = first_after; it != sorted.begin();) {
      --it;
      if (it->reach <= address) break;
      if (it->end > address && (lookup = Lookup(it->key, it->generation)) != nullptr) notify(it->key, *lookup);
    }
    for (const PendingEntry& entry : pending) {
      if (entry.start < end && entry.end > address && (lookup = Lookup(entry.key, entry.generation)) != nullptr) {
        notify(entry.key, *lookup);
      }
    }
  }

  // The subscription of `key` when it still has that generation.
  NativeWriteSubscription* Lookup(std::uint32_t key, std::uint64_t generation) {
    const auto found = subscriptions.find(key);
    return found != subscriptions.end() && found->second.generation == generation ? &found->second : nullptr;
  }

  std::vector<IndexEntry> sorted;
  std::vector<PendingEntry> pending;
  std::map<std::uint32_t, NativeWriteSubscription> subscriptions;
};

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

struct NativeWriteSubscriptionHub {
  std::mutex mutex;
  NativeWriteSubscriptions registry;
  bool changed = false;
  std::uint64_t open_transactions = 0;
  NativeWriterTransaction* newest_transaction = nullptr;
  bool audit_pending = false;
  NativeWriteAuditBatch audit_batch;
  std::shared_ptr<const void> audit_companion;
};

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
