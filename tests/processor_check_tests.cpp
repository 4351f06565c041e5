/*
 * Checks the start-up test for required processor features against recorded CPUID and XCR0
 * answers, so the results do not depend on the machine, apart from one test that asks the real
 * processor. A RecordedProcessor is passed as the context of two callbacks, and the query returns
 * a 16-bit mask with one bit per missing feature. The remaining tests turn such masks into names,
 * a list and the final message, and check that the text never leaves its buffer.
 */
#include "processor_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Recorded answers of one processor. Leaves it does not offer answer with all
// bits set, so a check that reads them anyway finds features it must not.
struct RecordedProcessor {
  // The defaults describe a processor with nothing missing, so a case states only what it takes
  // away.
  std::uint32_t highest_basic = 0xD;
  std::uint32_t leaf1_ecx = 0x7FFAFBFF;  // a Haswell desktop part
  std::uint32_t leaf7_ebx = 0x000027AB;
  std::uint32_t highest_extended = 0x80000008;
  std::uint32_t extended_ecx = 0x00000021;
  // Bits 0 to 2: x87, SSE and AVX state enabled by the operating system. The cases 0x3 and 0x5
  // clear the AVX and the SSE bit in turn.
  std::uint64_t xcr0 = 0x7;
  // Mutable because the callbacks get the processor as a const context but still have to count.
  mutable int xcr0_reads = 0;
};

qel::CpuidRegisters RecordedCpuid(const void* context, std::uint32_t leaf, std::uint32_t sub_leaf) {
  const auto& cpu = *static_cast<const RecordedProcessor*>(context);
  constexpr std::uint32_t kAll = 0xFFFFFFFF;
  // Basic and extended leaves have separate upper limits. With highest_extended at 0x80000000,
  // leaf 0x80000001 is refused even though the basic leaves still answer.
  const bool offered = leaf < 0x80000000 ? leaf <= cpu.highest_basic : leaf <= cpu.highest_extended;
  if (!offered) return {kAll, kAll, kAll, kAll};
  switch (leaf) {
    case 0: return {cpu.highest_basic, 0x756E6547, 0x6C65746E, 0x49656E69};
    case 1: return {0x000306C3, 0, cpu.leaf1_ecx, 0xBFEBFBFF};
    case 7:
      // The feature bits are in sub-leaf 0 only. A check that asks for another one sees zeros and
      // would report AVX2, BMI1 and BMI2 as missing.
      if (sub_leaf != 0) return {};
      return {0, cpu.leaf7_ebx, 0, 0};
    case 0x80000000: return {cpu.highest_extended, 0, 0, 0};
    case 0x80000001: return {0, 0, cpu.extended_ecx, 0x2C100800};
    default: return {};
  }
}

std::uint64_t RecordedXcr0(const void* context) {
  const auto& cpu = *static_cast<const RecordedProcessor*>(context);
  ++cpu.xcr0_reads;
  return cpu.xcr0;
}

std::uint16_t MissingOn(const RecordedProcessor& cpu) {
  // The query keeps a pointer to cpu, not a copy, so the read count ends up in the caller's
  // object.
  const qel::ProcessorQuery query{&RecordedCpuid, &RecordedXcr0, &cpu};
  return qel::QueryMissingProcessorFeatures(query);
}

RecordedProcessor WithoutLeaf1EcxBit(int bit) {
  RecordedProcessor cpu;
  // Clearing bit 12 turns 0x7FFAFBFF into 0x7FFAEBFF: FMA is gone and the rest stays.
  cpu.leaf1_ecx &= ~(1u << bit);
  return cpu;
}

RecordedProcessor WithoutLeaf7EbxBit(int bit) {
  RecordedProcessor cpu;
  cpu.leaf7_ebx &= ~(1u << bit);
  return cpu;
}

RecordedProcessor WithoutExtendedEcxBit(int bit) {
  RecordedProcessor cpu;
  // The recorded value 0x21 holds bit 0 for LAHF/SAHF and bit 5 for LZCNT, so clearing one leaves
  // the other.
  cpu.extended_ecx &= ~(1u << bit);
  return cpu;
}

const std::string kIntro =
    "This build requires a CPU with AVX2/FMA (Intel Haswell / AMD Zen or newer).\n\n"
    "This CPU or operating system lacks: ";
// The order is that of the mask bits, from 0x0001 for SSE3 up to 0x8000 for the operating system's
// AVX support.
const std::string kAllSixteen =
    "SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, CMPXCHG16B, LAHF/SAHF, AVX, AVX2, FMA, "
    "BMI1, BMI2, LZCNT, MOVBE, F16C, OS AVX support";

