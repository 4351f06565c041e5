#include "native_graphics/bridge/guest_page_watch_audit.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kuv/memory/memory.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kPhysicalEnd = 0x20000000;

void NoteAuditWrite(void* context, std::uint32_t physical_address, std::uint32_t length) {
  static_cast<GuestMeshWatchAudit*>(context)->NoteWrite(physical_address, length);
}

std::pair<std::uint32_t, std::uint32_t> OnPhysicalInvalidation(void* context, std::uint32_t physical_address,
                                                               std::uint32_t length, bool) {
  static_cast<GuestMeshWatchAudit*>(context)->NoteWrite(physical_address, length);
  return {physical_address, length};
}

}  // namespace

std::uint32_t CheckPhysicalInvalidationRange(std::uint32_t physical_address, std::uint32_t length) {
  if (physical_address > 0x1FFFFFFF || length == 0 || std::uint64_t{physical_address} + length > kPhysicalEnd) {
    throw std::runtime_error("invalid physical invalidation range");
  }
  return static_cast<std::uint32_t>(kPhysicalEnd - physical_address);
}

std::uint64_t CurrentGuestWatchThreadNumber() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

GuestMeshWatchAudit::GuestMeshWatchAudit(kuv::memory::Memory* memory)
    : memory_(memory),
      write_sequence_(kGuestPhysicalPageCount, 0),
      foreign_write_(kGuestPhysicalPageCount, 0),
      untracked_pages_(kGuestPhysicalPageCount, false) {
  watch_ = std::make_unique<NativeAliasWatch>(memory, &NoteAuditWrite, this);
  invalidation_handle_ = memory->RegisterPhysicalMemoryInvalidationCallback(&OnPhysicalInvalidation, this);
}

GuestMeshWatchAudit::~GuestMeshWatchAudit() {
  watch_.reset();
  memory_->UnregisterPhysicalMemoryInvalidationCallback(invalidation_handle_);
}

void GuestMeshWatchAudit::NoteWrite(std::uint32_t physical_address, std::uint32_t length) {
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{physical_address} + length, kPhysicalEnd);
  if (physical_address >= end) return;
  const std::uint64_t thread = CurrentGuestWatchThreadNumber();
  const std::uint64_t sequence = sequence_.fetch_add(1) + 1;
  const bool foreign = thread != owner();
  for (std::uint64_t page = physical_address >> 12; page <= (end - 1) >> 12; ++page) {
    if (foreign) std::atomic_ref<std::uint8_t>(foreign_write_[page]).store(1, std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(write_sequence_[page]).store(sequence, std::memory_order_relaxed);
  }
}

std::uint64_t GuestMeshWatchAudit::WriteSequence(std::uint32_t page) const {
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(write_sequence_.at(page))).load(std::memory_order_relaxed);
}

bool GuestMeshWatchAudit::ForeignWrite(std::uint32_t page) const {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(foreign_write_.at(page))).load(std::memory_order_relaxed) != 0;
}

void GuestMeshWatchAudit::MarkUntrackedWriterRange(std::uint32_t physical_address, std::uint32_t size) {
  if (physical_address > 0x1FFFFFFF || size == 0 || size > kPhysicalEnd - physical_address) {
    throw std::runtime_error("invalid untracked physical writer range");
  }
  const std::uint64_t last = std::uint64_t{physical_address} + size - 1;
  for (std::uint64_t page = physical_address >> 12; page <= last >> 12; ++page) untracked_pages_[page] = true;
}

bool GuestMeshWatchAudit::UntrackedPage(std::uint32_t page) const { return untracked_pages_.at(page); }

void GuestMeshWatchAudit::Disable() {
  disabled_.store(true, std::memory_order_relaxed);
  watched_entries_.clear();
}

}  // namespace qel::native
