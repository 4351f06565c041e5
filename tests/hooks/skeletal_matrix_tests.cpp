/*
 * Compares the native matrix multiply and the native hierarchy walk with the translated guest
 * routines, starting both from the same memory. Much of it concerns addresses off a 16-byte
 * boundary, where guest vector loads and stores touch fewer or other bytes than a plain copy
 * would. The multiply tests compare raw bytes, including the stack around r1, while the hierarchy
 * tests accept any two NaNs as equal. Tests that call the native functions directly first enter
 * guest vector mode; the others go through Call and the installed override. The last tests cover
 * limits, counters and nested audits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "hooks/skeletal_test_fixture.h"
#include "native_graphics/hooks/animation/skeletal_audit.h"
#include "native_graphics/hooks/animation/skeletal_guest_memory.h"
#include "native_graphics/hooks/animation/skeletal_multiply.h"
#include "native_graphics/hooks/animation/skeletal_propagation.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kArea = kData;
constexpr std::uint32_t kAreaSize = 0x400;

class SkeletalMatrixTest : public SkeletalGuestTest {
 protected:
  // Fills the area with multiples of 0.25 from -2.0 to 3.5. Their products and sums are exact in
  // float, so a difference between the two routines comes from which bytes were read or written
  // and not from rounding.
  void Pattern(std::uint32_t seed) {
    for (std::uint32_t i = 0; i < kAreaSize; i += 4) {
      SetF(kArea + i, static_cast<float>((i * 7 + seed) % 23) * 0.25f - 2.0f);
    }
  }
  // Everything the multiply can touch: the area and the stack around r1.
  std::vector<std::uint8_t> Touched(const PPCContext& ctx) {
    std::vector<std::uint8_t> bytes = Bytes(kArea, kAreaSize);
    // Covers 64 bytes below r1 and 32 from r1 upward, so scratch values the translated routine
    // leaves on the stack are compared too.
    const std::vector<std::uint8_t> stack = Bytes(ctx.r1.u32 - 64, 96);
    bytes.insert(bytes.end(), stack.begin(), stack.end());
    return bytes;
  }
  // Translated and native multiply from the same bytes: both results.
  std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> Both(std::uint32_t out, std::uint32_t a,
                                                                       std::uint32_t b) {
    PPCContext ctx = Context();
    ctx.r3.u64 = out;
    ctx.r4.u64 = a;
    ctx.r5.u64 = b;
    const std::vector<std::uint8_t> area = Bytes(kArea, kAreaSize);
    const std::vector<std::uint8_t> stack = Bytes(ctx.r1.u32 - 64, 96);
    PPCContext guest = ctx;
    CallTranslated(0x821C8198, guest);
    // Uses the untouched ctx, so both snapshots look at the same stack address whatever the calls
    // did to their own copies of r1.
    const std::vector<std::uint8_t> translated = Touched(ctx);
    SetBytes(kArea, area);
    SetBytes(ctx.r1.u32 - 64, stack);
    PPCContext native = ctx;
    Call(0x821C8198, native);
    // Both flush bits must be on after the call, since code that follows the multiply runs in the
    // mode it leaves behind.
    EXPECT_EQ(native.fpscr & 0x8040u, 0x8040u);
    return {translated, Touched(ctx)};
  }
};

TEST_F(SkeletalMatrixTest, TheMultiplyLeavesTheTranslatedBytesWhateverTheAlignment) {
  struct Case {
    const char* name;
    std::uint32_t out, a, b;
  };
  // The last two cases write over an operand. They match only if the native code reads and stores
  // in an order with the same effect as the translated one.
  for (const Case& c : {Case{"aligned", kArea + 0x200, kArea, kArea + 0x100},
                        Case{"output at 4", kArea + 0x204, kArea, kArea + 0x100},
                        Case{"output at 12", kArea + 0x20C, kArea, kArea + 0x100},
                        Case{"operand a at 8", kArea + 0x200, kArea + 0x8, kArea + 0x100},
                        Case{"operand b at 8", kArea + 0x200, kArea, kArea + 0x108},
                        Case{"output over b", kArea + 0x100, kArea, kArea + 0x100},
                        Case{"output over a at 4", kArea + 0x4, kArea, kArea + 0x100}}) {
    Pattern(static_cast<std::uint32_t>(c.out));
    const auto [translated, native] = Both(c.out, c.a, c.b);
    EXPECT_EQ(native, translated) << c.name;
  }
}

TEST_F(SkeletalMatrixTest, AnOutputFourBytesPastABoundaryGetsTwelveBytesARow) {
  Pattern(1);
  const std::uint32_t out = kArea + 0x204;
  std::vector<std::uint32_t> old;
  // Saves the last word of each 16-byte output row. For the row at 0x204 that word is at 0x210,
  // already in the next aligned block.
  for (std::uint32_t i = 0; i < 4; ++i) old.push_back(Word(out + 16 * i + 12));
  PPCContext ctx = Context();
  EnterGuestVectorMode(ctx);
  MultiplyGuestMatrices(base(), out, kArea, kArea + 0x100, 0);
  // A row store stops at the end of its aligned block, 16 - 4 = 12 bytes in, so the fourth word
  // keeps its old value. A plain 16-byte store would overwrite it.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Word(out + 16 * i + 12), old[i]) << "row " << i;
}

TEST_F(SkeletalMatrixTest, AnOperandEightBytesPastABoundaryIsReadFromTheAlignedBlocks) {
  Pattern(2);
  PPCContext ctx = Context();
  EnterGuestVectorMode(ctx);
  SetMatrix(kArea + 0x300, demo::kIdentityMatrix);
  // a at +8: its rows are the blocks 8 bytes lower, identity x those blocks.
  MultiplyGuestMatrices(base(), kArea + 0x200, kArea + 0x8, kArea + 0x300, 0);
  // Vector loads drop the low four address bits: the rows at 0x8 and 0x18 are read from 0x0 and
  // 0x10. Multiplying by the identity then shows which blocks were used.
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Word(kArea + 0x200 + 4 * i), Word(kArea + 4 * i)) << i;
}

// The last argument of 0 stands for no stack pointer. The 64 output bytes may change, and
// everything else in the area and on the stack has to stay as it was.
TEST_F(SkeletalMatrixTest, WithoutAStackPointerOnlyTheOutputRowsChange) {
  Pattern(3);
  PPCContext ctx = Context();
  EnterGuestVectorMode(ctx);
  const std::vector<std::uint8_t> stack = Bytes(ctx.r1.u32 - 64, 96);
  const std::vector<std::uint8_t> before = Bytes(kArea, kAreaSize);
  MultiplyGuestMatrices(base(), kArea + 0x200, kArea, kArea + 0x100, 0);
  const std::vector<std::uint8_t> after = Bytes(kArea, kAreaSize);
  for (std::uint32_t i = 0; i < kAreaSize; ++i) {
    if (i >= 0x200 && i < 0x240) continue;
    ASSERT_EQ(after[i], before[i]) << i;
  }
  EXPECT_EQ(Bytes(ctx.r1.u32 - 64, 96), stack);
}

TEST_F(SkeletalMatrixTest, NaNPayloadsAndDenormalsComeOutAsTheTranslatedRoutineGivesThem) {
  Pattern(4);
  // These two NaNs meet in one product, a[0][1] x b[1][0], part of the first output word. Which
  // payload survives depends on operand order, and the comparison is on bytes, so the native
  // multiply must keep the translated order.
  SetWord(kArea + 0x4, 0x7FA00123);        // signalling NaN in a[0][1]
  SetWord(kArea + 0x110, 0xFFC00456);      // quiet NaN in b[1][0]
  SetWord(kArea + 0x20, 0x00000001);       // denormal in a[2][0]
  SetWord(kArea + 0x30, 0x00400000);       // denormal in a[3][0]
  const auto [translated, native] = Both(kArea + 0x200, kArea, kArea + 0x100);
  EXPECT_EQ(native, translated);
  // Denormal results flush: 2^-100 x 2^-100.
  Pattern(5);
  for (std::uint32_t i = 0; i < 16; ++i) {
    // Scales the diagonals only. Each diagonal product is 2^-100 x 2^-40 = 2^-140, below the
    // smallest normal float of 2^-126; flushed it is 0, while a kept denormal would read
    // 0x00000200.
    SetF(kArea + 4 * i, i % 5 == 0 ? std::ldexp(1.0f, -100) : 0.0f);
    SetF(kArea + 0x100 + 4 * i, i % 5 == 0 ? std::ldexp(1.0f, -40) : 0.0f);
  }
  const auto [t2, n2] = Both(kArea + 0x200, kArea, kArea + 0x100);
  EXPECT_EQ(n2, t2);
  EXPECT_EQ(Word(kArea + 0x200), 0u);
}

// --- Hierarchies.

constexpr std::uint32_t kNodes = kData + 0x1000;

// Builds small hierarchies in guest memory. Siblings occupy consecutive records, so a parent
// stores just the first child's address and a count.
class SkeletalPropagationTest : public SkeletalGuestTest {
 protected:
  // node i's children: `children[i]` consecutive records from first[i].
  void Node(std::uint32_t node, std::uint32_t first, std::uint32_t count, float turn) {
    for (std::uint32_t a = node; a < node + kNodeRecordSize; a += 4) SetWord(a, 0);
    SetWord(node + kNodeFirstChild, first);
    SetWord(node + kNodeChildCount, count);
    const float c = std::cos(turn), s = std::sin(turn);
    SetMatrix(node + kNodeLocal, {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0.5f, turn, 0.25f, 1});
  }
  std::uint32_t Parent() {
    SetMatrix(kData + 0x800, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -2, 1, 1});
    return kData + 0x800;
  }
  // A root with three children, the first with two: six nodes from `at`.
  void Tree(std::uint32_t at) {
    Node(at, at + kNodeRecordSize, 3, 0.1f);
    Node(at + kNodeRecordSize, at + 4 * kNodeRecordSize, 2, 0.2f);
    Node(at + 2 * kNodeRecordSize, 0, 0, 0.3f);
    Node(at + 3 * kNodeRecordSize, 0, 0, 0.4f);
    Node(at + 4 * kNodeRecordSize, 0, 0, 0.5f);
    Node(at + 5 * kNodeRecordSize, 0, 0, 0.6f);
  }
  // Translated and native walks from the same bytes.
  void ExpectSameWorlds(std::uint32_t root, std::uint32_t nodes) {
    const std::uint32_t parent = Parent();
    PPCContext ctx = Context();
    ctx.r3.u64 = root;
    ctx.r4.u64 = parent;
    const std::vector<std::uint8_t> before = Bytes(kNodes - 0x100, 0x1000);
    PPCContext guest = ctx;
    CallTranslated(0x821D1688, guest);
    const std::vector<std::uint8_t> translated = Bytes(kNodes - 0x100, 0x1000);
    SetBytes(kNodes - 0x100, before);
    PPCContext native = ctx;
    Call(0x821D1688, native);
    const std::vector<std::uint8_t> mine = Bytes(kNodes - 0x100, 0x1000);
    for (std::uint32_t i = 0; i < mine.size(); i += 4) {
      const std::uint32_t n = kuv::LoadBE32(mine.data() + i);
      const std::uint32_t g = kuv::LoadBE32(translated.data() + i);
      const bool both_nan = std::isnan(std::bit_cast<float>(n)) && std::isnan(std::bit_cast<float>(g));
      EXPECT_TRUE(n == g || both_nan) << std::hex << "at " << kNodes - 0x100 + i << " " << n << " " << g;
    }
    (void)nodes;
  }
};

// The return value counts the nodes visited, including the root: 1 for a leaf, 1 + 3 = 4 for one
// level and 1 + 3 + 2 = 6 for the tree.
TEST_F(SkeletalPropagationTest, LeavesAndChildrenCountAsTheWalkSetsThem) {
  PPCContext ctx = Context();
  EnterGuestVectorMode(ctx);
  const std::uint32_t parent = Parent();
  Node(kNodes, 0, 0, 0.1f);
  EXPECT_EQ(PropagateNodeWorlds(base(), kNodes, parent), 1u);
  Node(kNodes, kNodes + kNodeRecordSize, 3, 0.1f);
  for (std::uint32_t i = 1; i <= 3; ++i) Node(kNodes + kNodeRecordSize * i, 0, 0, 0.2f * i);
  EXPECT_EQ(PropagateNodeWorlds(base(), kNodes, parent), 4u);
  Tree(kNodes);
  EXPECT_EQ(PropagateNodeWorlds(base(), kNodes, parent), 6u);
}

TEST_F(SkeletalPropagationTest, TheNativeWalkLeavesTheTranslatedWorlds) {
  struct Case {
    const char* name;
    std::uint32_t root;
  };
  // Shifting the root shifts each record behind it, so the whole tree is off the boundary by the
  // same 8 or 4 bytes.
  for (const Case& c : {Case{"aligned", kNodes}, Case{"nodes at 8", kNodes + 8}, Case{"nodes at 4", kNodes + 4}}) {
    Tree(c.root);
    ExpectSameWorlds(c.root, 6);
    SCOPED_TRACE(c.name);
  }
}

TEST_F(SkeletalPropagationTest, ANodeEightBytesPastABoundaryGetsEightBytesOfEachWorldRow) {
  const std::uint32_t node = kNodes + 8;
  Node(node, 0, 0, 0.3f);
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Marks the second half of each world row. With rows 8 bytes past a boundary, a store ends
    // after 8 bytes, so these markers must survive the walk.
    SetWord(node + kNodeWorld + 16 * i + 8, 0xA5A5A5A5);
    SetWord(node + kNodeWorld + 16 * i + 12, 0xA5A5A5A5);
  }
  PPCContext ctx = Context();
  EnterGuestVectorMode(ctx);
  PropagateNodeWorlds(base(), node, Parent());
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Word(node + kNodeWorld + 16 * i + 8), 0xA5A5A5A5u) << i;
    EXPECT_EQ(Word(node + kNodeWorld + 16 * i + 12), 0xA5A5A5A5u) << i;
  }
}

TEST_F(SkeletalPropagationTest, ANaNLocalGivesNaNWhereTheTranslatedWalkDoes) {
  Tree(kNodes);
  SetWord(kNodes + kNodeLocal + 4, 0x7FC01234);
  ExpectSameWorlds(kNodes, 6);
  // The NaN sits in the second column of the local's first row. The parent entry it is multiplied
  // by is 0, and NaN x 0 is still NaN, so it reaches the first world word.
  EXPECT_TRUE(std::isnan(F(kNodes + kNodeWorld + 0)));
}

// The call counter moves whether or not the native walk runs, but nodes are counted only by the
// native walk: the counts go from 1 and 0 to 2 and 6.
TEST_F(SkeletalPropagationTest, WithTheOptionOffOneCallCountsWithNoNodes) {
  FLAGS_qel_native_skeletal_propagation_storage_() = false;
  FLAGS_qel_native_hook_timings_storage_() = true;
  Tree(kNodes);
  SkeletalTimes& times = ThisThreadSkeletalState().times;
  times = SkeletalTimes{};
  times.last_report_ns = SkeletalNowNs();
  PPCContext ctx = Context();
  ctx.r3.u64 = kNodes;
  ctx.r4.u64 = Parent();
  Call(0x821D1688, ctx);
  EXPECT_EQ(times.propagate_calls, 1u);
  EXPECT_EQ(times.propagate_nodes, 0u);
  FLAGS_qel_native_skeletal_propagation_storage_() = true;
  ctx = Context();
  ctx.r3.u64 = kNodes;
  ctx.r4.u64 = Parent();
  Call(0x821D1688, ctx);
  EXPECT_EQ(times.propagate_calls, 2u);
  EXPECT_EQ(times.propagate_nodes, 6u);
}

TEST_F(SkeletalPropagationTest, TwentyThousandChildrenUnderTheAuditAreSkippedAndRunTranslated) {
  FLAGS_qel_native_skeletal_audit_storage_() = true;
  Node(kNodes, kNodes + kNodeRecordSize, 20000, 0.1f);
  SkeletalAuditStats& stats = AuditStats();
  const std::uint64_t skipped = stats.propagate_skipped.load();
  const std::uint64_t calls = stats.propagate_calls.load();
  std::vector<AuditRegion> regions;
  // Collecting fails for this many children, and the override then has to run the translated
  // routine once without a comparison: skipped rises by one and calls does not.
  EXPECT_FALSE(CollectPropagationRegions(base(), kNodes, 0, regions));
  // The translated walk of 20000 children would leave the committed
  // range; a stand-in counts its calls instead.
  static int translated_calls = 0;
  translated_calls = 0;
  GuestOverride& site = SkeletalPropagationOverride();
  // Static state is used because the replacement must be a plain function pointer without
  // captures. The original is put back right after the call so that later tests reach the real
  // routine.
  PPCFunc* const original = site.original.exchange([](PPCContext&, std::uint8_t*) { ++translated_calls; });
  PPCContext ctx = Context();
  ctx.r3.u64 = kNodes;
  ctx.r4.u64 = Parent();
  Call(0x821D1688, ctx);
  site.original.store(original);
  EXPECT_EQ(translated_calls, 1);
  EXPECT_EQ(stats.propagate_skipped.load(), skipped + 1);
  EXPECT_EQ(stats.propagate_calls.load(), calls);
}

TEST_F(SkeletalPropagationTest, ACyclicHierarchyIsHandedToTheTranslatedRoutineAtTheDepthLimit) {
  // The node is its own only child.
  Node(kNodes, kNodes, 1, 0.1f);
  static std::vector<std::uint32_t> handed;
  handed.clear();
  GuestOverride& site = SkeletalPropagationOverride();
  PPCFunc* const original = site.original.exchange([](PPCContext& c, std::uint8_t*) { handed.push_back(c.r3.u32); });
  PPCContext ctx = Context();
  ctx.r3.u64 = kNodes;
  ctx.r4.u64 = Parent();
  FLAGS_qel_native_hook_timings_storage_() = true;
  SkeletalTimes& times = ThisThreadSkeletalState().times;
  times = SkeletalTimes{};
  times.last_report_ns = SkeletalNowNs();
  Call(0x821D1688, ctx);
  site.original.store(original);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], kNodes);
  EXPECT_EQ(times.propagate_nodes, kNativeWalkMaxDepth + 1);
  // The depth counter must return to 0, or later calls on this thread would appear nested.
  EXPECT_EQ(ThisThreadSkeletalState().guest_depth, 0u);
}

// Audits run inside an audit here: the translated walk calls the multiply once per node, and each
// of those calls is audited too. Six nodes therefore add 6 to both counts, and the outer
// comparison must survive with no mismatch, even with nodes 8 bytes off a boundary.
TEST_F(SkeletalPropagationTest, APropagationAuditWhoseTranslatedRunAuditsItsMultipliesKeepsItsComparison) {
  FLAGS_qel_native_skeletal_audit_storage_() = true;
  Tree(kNodes + 8);
  SkeletalAuditStats& stats = AuditStats();
  const std::uint64_t calls = stats.propagate_calls.load();
  const std::uint64_t nodes = stats.propagate_nodes.load();
  const std::uint64_t matrix = stats.matrix_calls.load();
  const std::uint64_t mismatched = stats.propagate_mismatched_calls.load() + stats.matrix_mismatched_calls.load();
  PPCContext ctx = Context();
  ctx.r3.u64 = kNodes + 8;
  ctx.r4.u64 = Parent();
  Call(0x821D1688, ctx);
  EXPECT_EQ(stats.propagate_calls.load(), calls + 1);
  EXPECT_EQ(stats.propagate_nodes.load(), nodes + 6);
  EXPECT_EQ(stats.matrix_calls.load(), matrix + 6);
  EXPECT_EQ(stats.propagate_mismatched_calls.load() + stats.matrix_mismatched_calls.load(), mismatched);
}

}  // namespace
}  // namespace qel::native::test
