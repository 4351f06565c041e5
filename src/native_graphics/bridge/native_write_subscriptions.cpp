/*
 * Decides when copies of subscribed guest bytes may be handed out and when products built from
 * them may be committed. A writer transaction links itself into the hub's list for its lifetime,
 * and a snapshot is refused while an open one could touch the range. A snapshot carries the
 * subscription's generation and write count and the hub's begun-writer count; a commit passes only
 * while all three still match. The hub mutex guards this state: the Locked methods and
 * NotifyBufferUpdateSubscriptions expect it held, the others take it.
 */
#include "native_graphics/bridge/native_write_subscriptions.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

namespace qel::native {
namespace {

constexpr std::uint64_t kFull = std::numeric_limits<std::uint64_t>::max();

// Half-open ranges, summed in 64 bits so an end near 4 GiB does not wrap. Ranges that only touch
// do not overlap: with [0x1000, 0x2000) and [0x2000, 0x3000), 0x2000 > 0x2000 is false.
bool Overlapping(std::uint64_t a_start, std::uint64_t a_length, std::uint64_t b_start, std::uint64_t b_length) {
  return a_start + a_length > b_start && b_start + b_length > a_start;
}

// An empty or out-of-window range becomes an absent one, which CountOpenWritersLocked counts
// against every range. A writer whose extent is unclear thus blocks everything instead of nothing.
GuestPhysicalRange Engaged(GuestPhysicalRange range) {
  if (range.present && (range.length == 0 || !InsidePhysicalWindow(range.address, range.length))) return {};
  return range;
}

// Needs a non-zero length, since the last page comes from the last byte: start 0x1FFF with length
// 2 ends at 0x2000 and touches pages 1 and 2. Adding ~0 subtracts one modulo 2^32.
void AddPageCounts(std::uint32_t* counts, std::uint32_t start, std::uint32_t length, bool add) {
  for (std::uint32_t page = start >> 12; page <= (start + length - 1) >> 12; ++page) {
    counts[page] += add ? 1 : ~std::uint32_t{0};
  }
}

}  // namespace

const char* NativeWriterKindName(NativeWriterKind kind) {
  static constexpr const char* kNames[kNativeWriterKinds] = {"unspecified", "bulk",           "file_read",
                                                             "word_fill",   "inline_indices", "allocation_release"};
  return kNames[NativeWriterKindBucket(kind)];
}

NativeWriterTransaction::NativeWriterTransaction(NativeWriteSubscriptionHub* hub, GuestPhysicalRange range,
                                                 NativeWriterKind kind)
    : hub_(hub), range_(Engaged(range)), kind_(kind), uncaught_exceptions_(std::uncaught_exceptions()) {
  if (hub_ == nullptr) return;
  thread_ = std::this_thread::get_id();
  const std::lock_guard lock(hub_->mutex);
  // Tested before anything is counted or linked: a constructor that throws gets no destructor call
  // to undo it.
  if (hub_->open_transactions == kFull || hub_->writers_begun == kFull) {
    hub_ = nullptr;
    throw std::runtime_error("native writer transaction counter exhausted");
  }
  // The open count falls again at close but the begun count does not, so a writer that came and
  // went still shows. A snapshot taken at token 7 cannot be committed once a writer has moved the
  // count to 8.
  ++hub_->open_transactions;
  ++hub_->writers_begun;
  older_ = hub_->newest_transaction;
  if (older_ != nullptr) older_->newer_ = this;
  hub_->newest_transaction = this;
}

NativeWriterTransaction::~NativeWriterTransaction() {
  if (hub_ == nullptr) return;
  const std::lock_guard lock(hub_->mutex);
  // Compared with the count at construction, so a transaction made while another exception is
  // already unwinding does not take that one for its own failure.
  if (std::uncaught_exceptions() > uncaught_exceptions_) {
    hub_->batch_all = true;
    ++hub_->exceptional_closes;
    hub_->MarkAllWrittenLocked();
    hub_->batch_pending = true;
  }
  --hub_->open_transactions;
  // Linked both ways because transactions may close in any order, for example on different
  // threads. Without a newer neighbour this one was the list's head.
  if (newer_ != nullptr) {
    newer_->older_ = older_;
  } else {
    hub_->newest_transaction = older_;
  }
  if (older_ != nullptr) older_->newer_ = newer_;
}

void NativeWriteSubscriptionHub::MarkAllWrittenLocked() {
  for (auto& [key, subscription] : registry.subscriptions) {
    // A full counter cannot record the write, so an equal count would no longer prove unchanged
    // bytes; the hub degrades instead.
    if (!CountSubscriptionWrite(subscription)) degraded = true;
  }
}

void NativeWriteSubscriptionHub::Subscribe(std::uint32_t key, GuestPhysicalRange range) {
  const std::lock_guard lock(mutex);
  if (!range.present || range.length == 0) {
    // The Locked form, because the mutex is already held here and is not recursive.
    ReleasePagesLocked(key);
    return;
  }
  if (!InsidePhysicalWindow(range.address, range.length)) throw std::runtime_error("invalid native write subscription");
  if (!page_counts) {
    page_counts.reset(new (std::nothrow) std::uint32_t[kPhysicalWindowPageCount]());
    if (!page_counts) {
      degraded = true;
      return;
    }
  }
  if (registry.generations == kFull) {
    degraded = true;
    return;
  }
  try {
    const auto old = registry.subscriptions.find(key);
    // The old range's pages are given back first, since registry.Subscribe overwrites the start
    // and length they are computed from.
    if (old != registry.subscriptions.end()) AddPageCounts(page_counts.get(), old->second.start, old->second.length, false);
    registry.Subscribe(key, range.address, range.length);
  } catch (const std::bad_alloc&) {
    degraded = true;
    return;
  }
  // Counted only once the registry holds the new range, so a failed insertion leaves no counts for
  // it.
  AddPageCounts(page_counts.get(), range.address, range.length, true);
}

bool NativeWriteSubscriptionHub::ReleasePagesLocked(std::uint32_t key) {
  const auto found = registry.subscriptions.find(key);
  if (found == registry.subscriptions.end()) return false;
  if (page_counts && found->second.length != 0) {
    AddPageCounts(page_counts.get(), found->second.start, found->second.length, false);
  }
  registry.Erase(found);
  ++removals;
  return true;
}

bool NativeWriteSubscriptionHub::ReleasePages(std::uint32_t key) {
  const std::lock_guard lock(mutex);
  return ReleasePagesLocked(key);
}

NativeOpenWriters NativeWriteSubscriptionHub::CountOpenWritersLocked(
    std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) const {
  NativeOpenWriters writers;
  if (newest_transaction == nullptr) return writers;
  const std::thread::id caller = std::this_thread::get_id();
  for (const NativeWriterTransaction* t = newest_transaction; t != nullptr; t = t->older()) {
    const GuestPhysicalRange& range = t->range();
    if (!range.present) {
      ++writers.unranged;
      ++writers.unranged_by_kind[NativeWriterKindBucket(t->kind())];
    } else if (std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
                 return Overlapping(r.first, r.second, range.address, range.length);
               })) {
      ++writers.overlapping;
    } else {
      continue;
    }
    if (t->thread() == caller) ++writers.same_thread;
    if (t->kind() == NativeWriterKind::kAllocationRelease) ++writers.releases;
  }
  return writers;
}

