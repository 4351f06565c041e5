#include "kuv/kernel/crt.h"

#include <map>
#include <mutex>

#include <spdlog/logger.h>

#include "kuv/logging.h"
#include "kuv/memory/memory.h"

namespace kuv::kernel::crt {
namespace {

// The heap takes 64 KiB pages from the middle of the 0x40000000 range, clear
// of the thread stacks at its top.
constexpr std::uint32_t kHeapRangeLow = 0x40000000;
constexpr std::uint32_t kHeapRangeHigh = 0x6FFFFFFF;

std::mutex g_mutex;
// By memory object. A memory destroyed and another made at the same address
// leave a stale entry, so entries count only while their range is still
// one reservation of that memory.
std::map<const memory::Memory*, HeapRange> g_heaps;

bool StillReserved(const memory::Memory& memory, const HeapRange& range) {
  const memory::BaseHeap* heap = memory.LookupHeap(range.base);
  memory::HeapAllocationInfo info;
  return heap && heap->QueryRegionInfo(range.base, info) && info.allocation_base == range.base &&
         info.allocation_size == range.size;
}

}  // namespace

bool InitHeap(std::uint32_t size_mb, memory::Memory* memory) {
  const auto logger = GetLogger("core");
  if (!memory || size_mb == 0 || size_mb > (kHeapRangeHigh - kHeapRangeLow + 1) >> 20) {
    logger->error("kuvcrt heap: a size of {} MiB cannot be given", size_mb);
    return false;
  }
  std::lock_guard lock(g_mutex);
  if (const auto found = g_heaps.find(memory); found != g_heaps.end() && StillReserved(*memory, found->second)) {
    logger->error("kuvcrt heap: already set up at {:08X}", found->second.base);
    return false;
  }
  memory::BaseHeap* heap = memory->LookupHeap(kHeapRangeLow);
  const std::uint32_t size = size_mb << 20;
  const auto base = heap ? heap->AllocRange(kHeapRangeLow, kHeapRangeHigh, size, 0,
                                            memory::kMemoryAllocationReserve | memory::kMemoryAllocationCommit,
                                            memory::kMemoryProtectRead | memory::kMemoryProtectWrite, false)
                         : std::nullopt;
  if (!base) {
    logger->error("kuvcrt heap: no room for {} MiB of guest memory", size_mb);
    return false;
  }
  g_heaps[memory] = {*base, size};
  logger->debug("kuvcrt heap: {} MiB at {:08X}", size_mb, *base);
  return true;
}

std::optional<HeapRange> GetHeapRange(const memory::Memory* memory) {
  std::lock_guard lock(g_mutex);
  const auto found = g_heaps.find(memory);
  if (found == g_heaps.end() || !StillReserved(*memory, found->second)) return std::nullopt;
  return found->second;
}

}  // namespace kuv::kernel::crt
