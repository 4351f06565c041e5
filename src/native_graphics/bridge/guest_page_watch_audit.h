#pragma once

// The mesh-watch audit: per physical page of guest memory, the sequence
// number of its last write and whether a thread other than the observing
// one wrote it. Its observer compares these with the mirrored draws.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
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
  std::unique_ptr<NativeAliasWatch> watch_;
  void* invalidation_handle_ = nullptr;
};

}  // namespace qel::native