NativeSubscriptionSnapshot NativeWriteSubscriptionHub::AcquireSnapshot(const NativeSnapshotRequest& request,
                                                                       NativeSnapshotDiagnostics* diagnostics,
                                                                       const NativeSnapshotPolicy& policy) {
  NativeSnapshotDiagnostics local;
  NativeSnapshotDiagnostics& d = diagnostics ? *diagnostics : local;
  NativeSubscriptionSnapshot result;
  const std::lock_guard lock(mutex);
  d = NativeSnapshotDiagnostics{};
  d.active = open_transactions;
  const NativeOpenWriters writers = CountOpenWritersLocked({{request.start, request.length}});
  if (writers.blocking() != 0) {
    d.overlapping_writers = writers.overlapping;
    d.unranged_writers = writers.unranged;
    d.same_thread_writers = writers.same_thread;
    d.release_writers = writers.releases;
    d.unranged_by_kind = writers.unranged_by_kind;
    d.reason = static_cast<std::uint32_t>(NativeSnapshotReason::kWritersOpen);
    return result;
  }
  if (degraded) {
    d.reason = static_cast<std::uint32_t>(NativeSnapshotReason::kDegraded);
    return result;
  }
  const auto found = registry.subscriptions.find(request.key);
  // The range must match exactly; a part of the subscribed range is refused too.
  if (found == registry.subscriptions.end() || found->second.start != request.start ||
      found->second.length != request.length) {
    d.reason = static_cast<std::uint32_t>(found == registry.subscriptions.end() ? NativeSnapshotReason::kNoSubscription
                                                                                : NativeSnapshotReason::kRangeDiffers);
    d.key = request.key;
    return result;
  }
  NativeWriteSubscription& subscription = found->second;
  result.generation = subscription.generation;
  result.write_count = subscription.write_count;
  result.transaction_token = writers_begun;
  const NativeSnapshotBytes last = subscription.last_snapshot.lock();
  // Clean means the caller still holds the very object last handed out for this subscription and
  // no write was counted since. An equal copy in another object does not qualify.
  const bool clean = last != nullptr && request.previous != nullptr && last == request.previous &&
                     subscription.counter_at_snapshot == subscription.write_count;
  // Counts from 0 for each new subscription. With always_compare 4 and period 8, requests 0 to 3
  // compare, clean ones from 4 to 7 reuse, and 8 compares again.
  const std::uint64_t n = subscription.snapshot_requests++;
  if (!policy.force && policy.period != 0 && n >= policy.always_compare && !reuse_disabled && clean &&
      n % policy.period != 0) {
    ++reused_snapshots;
    result.bytes = request.previous;
  } else {
    ++compared_snapshots;
    result.compared = true;
    const NativeSnapshotBytes& previous = request.previous;
    // Equal bytes give back the caller's own object even after counted writes, so its pointer
    // stays the same.
    if (previous != nullptr && previous->size() == request.length &&
        (request.length == 0 || std::memcmp(previous->data(), request.bytes, request.length) == 0)) {
      result.bytes = previous;
    } else {
      result.bytes = std::make_shared<const std::vector<std::uint8_t>>(request.bytes, request.bytes + request.length);
      // The bytes differ although no write was counted, so the counters cannot be relied on; reuse
      // stops for every subscription of the hub.
      if (clean) {
        ++mismatches;
        reuse_disabled = true;
        result.mismatch = true;
      }
    }
  }
  // Held weakly: the hub does not keep the bytes alive, and once the last holder lets go the next
  // request is not clean.
  subscription.last_snapshot = result.bytes;
  subscription.counter_at_snapshot = subscription.write_count;
  result.clean = clean;
  result.valid = true;
  return result;
}

