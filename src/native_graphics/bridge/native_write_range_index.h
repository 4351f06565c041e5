#pragma once

// A sorted index over the ranges of a subscription set, with the running
// maximum of range ends, so that a written range finds its overlapping
// subscriptions by bisection instead of walking every one. The set stays
// the authority: an entry counts only while the set holds its key with the
// same owner. Rebuilt lazily at a lookup once the additions or removals
// since the last rebuild outgrow what a stale index can absorb cheaply.
// Not synchronised: the set's owner holds its lock around every call.

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace qel::native {

struct NativeWriteRangeRecord {
  std::uint64_t start = 0;
  std::uint64_t end = 0;      // exclusive
  std::uint64_t max_end = 0;  // largest end of this entry and every one before it
  std::uint32_t key = 0;
  std::uint64_t owner = 0;    // compared for equality only
};

class NativeWriteRangeIndex final {
 public:
  // Pending records an index of `entries` absorbs before the next lookup
  // rebuilds it, and the same for removals.
  static constexpr std::uint64_t PendingLimit(std::uint64_t entries) { return entries / 8 + 64; }
  static constexpr std::uint64_t RemovalLimit(std::uint64_t entries) { return entries / 2 + 64; }

  // The subscription side: a subscription added (or re-made) while valid.
  void NoteAdded(std::uint32_t key, std::uint32_t start, std::uint32_t length, std::uint64_t owner) noexcept {
    if (!valid) return;
    const std::uint64_t end = std::uint64_t{start} + length;
    try {
      pending.push_back({start, end, end, key, owner});
    } catch (const std::bad_alloc&) {
      Invalidate();
    }
  }
  // A subscription erased or replaced while valid.
  void NoteRemoved() noexcept {
    if (valid) ++removals;
  }

  // True when the index may be used. `set.ForEachIndexed(add)` calls
  // add(key, start, length, owner) for every subscription in key order.
  template <class Set>
  bool Refresh(const Set& set) {
    const std::uint64_t n = entries.size();
    if (valid && pending.size() <= PendingLimit(n) && removals <= RemovalLimit(n)) return true;
    return Rebuild(set);
  }

  template <class Set>
  bool Rebuild(const Set& set) {
    try {
      entries.clear();
      pending.clear();
      removals = 0;
      set.ForEachIndexed([&](std::uint32_t key, std::uint32_t start, std::uint32_t length, std::uint64_t owner) {
        if (length != 0) entries.push_back({start, std::uint64_t{start} + length, 0, key, owner});
      });
      std::sort(entries.begin(), entries.end(),
                [](const NativeWriteRangeRecord& a, const NativeWriteRangeRecord& b) { return a.start < b.start; });
      std::uint64_t reach = 0;
      for (NativeWriteRangeRecord& entry : entries) entry.max_end = reach = std::max(reach, entry.end);
    } catch (const std::bad_alloc&) {
      Invalidate();
      return false;
    }
    valid = true;
    ++rebuilds;
    return true;
  }

  // Calls visit(key, subscription) for each overlapping record that
  // confirm(key, owner) still finds (a pointer to the subscription, or
  // null for an erased or re-made one). Entries come last-start first,
  // then the pending records in the order added.
  template <class Confirm, class Visit>
  void VisitOverlapping(std::uint64_t start, std::uint64_t length, Confirm&& confirm, Visit&& visit) const {
    if (length == 0) return;
    const std::uint64_t end = start + length;
    const auto first_after =
        std::lower_bound(entries.begin(), entries.end(), end,
                         [](const NativeWriteRangeRecord& entry, std::uint64_t value) { return entry.start < value; });
    for (auto it = first_after; it != entries.begin();) {
      --it;
      if (it->max_end <= start) break;
      if (it->end > start) Confirmed(*it, confirm, visit);
    }
    for (const NativeWriteRangeRecord& record : pending) {
      if (record.start < end && start < record.end) Confirmed(record, confirm, visit);
    }
  }

  std::vector<NativeWriteRangeRecord> entries;
  std::vector<NativeWriteRangeRecord> pending;
  std::uint64_t removals = 0;
  std::uint64_t rebuilds = 0;
  bool valid = false;

 private:
  void Invalidate() noexcept {
    entries.clear();
    entries.shrink_to_fit();
    pending.clear();
    pending.shrink_to_fit();
    removals = 0;
    valid = false;
  }

  template <class Confirm, class Visit>
  static void Confirmed(const NativeWriteRangeRecord& record, Confirm& confirm, Visit& visit) {
    if (auto* subscription = confirm(record.key, record.owner)) visit(record.key, *subscription);
  }
};

}  // namespace qel::native