TEST(ProcessorCheck, MissingFeaturesOfRecordedProcessors) {
  struct Case {
    const char* what;
    RecordedProcessor cpu;
    std::uint16_t missing;
  };
  // Without basic leaves only LAHF/SAHF and LZCNT can still be found, as they come from the
  // extended leaf: 0xFFFF - 0x1040 = 0xEFBF. Stopping at leaf 6 loses the three features of leaf
  // 7: 0x0100 + 0x0400 + 0x0800 = 0x0D00. XCR0 and XSAVE problems set 0x8000 and not the AVX bit,
  // because the processor itself has AVX. Clearing AVX likewise does not report AVX2 or FMA.
  const Case cases[] = {
      {"modern processor", {}, 0},
      {"highest basic leaf 0", {.highest_basic = 0}, 0xEFBF},
      {"leaf 1 but no leaf 7", {.highest_basic = 6}, 0x0D00},
      {"no extended leaf 0x80000001", {.highest_extended = 0x80000000}, 0x1040},
      {"XCR0 without AVX state", {.xcr0 = 0x3}, 0x8000},
      {"XCR0 without SSE state", {.xcr0 = 0x5}, 0x8000},
      {"OSXSAVE clear", WithoutLeaf1EcxBit(27), 0x8000},
      {"XSAVE clear", WithoutLeaf1EcxBit(26), 0x8000},
      {"FMA and AVX2 missing", {.leaf1_ecx = 0x7FFAEBFF, .leaf7_ebx = 0x0000278B}, 0x0300},
      {"SSE3", WithoutLeaf1EcxBit(0), 0x0001},
      {"SSSE3", WithoutLeaf1EcxBit(9), 0x0002},
      {"SSE4.1", WithoutLeaf1EcxBit(19), 0x0004},
      {"SSE4.2", WithoutLeaf1EcxBit(20), 0x0008},
      {"POPCNT", WithoutLeaf1EcxBit(23), 0x0010},
      {"CMPXCHG16B", WithoutLeaf1EcxBit(13), 0x0020},
      {"LAHF/SAHF", WithoutExtendedEcxBit(0), 0x0040},
      {"AVX", WithoutLeaf1EcxBit(28), 0x0080},
      {"AVX2", WithoutLeaf7EbxBit(5), 0x0100},
      {"FMA", WithoutLeaf1EcxBit(12), 0x0200},
      {"BMI1", WithoutLeaf7EbxBit(3), 0x0400},
      {"BMI2", WithoutLeaf7EbxBit(8), 0x0800},
      {"LZCNT", WithoutExtendedEcxBit(5), 0x1000},
      {"MOVBE", WithoutLeaf1EcxBit(22), 0x2000},
      {"F16C", WithoutLeaf1EcxBit(29), 0x4000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MissingOn(c.cpu), c.missing) << c.what;
  }
}

// XGETBV faults when the operating system has not enabled it.
TEST(ProcessorCheck, ReadsXcr0OnlyWhenXsaveAndOsxsaveAreSet) {
  struct Case {
    RecordedProcessor cpu;
    int reads;
  };
  // In the last case leaf 1 is not offered and answers with all bits set, XSAVE and OSXSAVE
  // included. Zero reads there shows that the highest leaf is checked before those bits are
  // believed.
  const Case cases[] = {
      {{}, 1},
      {WithoutLeaf1EcxBit(27), 0},
      {WithoutLeaf1EcxBit(26), 0},
      {{.highest_basic = 0}, 0},
  };
  for (const Case& c : cases) {
    MissingOn(c.cpu);
    EXPECT_EQ(c.cpu.xcr0_reads, c.reads)
        << std::hex << c.cpu.leaf1_ecx << " " << c.cpu.highest_basic;
  }
}

TEST(ProcessorCheck, ThisMachineHasEveryFeature) {
  // Runs against the real processor and operating system, so it fails on a machine that lacks a
  // required feature.
  EXPECT_EQ(qel::QueryMissingProcessorFeatures(qel::HostProcessorQuery()), 0);
}

TEST(ProcessorCheck, ListAndMessageNameMissingFeaturesInTableOrder) {
  struct Case {
    std::uint32_t mask;
    std::string list;
  };
  // Bit 0x10000 is outside the sixteen features and is ignored. The list is then empty and the
  // message ends in "lacks: .".
  const Case cases[] = {
      {0x0300, "AVX2, FMA"},
      {0x8001, "SSE3, OS AVX support"},
      {0x1040, "LAHF/SAHF, LZCNT"},
      {0xFFFF, kAllSixteen},
      {0x10000, ""},
  };
  for (const Case& c : cases) {
    char list[qel::kProcessorFeatureListCapacity];
    // The returned length does not count the terminating null.
    EXPECT_EQ(qel::FormatProcessorFeatureList(c.mask, list, sizeof list), c.list.size()) << c.mask;
    EXPECT_EQ(std::string(list), c.list) << c.mask;

    char message[qel::kProcessorMessageCapacity];
    const std::string expected = kIntro + c.list + ".";
    EXPECT_EQ(qel::BuildUnsupportedProcessorMessage(c.mask, message), expected.size()) << c.mask;
    EXPECT_EQ(std::string(message), expected) << c.mask;
  }
}