std::optional<NativeSubscriptionSnapshot> NativeWriteSubscriptionHub::CaptureSnapshot(std::uint32_t key,
                                                                                      std::uint32_t start,
                                                                                      const std::uint8_t* bytes,
                                                                                      std::uint64_t length) {
  // With no previous snapshot the bytes are always copied and never judged clean. The copy also
  // becomes the last snapshot, so a caller holding an older one is not clean next time.
  NativeSubscriptionSnapshot snapshot = AcquireSnapshot({key, start, bytes, length, nullptr}, nullptr, {});
  if (!snapshot.valid) return std::nullopt;
  return snapshot;
}

bool NativeWriteSubscriptionHub::CommitAllowedLocked(const NativeCommitRequest& request) const {
  // The token covers the whole hub, so even a writer to an unrelated range that began since the
  // snapshot refuses the commit.
  if (degraded || request.transaction_token != writers_begun) return false;
  const auto found = registry.subscriptions.find(request.key);
  if (found == registry.subscriptions.end()) return false;
  const NativeWriteSubscription& subscription = found->second;
  if (subscription.generation != request.generation || subscription.write_count != request.write_count) return false;
  return NoWriterInTheWayLocked(subscription.start, subscription.length);
}

NativeBufferRegistrationReport ReportNativeBufferRegistration(NativeWriteSubscriptionHub& hub, std::uint32_t key) {
  const std::lock_guard lock(hub.mutex);
  const auto found = hub.registry.subscriptions.find(key);
  // Stricter than AcquireSnapshot: one open writer anywhere gives the empty report, overlapping or
  // not.
  if (found == hub.registry.subscriptions.end() || hub.open_transactions != 0 || hub.degraded) return {};
  return {found->second.generation, found->second.write_count, hub.writers_begun, true};
}

void NotifyBufferUpdateSubscriptions(NativeWriteSubscriptionHub& hub, std::uint32_t start, std::uint32_t length) {
  // Only the write counts move here. Snapshots and commits notice the update later by comparing
  // them.
  NotifyWriteSubscriptions(hub.registry, start, length, [&](std::uint32_t, NativeWriteSubscription& subscription) {
    if (!CountSubscriptionWrite(subscription)) hub.degraded = true;
  });
}

NativeWriteAuditBatch TakePendingWriteAuditBatch(NativeWriteSubscriptionHub& hub) {
  const std::lock_guard lock(hub.mutex);
  if (!hub.audit_pending) return {};
  NativeWriteAuditBatch batch = std::move(hub.audit_batch);
  // Moving empties the payload pointer but merely copies the counters and sites arrays, so a fresh
  // batch is assigned to clear them.
  hub.audit_batch = NativeWriteAuditBatch{};
  hub.audit_companion.reset();
  hub.audit_pending = false;
  return batch;
}

}  // namespace qel::native
