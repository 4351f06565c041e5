#pragma once

// The mesh-watch audit: per physical page of guest memory, the sequence
// number of its last write and whether a thread other than the observing
// one wrote it. Its observer compares these with the mirrored draws.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/bridge/guest_page_watch.h"

namespace kuv::memory {
class Memory;
}

namespace qel::native {

inline constexpr std::uint32_t kGuestPhysicalPageCount = 0x20000000 / 4096;

// 0x20000000 minus the address for a range inside physical memory; throws
// "invalid physical invalidation range" otherwise.
std::uint32_t CheckPhysicalInvalidationRange(std::uint32_t physical_address, std::uint32_t length);

// This thread's number: given on first use from a counter starting at 1.
std::uint64_t CurrentGuestWatchThreadNumber();

class GuestMeshWatchAudit;

inline constexpr std::size_t kMeshAuditSnapshotLimit = 1024;
inline constexpr std::uint64_t kMeshAuditByteLimit = 0x4000000;

// What Begin hands to the observation of the same draw.
struct NativeMeshAuditTicket {
  std::uint32_t physical_address = 0;
  std::uint32_t size = 0;
  std::uint64_t stamp = 0;
  const GuestMeshWatchAudit* audit = nullptr;
  bool ok = false;
};

// "missed" counts changes the watches did not report.
struct NativeMeshAuditCounters {
  std::uint64_t checked = 0;
  std::uint64_t unsupported = 0;
  std::uint64_t stable = 0;
  std::uint64_t invalidated = 0;
  std::uint64_t missed = 0;
  std::uint64_t resets = 0;
  std::uint64_t excluded = 0;
  std::uint64_t foreign = 0;
};

// "Native mesh watch audit: checked=…, …, foreign=… (shadow only; …)".
std::string FormatNativeMeshAuditLine(const NativeMeshAuditCounters& counters);

class GuestMeshWatchAudit final {
 public:
  explicit GuestMeshWatchAudit(kuv::memory::Memory* memory);
  ~GuestMeshWatchAudit();
  GuestMeshWatchAudit(const GuestMeshWatchAudit&) = delete;
  GuestMeshWatchAudit& operator=(const GuestMeshWatchAudit&) = delete;

  void NoteWrite(std::uint32_t physical_address, std::uint32_t length);

  kuv::memory::Memory* memory() const { return memory_; }
  NativeAliasWatch& watch() { return *watch_; }
  // The observer claims the audit for its thread; 0 means none yet.
  void set_owner(std::uint64_t thread_number) { owner_.store(thread_number, std::memory_order_relaxed); }
  std::uint64_t owner() const { return owner_.load(std::memory_order_relaxed); }
  std::uint64_t sequence() const { return sequence_.load(std::memory_order_relaxed); }
  std::uint64_t WriteSequence(std::uint32_t page) const;
  bool ForeignWrite(std::uint32_t page) const;

  // Pages a writer the audit cannot see fills (the audio decoder's output):
  // shadow-only pages, not attributed to mesh writers. Throws
  // "invalid untracked physical writer range" for a range that is empty or
  // leaves physical memory. Under the bridge mutex.
  void MarkUntrackedWriterRange(std::uint32_t physical_address, std::uint32_t size);
  bool UntrackedPage(std::uint32_t page) const;

  // Once disabled the audit stops auditing for the rest of the run; its
  // watched entries go. Under the bridge mutex.
  void Disable();
  bool disabled() const { return disabled_.load(std::memory_order_relaxed); }
  // The physical ranges the observer watches, by start address.
  std::set<std::uint32_t>& watched_entries() { return watched_entries_; }

  // Starts the shadow check of a draw's guest buffer range: a range of one
  // physical heap, readable and writable, at most 64 MiB, not excluded and
  // not written by another thread, is armed and its pages' largest stamp
  // returned. A refusal is counted and gives ok false. The first thread to
  // use the audit owns it; other threads are refused.
  NativeMeshAuditTicket Begin(std::uint32_t guest_address, std::uint64_t size);
  const NativeMeshAuditCounters& counters() const { return counters_; }
  std::size_t snapshot_count() const { return snapshots_.size(); }
  std::uint64_t snapshot_bytes() const { return snapshot_total_; }

 private:
  friend void RecordNativeMeshAuditObservation(GuestMeshWatchAudit& audit, const NativeMeshAuditTicket& ticket,
                                               std::span<const std::uint8_t> bytes);
  struct Snapshot {
    std::vector<std::uint8_t> bytes;
    std::uint64_t stamp = 0;
    bool valid = false;
  };
  using SnapshotKey = std::pair<std::uint32_t, std::uint32_t>;
  struct PageState {
    std::uint64_t stamp = 0;
    bool foreign = false;
    bool excluded = false;
  };

  bool ClaimForThisThread();
  PageState ScanPages(std::uint32_t physical_address, std::uint32_t size) const;
  void EraseSnapshot(const SnapshotKey& key);

 private:
  kuv::memory::Memory* memory_ = nullptr;
  // Written by any reporting thread: accessed through relaxed atomic refs.
  std::vector<std::uint64_t> write_sequence_;
  std::vector<std::uint8_t> foreign_write_;
  std::atomic<std::uint64_t> owner_{0};
  std::atomic<std::uint64_t> sequence_{0};
  std::vector<bool> untracked_pages_;
  std::set<std::uint32_t> watched_entries_;
  std::atomic<bool> disabled_{false};
  std::map<SnapshotKey, Snapshot> snapshots_;
  std::uint64_t snapshot_total_ = 0;
  NativeMeshAuditCounters counters_;
  std::unique_ptr<NativeAliasWatch> watch_;
  void* invalidation_handle_ = nullptr;
};

// Compares the bytes the draw used with the snapshot of its range from the
// last draw: equal without a reported write counts stable, different
// counts missed; a reported write or a foreign one drops the snapshot.
// Snapshots are bounded (1,024, 64 MiB) and dropped all at once past a
// bound. Throws "invalid mesh audit observation" for a ticket of another
// audit or of another size; every other refusal is counted. The owner's
// guest thread.
void RecordNativeMeshAuditObservation(GuestMeshWatchAudit& audit, const NativeMeshAuditTicket& ticket,
                                      std::span<const std::uint8_t> bytes);

}  // namespace qel::native
