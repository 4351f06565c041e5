/*
 * Turns guest addresses into host pointers after checking that the whole range can be read, and
 * decodes big-endian words and floats from them. GuestReader::Bytes tests the address range and
 * hands over to ValidateGuestReadRange, which first tries the runtime's page table when the option
 * allows it and otherwise asks the operating system region by region. The ReadGuest helpers make
 * one Bytes call per block, so a bad range throws before a single word is decoded.
 */
#include "native_graphics/bridge/guest_reader.h"

#include <atomic>
#include <bit>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/host_region_query.h"

KUV_DECLARE_bool(qel_native_guest_heap_reads);

namespace qel::native {
namespace {

constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;


spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId category = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(category);
}

// Once per thread.
bool& HeapReadValidationLogged() {
  static kuv::thread::ThreadSlot<bool> logged;
  return logged.Get();
}

// The flag is set before the logger is looked up, so a thread that finds no logger does not try
// again later.
void NoteHeapReadValidation(std::uint32_t heap_base) {
  bool& logged = HeapReadValidationLogged();
  if (logged) return;
  logged = true;
  spdlog::logger* logger = CoreLogger();
  if (logger == nullptr) return;
  const spdlog::source_loc where{"src/native_graphics/bridge/bridge_helpers", __LINE__,
                                 "qel::native::GuestReader::Bytes"};
  logger->log(where, spdlog::level::info, "Native guest read: SDK committed-region validation active, heap={:#x}",
              heap_base);
}

// Null without a kernel state; the GuestReader constructor turns that into its mismatch exception.
const kuv::memory::Memory* RuntimeMemory() {
  const kuv::system::KernelState* kernel = kuv::system::kernel_state();
  return kernel ? kernel->memory() : nullptr;
}

// The const_cast only satisfies atomic_ref, which needs a non-const object here; the entry is
// loaded and not changed.
std::uint64_t LoadEntry(const kuv::memory::PageEntry& entry) {
  // The runtime stores entries atomically while readers hold no lock.
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(entry.qword)).load(std::memory_order_acquire);
}

// The operating system's view of [host, host + length), region by region.
void CheckHostRegions(const kuv::memory::Memory& memory, const std::uint8_t* host, std::uint64_t length) {
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(host) + length;
  std::uintptr_t query = reinterpret_cast<std::uintptr_t>(host);
  // Regions need not line up with the range: if it starts 0x10 bytes before a region's end and is
  // 0x20 long, the second pass queries the next region.
  for (;;) {
    HostRegion region;
    if (!QueryHostRegion(memory, reinterpret_cast<const std::uint8_t*>(query), region) || !region.committed ||
        (region.protect & kHostUnreadableMask) != 0) {
      throw std::runtime_error("unreadable guest shader memory");
    }
    const std::uintptr_t region_end = region.base + region.size;
    // Without progress past the query address the loop would not end.
    if (region_end <= query) throw std::runtime_error("invalid guest memory extent");
    if (region_end >= end) return;
    query = region_end;
  }
}

}  // namespace

bool GuestHeapReadsEnabled() { return FLAGS_qel_native_guest_heap_reads_storage_(); }

GuestReader::GuestReader(const std::uint8_t* memory_base) : GuestReader(memory_base, RuntimeMemory()) {}

GuestReader::GuestReader(const std::uint8_t* memory_base, const kuv::memory::Memory* memory) : memory_(memory) {
  if (memory_ == nullptr || memory_->virtual_membase() != memory_base) {
    throw std::runtime_error("native bridge guest memory mismatch");
  }
}

// Translates without checking access. An address that no heap holds gets offset 0, so the result
// may only be dereferenced after a range check.
std::uint8_t* GuestReader::HostAddress(std::uint32_t address) const {
  const kuv::memory::BaseHeap* heap = memory_->LookupHeap(address);
  const std::uint64_t offset = std::uint64_t{address} + (heap ? heap->host_address_offset() : 0);
  return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(memory_->virtual_membase()) + offset);
}

// Null means that the page table cannot vouch for the range, not that access is forbidden; the
// callers then fall back to slower checks.
const kuv::memory::BaseHeap* PageTableRangeHeap(const kuv::memory::Memory& memory, std::uint32_t address,
                                                std::uint64_t length, std::uint64_t entry_mask) {
  // Keeps the last byte's address within 32 bits, so the cast below cannot wrap.
  if (length == 0 || length > kGuestSpaceEnd - address) return nullptr;
  const auto last = static_cast<std::uint32_t>(address + (length - 1));
  const kuv::memory::BaseHeap* heap = memory.LookupHeap(address);
  if (heap == nullptr || memory.LookupHeap(last) != heap) return nullptr;
  const std::uint32_t heap_base = heap->heap_base();
  if (address < heap_base || last - heap_base >= heap->heap_size()) return nullptr;
  if (!std::has_single_bit(heap->page_size())) return nullptr;
  const std::uint64_t offset = address - heap_base;
  if (offset + length > heap->heap_size()) return nullptr;
  // With 0x1000-byte pages the shift is 12: offset 0x1FFE and length 4 touch bytes up to 0x2001,
  // so pages 1 and 2 are tested.
  const unsigned shift = static_cast<unsigned>(std::countr_zero(heap->page_size()));
  const std::uint64_t first_page = offset >> shift;
  const std::uint64_t last_page = (offset + length - 1) >> shift;
  if (last_page >= heap->page_count()) return nullptr;
  const kuv::memory::PageEntry* table = heap->page_table();
  for (std::uint64_t page = first_page; page <= last_page; ++page) {
    // One missing mask bit in one page rejects the whole range.
    if ((LoadEntry(table[page]) & entry_mask) != entry_mask) return nullptr;
  }
  return heap;
}

