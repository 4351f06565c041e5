/*
 * Finds which required processor features are missing and words the message about them. CPUID and
 * XCR0 values come in through a ProcessorQuery, are translated into the 16-bit numbering of
 * ProcessorFeatureTable, and are inverted into a mask of what is missing. That mask then drives
 * the text functions, which write into fixed buffers supplied by the caller and cut what does not
 * fit.
 */
#include "processor_check.h"

#include <cpuid.h>

// The build targets Haswell, but this file must run on any x86-64 processor
// to be able to say what is missing: nothing here may use newer instructions.
#pragma GCC target("arch=x86-64")

namespace qel {
namespace {

// Pairs a mask from ProcessorFeatureTable with a bit position in a CPUID register: {0x0002, 9}
// says that bit 9 stands for SSSE3. The first is a mask, the second an index.
struct RegisterBit {
  std::uint32_t feature;
  std::uint32_t register_bit;
};

constexpr RegisterBit kLeaf1Ecx[] = {
    {0x0001, 0},  {0x0002, 9},  {0x0004, 19}, {0x0008, 20}, {0x0010, 23},
    {0x0020, 13}, {0x0080, 28}, {0x0200, 12}, {0x2000, 22}, {0x4000, 29},
};
constexpr RegisterBit kLeaf7Ebx[] = {{0x0100, 5}, {0x0400, 3}, {0x0800, 8}};
constexpr RegisterBit kExtendedLeafEcx[] = {{0x0040, 0}, {0x1000, 5}};

constexpr std::uint32_t kOsAvxSupport = 0x8000;
constexpr std::uint32_t kXsaveBit = 26;
constexpr std::uint32_t kOsxsaveBit = 27;
// SSE and AVX register state enabled by the operating system.
constexpr std::uint64_t kXcr0SseAndAvxState = 0x6;

constexpr std::uint32_t kHighestExtendedLeafQuery = 0x80000000;
constexpr std::uint32_t kExtendedFeatureLeaf = 0x80000001;

constexpr char kMessageIntro[] =
    "This build requires a CPU with AVX2/FMA (Intel Haswell / AMD Zen or newer).\n\n"
    "This CPU or operating system lacks: ";

// With kLeaf1Ecx a value of 0x201 has bits 0 and 9 set and gives 0x0001 | 0x0002 = 0x0003.
template <std::size_t N>
std::uint32_t PresentFeatures(const RegisterBit (&bits)[N], std::uint32_t value) {
  std::uint32_t present = 0;
  for (const RegisterBit& row : bits) {
    if ((value >> row.register_bit) & 1) present |= row.feature;
  }
  return present;
}

bool HasBit(std::uint32_t value, std::uint32_t bit) { return ((value >> bit) & 1) != 0; }

CpuidRegisters HostCpuid(const void*, std::uint32_t leaf, std::uint32_t sub_leaf) {
  CpuidRegisters out;
  __cpuid_count(leaf, sub_leaf, out.eax, out.ebx, out.ecx, out.edx);
  return out;
}

std::uint64_t HostXcr0(const void*) {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // XGETBV returns the 64-bit register in two halves, the upper one in EDX.
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

ProcessorQuery HostProcessorQuery() { return ProcessorQuery{&HostCpuid, &HostXcr0, nullptr}; }

std::uint16_t QueryMissingProcessorFeatures(const ProcessorQuery& query) {
  std::uint32_t present = 0;

  // Leaf 0 gives the highest basic leaf. A leaf above it may answer with unrelated data, so its
  // features count as missing instead of being read.
  const std::uint32_t highest_basic = query.CpuidQuery(query.context, 0, 0).eax;
  if (highest_basic >= 1) {
    const std::uint32_t ecx = query.CpuidQuery(query.context, 1, 0).ecx;
    present |= PresentFeatures(kLeaf1Ecx, ecx);
    // XGETBV faults unless the operating system has enabled it (OSXSAVE).
    if (HasBit(ecx, kXsaveBit) && HasBit(ecx, kOsxsaveBit)) {
      const std::uint64_t xcr0 = query.ReadXcr0(query.context);
      // Both state bits are needed: 0x7 passes, while 0x3 has SSE state without AVX and does not.
      if ((xcr0 & kXcr0SseAndAvxState) == kXcr0SseAndAvxState) present |= kOsAvxSupport;
    }
    if (highest_basic >= 7) {
      present |= PresentFeatures(kLeaf7Ebx, query.CpuidQuery(query.context, 7, 0).ebx);
    }
  }

  const std::uint32_t highest_extended =
      query.CpuidQuery(query.context, kHighestExtendedLeafQuery, 0).eax;
  if (highest_extended >= kExtendedFeatureLeaf) {
    present |= PresentFeatures(kExtendedLeafEcx,
                               query.CpuidQuery(query.context, kExtendedFeatureLeaf, 0).ecx);
  }

  // Flips all sixteen bits, one for each table row: with just AVX2 absent, 0xFEFF becomes 0x0100.
  // A new row would need a wider type here.
  return static_cast<std::uint16_t>(present ^ 0xFFFF);
}

std::size_t FormatProcessorFeatureList(std::uint32_t mask, char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
  std::size_t length = 0;
  bool first = true;
  auto put = [&](const char* text) {
    // One place is held back for the terminator, so a name that does not fit is cut short.
    for (; *text != '\0' && length + 1 < capacity; ++text) buffer[length++] = *text;
  };
  // The table's rows are in bit order.
  for (std::uint32_t bit = 1; bit <= 0x8000; bit <<= 1) {
    // A mask of 0x0900 gives "AVX2, BMI2"; bits above 0x8000 are not looked at.
    if ((mask & bit) == 0) continue;
    if (!first) put(", ");
    put(ProcessorFeatureName(bit));
    first = false;
  }
  buffer[length] = '\0';
  return length;
}

void AppendBounded(const char* text, char (&buffer)[kProcessorMessageCapacity],
                   std::size_t& length) {
  // Keeps the terminator below inside the buffer. At length 511 the loop copies nothing and the
  // zero is written again.
  if (length >= kProcessorMessageCapacity) return;
  for (; *text != '\0' && length + 1 <= kProcessorMessageCapacity - 1; ++text) {
    buffer[length++] = *text;
  }
  buffer[length] = '\0';
}

const char* ProcessorFeatureName(std::uint32_t bit) {
  for (const ProcessorFeature& row : ProcessorFeatureTable) {
    if (row.bit == bit) return row.name;
  }
  return "?";
}

std::size_t BuildUnsupportedProcessorMessage(std::uint32_t mask,
                                             char (&message)[kProcessorMessageCapacity]) {
  char list[kProcessorFeatureListCapacity];
  // All sixteen names with their separators take 122 characters, so the list fits uncut.
  FormatProcessorFeatureList(mask, list, sizeof list);
  std::size_t length = 0;
  message[0] = '\0';
  AppendBounded(kMessageIntro, message, length);
  AppendBounded(list, message, length);
  AppendBounded(".", message, length);
  return length;
}

}  // namespace qel
