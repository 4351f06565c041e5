#pragma once

// The start-up test of the processor features the build is compiled for.
// Everything here runs before the C run-time is initialised: no allocation,
// no exceptions, no static constructors, only loops over constant data.

#include <cstddef>
#include <cstdint>

namespace qel {

struct ProcessorFeature {
  std::uint32_t bit;
  const char* name;
};

inline constexpr std::size_t kProcessorFeatureCount = 16;

// Table order is also the order of the names in the message.
inline constexpr ProcessorFeature ProcessorFeatureTable[kProcessorFeatureCount] = {
    {0x0001, "SSE3"},
    {0x0002, "SSSE3"},
    {0x0004, "SSE4.1"},
    {0x0008, "SSE4.2"},
    {0x0010, "POPCNT"},
    {0x0020, "CMPXCHG16B"},
    {0x0040, "LAHF/SAHF"},
    {0x0080, "AVX"},
    {0x0100, "AVX2"},
    {0x0200, "FMA"},
    {0x0400, "BMI1"},
    {0x0800, "BMI2"},
    {0x1000, "LZCNT"},
    {0x2000, "MOVBE"},
    {0x4000, "F16C"},
    {0x8000, "OS AVX support"},
};

inline constexpr std::size_t kProcessorFeatureListCapacity = 256;
inline constexpr std::size_t kProcessorMessageCapacity = 512;

struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// The processor as the check sees it; tests supply recorded values through
// `context`.
struct ProcessorQuery {
  CpuidRegisters (*CpuidQuery)(const void* context, std::uint32_t leaf,
                               std::uint32_t sub_leaf) = nullptr;
  // Extended control register 0 (XGETBV with ECX = 0).
  std::uint64_t (*ReadXcr0)(const void* context) = nullptr;
  const void* context = nullptr;
};

// The processor this code runs on (CPUID and XGETBV).
ProcessorQuery HostProcessorQuery();

// A set bit means the feature of that table row is missing; 0: all present.
std::uint16_t QueryMissingProcessorFeatures(const ProcessorQuery& query);

// Names of the rows set in `mask`, in table order, joined by ", ". Writes at
// most capacity - 1 characters and a terminating zero (nothing at all when
// capacity is 0); returns the number of characters written.
std::size_t FormatProcessorFeatureList(std::uint32_t mask, char* buffer,
                                       std::size_t capacity);

// Appends `text` while `length` stays at or below 511, then terminates.
void AppendBounded(const char* text, char (&buffer)[kProcessorMessageCapacity],
                   std::size_t& length);

// The name of the row whose bit is exactly `bit`, otherwise "?".
const char* ProcessorFeatureName(std::uint32_t bit);

// The whole message shown when features are missing; returns its length.
std::size_t BuildUnsupportedProcessorMessage(
    std::uint32_t mask, char (&message)[kProcessorMessageCapacity]);

}  // namespace qel
