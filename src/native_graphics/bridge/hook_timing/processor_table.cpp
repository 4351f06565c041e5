/*
 * Turns the system's CPU-set buffer into a table indexed by logical processor and answers
 * core-class queries from it. A first walk collects the entries; the highest efficiency class
 * among them then decides which processors count as performance cores. The system table is built
 * once and stays unchanged, so threads read it without a lock, while an installed override is
 * consulted first on every call.
 */
#include "native_graphics/bridge/hook_timing/processor_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "native_graphics/bridge/hook_timing/engine_region.h"

namespace qel::native {
namespace {

// SYSTEM_CPU_SET_INFORMATION: Size (u32), Type (u32, 0 = CPU set), then
// Id (u32), Group (u16), LogicalProcessorIndex, CoreIndex,
// LastLevelCacheIndex, NumaNodeIndex, EfficiencyClass (u8 each).
constexpr std::size_t kEntryHeader = 8;
constexpr std::uint32_t kCpuSetType = 0;
constexpr std::size_t kIdOffset = 8;
constexpr std::size_t kGroupOffset = 12;
constexpr std::size_t kLogicalIndexOffset = 14;
constexpr std::size_t kEfficiencyClassOffset = 18;
// 19 bytes: the efficiency class is the last field read, so a longer entry is accepted and its
// tail ignored.
constexpr std::size_t kCpuSetFieldsEnd = kEfficiencyClassOffset + 1;

struct CpuSet {
  std::uint32_t logical;
  std::uint8_t efficiency_class;
  std::uint32_t id;
};

std::atomic<const ProcessorTable*> g_table_override{nullptr};

// The buffer is the system's own, in host (little-endian) order.
template <typename T>
T LoadHost(const std::uint8_t* at) {
  // Copied bytewise because an entry need not be aligned for T.
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

}  // namespace

ProcessorTable BuildProcessorTable(std::span<const std::uint8_t> information) {
  std::vector<CpuSet> sets;
  std::size_t at = 0;
  // The size check below keeps `at` within the buffer, so this subtraction cannot wrap.
  while (information.size() - at >= kEntryHeader) {
    const std::uint8_t* entry = information.data() + at;
    const std::uint32_t size = LoadHost<std::uint32_t>(entry);
    // A zero size would keep the walk on the same entry for ever. Entries collected before the
    // break are kept.
    if (size == 0 || size > information.size() - at) break;
    if (LoadHost<std::uint32_t>(entry + 4) == kCpuSetType) {
      // An entry too short for its own fields is as damaged as an overlong one.
      if (size < kCpuSetFieldsEnd) break;
      const std::uint32_t group = LoadHost<std::uint16_t>(entry + kGroupOffset);
      sets.push_back(CpuSet{group * 64u + entry[kLogicalIndexOffset], entry[kEfficiencyClassOffset],
                            LoadHost<std::uint32_t>(entry + kIdOffset)});
    }
    // Entries of other types are stepped over by their own size.
    at += size;
  }

  ProcessorTable table;
  if (sets.empty()) return table;
  table.highest_class = sets.front().efficiency_class;
  table.lowest_class = sets.front().efficiency_class;
  for (const CpuSet& set : sets) {
    table.highest_class = std::max(table.highest_class, set.efficiency_class);
    table.lowest_class = std::min(table.lowest_class, set.efficiency_class);
    // Gaps between processor numbers are filled with entries whose present flag is 0, which
    // CoreClassOf reports as unknown.
    if (set.logical >= table.by_logical.size()) table.by_logical.resize(set.logical + 1);
    table.by_logical[set.logical] = ProcessorEntry{set.efficiency_class, 1};
  }
  // A second pass, since the highest class is known only after all sets were seen. With classes 0,
  // 1, 1 two sets count as performance and one as other; with a single class all count as
  // performance.
  for (const CpuSet& set : sets) {
    if (set.efficiency_class == table.highest_class) {
      table.performance_cpu_sets.push_back(set.id);
      table.performance_logical += 1;
    } else {
      table.other_logical += 1;
    }
  }
  return table;
}

const ProcessorTable& NativeProcessorTable() {
  if (const ProcessorTable* table = g_table_override.load(std::memory_order_acquire)) return *table;
  static const ProcessorTable system = BuildProcessorTable(SystemCpuSetInformation());
  return system;
}

void SetProcessorTableForTest(const ProcessorTable* table) { g_table_override.store(table, std::memory_order_release); }

std::uint32_t CoreClassOf(const ProcessorTable& table, std::uint32_t logical) {
  if (logical >= table.by_logical.size() || table.by_logical[logical].present == 0) return kCoreUnknown;
  return table.by_logical[logical].efficiency_class == table.highest_class ? kCorePerformance : kCoreLower;
}

std::uint32_t CurrentCoreClass() {
  return CoreClassOf(NativeProcessorTable(), CurrentRegionPlatform().current_processor());
}

}  // namespace qel::native
