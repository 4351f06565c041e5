/*
 * Answers a host address query from the guest heaps: the address becomes an offset from the memory
 * base, then a guest address, whose heap supplies the region. The result is translated back to
 * host addresses and Windows protection values.
 */
#include "native_graphics/bridge/host_region_query.h"

#include "kuv/memory/memory.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;

// The guest address whose host-code translation is `host_offset`, if any.
const kuv::memory::BaseHeap* HeapOfHostOffset(const kuv::memory::Memory& memory, std::uint64_t host_offset,
                                              std::uint32_t& guest) {
  // Host offset 0x5000 is first tried as guest 0x5000, which counts only if its heap reports
  // offset 0; otherwise guest 0x4000 is tried and must lie in a heap with offset 0x1000.
  for (const std::uint64_t heap_offset : {std::uint64_t{0}, std::uint64_t{0x1000}}) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (host_offset < heap_offset || host_offset - heap_offset >= kGuestSpaceEnd) continue;
    const auto candidate = static_cast<std::uint32_t>(host_offset - heap_offset);
    const kuv::memory::BaseHeap* heap = memory.LookupHeap(candidate);
    if (heap != nullptr && heap->host_address_offset() == heap_offset) {
      guest = candidate;
      return heap;
    }
  }
  return nullptr;
}

}  // namespace

bool QueryHostRegion(const kuv::memory::Memory& memory, const std::uint8_t* host, HostRegion& region) {
  const std::uintptr_t membase = reinterpret_cast<std::uintptr_t>(memory.virtual_membase());
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(host);
  if (address < membase) return false;
  std::uint32_t guest = 0;
  const kuv::memory::BaseHeap* heap = HeapOfHostOffset(memory, address - membase, guest);
  kuv::memory::HeapAllocationInfo info;
  if (heap == nullptr || !heap->QueryRegionInfo(guest, info)) return false;
  region = HostRegion{};
  region.committed = info.state == kuv::memory::kMemoryAllocationCommit;
  // Write is tested first, so a writable page reports read-write whatever its read bit says.
  if (info.protect & kuv::memory::kMemoryProtectWrite) {
    region.protect = kHostPageReadWrite;
  } else if (info.protect & kuv::memory::kMemoryProtectRead) {
    region.protect = kHostPageReadOnly;
  } else {
    // An uncommitted region without access reports 0, as VirtualQuery does.
    region.protect = region.committed ? kHostPageNoAccess : 0;
  }
  region.base = membase + info.base_address + heap->host_address_offset();
  region.size = info.region_size;
  return true;
}

}  // namespace qel::native