// Expects address + length to be at most 2^32, as Bytes ensures; beyond that the last byte's
// address would wrap when cast to 32 bits.
const std::uint8_t* ValidateGuestReadRange(const GuestReader& reader, std::uint32_t address, std::uint64_t length) {
  // A range inside one heap is contiguous on the host: the page table alone
  // decides.
  if (length != 0 && GuestHeapReadsEnabled()) {
    if (const kuv::memory::BaseHeap* heap =
            PageTableRangeHeap(reader.memory(), address, length, kPageEntryReadableMask)) {
      NoteHeapReadValidation(heap->heap_base());
      return reader.memory().virtual_membase() + (std::uint64_t{address} + heap->host_address_offset());
    }
  }
  const std::uint8_t* host = reader.HostAddress(address);
  // An empty range yields a translated address with no access check at all.
  if (length == 0) return host;
  const std::uint8_t* last = reader.HostAddress(static_cast<std::uint32_t>(address + (length - 1)));
  // Heaps can have different host offsets. If the last byte does not lie exactly length - 1 bytes
  // after the first on the host, a single pointer cannot cover the range.
  if (reinterpret_cast<std::uintptr_t>(last) != reinterpret_cast<std::uintptr_t>(host) + (length - 1)) {
    throw std::runtime_error("native bridge range crosses noncontiguous guest heaps");
  }
  CheckHostRegions(reader.memory(), host, length);
  return host;
}

const std::uint8_t* GuestReader::Bytes(std::uint32_t address, std::uint64_t length) const {
  // Guest address 0 counts as null, even for an empty range. A range may end exactly at 2^32:
  // 0xFFFFFFFC with length 4 passes, with length 8 it throws.
  if (address == 0 || length > kGuestSpaceEnd - address) throw std::runtime_error("invalid guest shader address");
  return ValidateGuestReadRange(*this, address, length);
}

namespace {

// The whole block is validated as one range, so it must be contiguous on the host.
template <std::size_t N>
std::array<std::uint32_t, N> ReadWords(const GuestReader& reader, std::uint32_t address) {
  const std::uint8_t* bytes = reader.Bytes(address, N * 4);
  std::array<std::uint32_t, N> words;
  for (std::size_t i = 0; i < N; ++i) words[i] = kuv::LoadBE32(bytes + 4 * i);
  return words;
}

template <std::size_t N>
std::array<float, N> ReadFloats(const GuestReader& reader, std::uint32_t address) {
  const std::uint8_t* bytes = reader.Bytes(address, N * 4);
  std::array<float, N> values;
  for (std::size_t i = 0; i < N; ++i) values[i] = kuv::LoadBEFloat(bytes + 4 * i);
  return values;
}

}  // namespace

std::array<std::uint32_t, 4> ReadGuestWords4(const GuestReader& reader, std::uint32_t address) {
  return ReadWords<4>(reader, address);
}
std::array<std::uint32_t, 6> ReadGuestWords6(const GuestReader& reader, std::uint32_t address) {
  return ReadWords<6>(reader, address);
}
std::array<std::uint32_t, 10> ReadGuestWords10(const GuestReader& reader, std::uint32_t address) {
  return ReadWords<10>(reader, address);
}
std::uint64_t ReadGuestU32Pair(const GuestReader& reader, std::uint32_t address) {
  const auto words = ReadWords<2>(reader, address);
  // Low word first, the reverse of NativeGuestShaderWords, which puts the first word in the high
  // half.
  return std::uint64_t{words[0]} | (std::uint64_t{words[1]} << 32);
}
std::array<float, 3> ReadGuestVec3(const GuestReader& reader, std::uint32_t address) {
  return ReadFloats<3>(reader, address);
}
std::array<float, 16> ReadGuestMatrix(const GuestReader& reader, std::uint32_t address) {
  return ReadFloats<16>(reader, address);
}
std::uint32_t ReadGuestU32(const GuestReader& reader, std::uint32_t address) {
  return kuv::LoadBE32(reader.Bytes(address, 4));
}
float ReadGuestFloat(const GuestReader& reader, std::uint32_t address) {
  return kuv::LoadBEFloat(reader.Bytes(address, 4));
}

}  // namespace qel::native
