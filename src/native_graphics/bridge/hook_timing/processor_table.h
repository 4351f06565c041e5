#pragma once

// The logical processors of the machine, classified by the efficiency class
// Windows reports for each in its CPU-set information. On a hybrid
// processor the highest class marks the performance cores.

#include <cstdint>
#include <span>
#include <vector>

namespace qel::native {

struct ProcessorEntry {
  std::uint8_t efficiency_class = 0;
  std::uint8_t present = 0;
};

struct ProcessorTable {
  // Indexed by group * 64 + number within the group.
  std::vector<ProcessorEntry> by_logical;
  std::vector<std::uint32_t> performance_cpu_sets;
  std::uint8_t highest_class = 0;
  std::uint8_t lowest_class = 0;
  std::uint32_t performance_logical = 0;
  std::uint32_t other_logical = 0;

  bool hybrid() const { return highest_class != lowest_class; }
};

// Core classes.
inline constexpr std::uint32_t kCorePerformance = 0;
inline constexpr std::uint32_t kCoreLower = 1;
inline constexpr std::uint32_t kCoreUnknown = 2;

// The table of a SYSTEM_CPU_SET_INFORMATION buffer. Only CPU-set entries
// count; a zero-sized entry, one that does not fit the buffer or one too
// short for its fields ends the walk.
ProcessorTable BuildProcessorTable(std::span<const std::uint8_t> information);

// The system's table, built once on first use (empty when the system has
// no CPU-set information). A test may put its own in place (null restores).
const ProcessorTable& NativeProcessorTable();
void SetProcessorTableForTest(const ProcessorTable* table);

// The class of a logical processor in the table.
std::uint32_t CoreClassOf(const ProcessorTable& table, std::uint32_t logical);
// The class of the processor the calling thread runs on now.
std::uint32_t CurrentCoreClass();

// The system's CPU-set information for this process; empty when it has
// none or the call is missing.
std::vector<std::uint8_t> SystemCpuSetInformation();

}  // namespace qel::native