TEST(ProcessorCheck, AllSixteenMissingFitWithoutBeingCut) {
  char list[qel::kProcessorFeatureListCapacity];
  EXPECT_EQ(qel::FormatProcessorFeatureList(0xFFFF, list, sizeof list), 122u);
  char message[qel::kProcessorMessageCapacity];
  // 113 characters of introduction, 122 of list and the final full stop.
  EXPECT_EQ(qel::BuildUnsupportedProcessorMessage(0xFFFF, message), 236u);
  EXPECT_EQ(std::strlen(message), 236u);
  EXPECT_EQ(std::string(message).substr(236 - 15), "OS AVX support.");
}

TEST(ProcessorCheck, ListStaysInsideItsCapacity) {
  const std::string full = "AVX2, FMA";
  // The full text has 9 characters, so 10 is the first capacity that holds it with its null. The
  // smaller ones cut inside a name, after the comma and after the space; capacity 1 leaves room
  // for the null alone.
  for (std::size_t capacity : {1u, 2u, 4u, 5u, 6u, 7u, 9u, 10u, 11u}) {
    char buffer[32];
    std::memset(buffer, 0x5A, sizeof buffer);
    const std::size_t written = qel::FormatProcessorFeatureList(0x0300, buffer, capacity);
    const std::size_t expected = std::min(full.size(), capacity - 1);
    EXPECT_EQ(written, expected) << capacity;
    EXPECT_EQ(std::string(buffer, written), full.substr(0, expected)) << capacity;
    EXPECT_EQ(buffer[written], '\0') << capacity;
    // Bytes from the capacity onwards must keep the fill value, or the function wrote beyond what
    // it was given.
    for (std::size_t i = capacity; i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], 0x5A) << "capacity " << capacity << " byte " << i;
    }
  }

  char untouched = 0x5A;
  // Capacity 0 has no room even for the null, so nothing may be written. It is tested apart from
  // the loop, where capacity - 1 would wrap around.
  EXPECT_EQ(qel::FormatProcessorFeatureList(0x0300, &untouched, 0), 0u);
  EXPECT_EQ(untouched, 0x5A);
}

TEST(ProcessorCheck, AppendBoundedNeverPassesCharacter511) {
  struct Guarded {
    char buffer[qel::kProcessorMessageCapacity];
    // Lies directly behind the buffer, so writing past its end changes these bytes.
    char canary[16];
  };
  struct Case {
    std::size_t start;
    std::size_t text_length;
    std::size_t end;
  };
  // From 500 there is room for 11 more characters: a text of 11 fits exactly and one of 16 loses
  // its last five. At 511 the buffer is full and nothing is added.
  const Case cases[] = {
      {0, 0, 0}, {0, 10, 10}, {0, 511, 511}, {0, 600, 511}, {500, 11, 511},
      {500, 16, 511}, {511, 1, 511}, {510, 1, 511},
  };
  for (const Case& c : cases) {
    Guarded g;
    std::memset(&g, 0x5A, sizeof g);
    const std::string text(c.text_length, 'x');
    std::size_t length = c.start;
    // The length is both input and output: text is written from there and the value moves to the
    // new end.
    qel::AppendBounded(text.c_str(), g.buffer, length);
    EXPECT_EQ(length, c.end) << c.start << "+" << c.text_length;
    EXPECT_EQ(g.buffer[length], '\0') << c.start << "+" << c.text_length;
    // Compared from the start position only, since the bytes before it still hold the fill value.
    EXPECT_EQ(std::string(g.buffer + c.start, length - c.start), std::string(c.end - c.start, 'x'));
    for (char byte : g.canary) ASSERT_EQ(byte, 0x5A) << c.start << "+" << c.text_length;
  }
}

TEST(ProcessorCheck, FeatureNameOfExactlyOneBit) {
  struct Case {
    std::uint32_t bit;
    const char* name;
  };
  // Two bits at once, no bit, and a bit outside the table have no single name. They give "?" and
  // not a null pointer, so the result can be printed as it is.
  const Case cases[] = {
      {0x0001, "SSE3"}, {0x0200, "FMA"}, {0x8000, "OS AVX support"},
      {0x0300, "?"},    {0x0000, "?"},   {0x10000, "?"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(qel::ProcessorFeatureName(c.bit), c.name) << c.bit;
  }
}

}  // namespace
