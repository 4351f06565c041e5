#pragma once

// Reports of writes into the guest's physical memory (tracked writer
// overrides and translated guest code): the overlapping write subscriptions
// are notified, the batch remembers the dirtied physical ranges or pages,
// bounded samples and a writer-site inventory, and completed host-side
// provider writes reach the runtime's own physical-memory watches.

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "native_graphics/bridge/native_write_subscriptions.h"

namespace kuv::memory {
class Memory;
}

namespace qel::native {

class NativeWriteSubscriptions;

inline constexpr std::uint32_t kPhysicalWindowBytes = 0x20000000;
inline constexpr std::uint32_t kPhysicalWindowPages = kPhysicalWindowBytes / 4096;
inline constexpr std::size_t kMaxDirtyRanges = 256;
inline constexpr std::size_t kMaxWriteSamples = 32;
inline constexpr std::size_t kMaxWriterSites = 64;

using PhysicalPageBits = std::bitset<kPhysicalWindowPages>;

struct PhysicalWriterSite {
  const char* file = nullptr;
  std::uint32_t line = 0;
  std::uint32_t provider = 0;  // guest address of the writer function; 0 for none
  std::uint32_t caller = 0;    // guest return address before the call
};

struct PhysicalRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  bool operator==(const PhysicalRange&) const = default;
};

struct PhysicalWriterSiteEntry {
  PhysicalWriterSite site;
  std::uint32_t owner_key = 0;
  std::uint64_t lifetime = 0;  // the subscription's generation
  std::uint64_t calls = 0;
  std::uint32_t first_physical = 0;
  std::uint32_t first_bytes = 0;
};

// What a drain hands over; reset in the registry by the drain.
struct PhysicalWriteBatch {
  std::vector<PhysicalRange> dirty_ranges;
  bool all_dirty = false;
  std::shared_ptr<const PhysicalPageBits> page_bits;
  std::uint64_t generated_calls = 0;
  std::uint64_t provider_calls = 0;
  std::vector<PhysicalRange> write_samples;
  std::uint64_t generated_page_hits = 0;
  std::vector<PhysicalRange> hit_samples;
  bool unknown = false;
  std::uint64_t generated_owner_hits = 0;
  std::uint64_t provider_owner_hits = 0;
  std::vector<PhysicalWriterSiteEntry> sites;
  std::uint64_t omitted_hits = 0;
  // Writer transactions that an exception closed since the last drain.
  std::uint64_t exceptional_closes = 0;
};

class PhysicalWriterRegistry final {
 public:
  PhysicalWriterRegistry();

  // Records one write of [physical start, + length); a start of 0xFFFFFFFF
  // stands for a range that maps to no contiguous physical range.
  void Record(std::uint32_t physical_start, std::uint32_t length, bool generated, const PhysicalWriterSite& site);

  // A subscription of the native object `key` over a physical range.
  void Subscribe(std::uint32_t key, std::uint32_t start, std::uint32_t length);
  std::uint64_t NotificationCount(std::uint32_t key);

  PhysicalWriteBatch Drain();
  // Something was recorded since the last drain.
  bool Written();

  // For writer transactions over this registry's subscriptions.
  NativeWriteSubscriptionHub& hub() { return hub_; }

 private:
  void Notify(std::uint32_t start, std::uint32_t length, bool inside, bool generated, const PhysicalWriterSite& site);
  void MarkDirty(std::uint32_t start, std::uint32_t length);

  // Its mutex guards everything below; its page counts tell whether a write
  // can concern any subscription.
  NativeWriteSubscriptionHub hub_;
  std::shared_ptr<PhysicalPageBits> live_bits_;
  bool written_ = false;
  PhysicalWriteBatch batch_;
};

// The batch, drained, when something was recorded since the last drain.
std::optional<PhysicalWriteBatch> DrainNativeWriteBatch(PhysicalWriterRegistry& registry);

// The process-wide registry, made on first use.
PhysicalWriterRegistry& NativePhysicalWriterRegistry();

// The contiguous physical range of a guest range, when there is one.
struct ResolvedPhysicalWrite {
  bool accepted = false;   // the report passes the gate, memory and heap checks
  bool contiguous = false;
  PhysicalRange range;
};
ResolvedPhysicalWrite ResolvePhysicalWrite(const kuv::memory::Memory* memory, const std::uint8_t* memory_base,
                                           std::uint32_t address, std::uint32_t length);

// The registry when the report would be accepted, else null; `range` is
// filled for a contiguous range.
PhysicalWriterRegistry* ResolvePhysicalWriteRange(const std::uint8_t* memory_base, std::uint32_t address,
                                                  std::uint32_t length, GuestPhysicalRange* range);

// Records one write on the runtime's guest memory.
void NotePhysicalGuestWrite(const std::uint8_t* memory_base, std::uint32_t address, std::uint32_t length,
                            bool completed_provider, bool generated, const PhysicalWriterSite& site);
// The same on a given memory and registry (the runtime's in the program).
void NotePhysicalGuestWriteOn(kuv::memory::Memory* memory, PhysicalWriterRegistry& registry,
                              const std::uint8_t* memory_base, std::uint32_t address, std::uint32_t length,
                              bool completed_provider, bool generated, const PhysicalWriterSite& site);

// Under the global critical region, the runtime's physical-memory callbacks
// once per physical heap that covers the range, at that heap's guest
// address. Throws "invalid completed physical provider extent" for a range
// outside the physical window.
void TriggerCompletedProviderExtent(kuv::memory::Memory& memory, std::uint32_t physical_start, std::uint32_t length);

// The audit lines of a drained batch; the batch numbers and totals last
// for the run.
struct PhysicalWriteAuditState {
  std::uint64_t batches = 0;
  std::uint64_t logged_overlaps = 0;
  std::uint64_t batches_with_hits = 0;
  std::uint64_t total_generated_hits = 0;
  std::uint64_t total_provider_hits = 0;
};
// With `tracked` (the bridge's tracked model buffers, under the bridge
// mutex), hit samples are matched against the tracked buffers they overlap.
void AuditGeneratedWrites(PhysicalWriteAuditState& state, const PhysicalWriteBatch& batch,
                          NativeWriteSubscriptions* tracked = nullptr);

}  // namespace qel::native
