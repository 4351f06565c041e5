// The effect overrides on synthetic guest memory and stand-ins for the
// guest's routines: the map-effect census, the list walk (guest loop or
// host loop) and the counter guards of frames that do not advance.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/effects/effect_counter_guards.h"
#include "native_graphics/hooks/effects/map_effect_census.h"
#include "native_graphics/hooks/effects/map_effect_list_override.h"
#include "native_graphics/hooks/frame/native_frame_flags.h"
#include "native_graphics/hooks/frame/native_hold_counters.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// The ranges are laid out so they cannot run into each other. Nodes are 16 bytes apart from
// kNodes, so 0x6FF0 / 16 = 1791 of them fit before kEnd, which itself sits 16 bytes below the
// vtables.
constexpr std::uint32_t kList = 0x82400000;
constexpr std::uint32_t kNodes = 0x82401000;
constexpr std::uint32_t kVtables = 0x82408000;
constexpr std::uint32_t kObjects = 0x82410000;
// Must stay above the highest object offset used here, the word at 0x264, or the counters of one
// object would overlap the next object.
constexpr std::uint32_t kObjectStride = 0x400;
constexpr std::uint32_t kWire = 0x82002744;
constexpr std::uint32_t kGrass = 0x820124DC;
constexpr std::uint32_t kEnd = 0x82407FF0;

struct Dispatch {
  std::uint32_t object;
  std::uint32_t view;
  std::uint64_t lr;
  std::uint32_t r1;
};

std::vector<Dispatch>& Dispatches() {
  static std::vector<Dispatch> calls;
  return calls;
}
int& GuestLoops() {
  static int calls = 0;
  return calls;
}
// Work "another thread" does while a guarded routine runs.
std::function<void(std::uint8_t*, std::uint32_t)>& Meanwhile() {
  static std::function<void(std::uint8_t*, std::uint32_t)> work;
  return work;
}

// Objects past the guest space are left alone (the guards' refusals).
void Add(std::uint8_t* base, std::uint32_t address, std::int32_t delta) {
  // The lower bound also catches wrapped sums: object 0xFFFFFFC0 plus offset 0x44 is 4 in 32 bits,
  // which is below 0x82000000.
  if (address < 0x82000000 || address >= 0x83000000) return;
  std::uint8_t* host = PPCHostAddress(base, address);
  // Guest words are big-endian, so the value is swapped on load and again on store. Casting a
  // negative delta to unsigned makes the sum wrap as the guest's would: 0 plus -1 stores
  // 0xFFFFFFFF.
  kuv::StoreBE32(host, kuv::LoadBE32(host) + static_cast<std::uint32_t>(delta));
}

void BucketStandIn(PPCContext& ctx, std::uint8_t*) {
  Dispatches().push_back({ctx.r3.u32, ctx.r4.u32, ctx.lr, ctx.r1.u32});
  // Dirties a scratch register and r29 on purpose. A walk that forgot to set r11 at its end, or to
  // restore r29, would hand these values back to the caller.
  ctx.r11.u64 = 0x1234;
  ctx.r29.u64 = 0xDEAD;
}
// Counts the call without reading the list, so tests can pass unmapped or random list words and
// still see that the fallback was taken.
void GuestLoopStandIn(PPCContext& ctx, std::uint8_t*) {
  ++GuestLoops();
  ctx.r11.u64 = 0;
}
void CountdownStandIn(PPCContext& ctx, std::uint8_t* base) {
  Add(base, ctx.r3.u32 + 0x128, -1);
  // A second word changes along with the count, by a different amount, so a test can tell which of
  // the two was put back.
  Add(base, ctx.r3.u32 + 0x12C, 7);
  if (Meanwhile()) Meanwhile()(base, ctx.r3.u32);
}
void CountUpStandIn(PPCContext& ctx, std::uint8_t* base) {
  Add(base, ctx.r3.u32 + 0x44, 1);
  if (Meanwhile()) Meanwhile()(base, ctx.r3.u32);
}
void QuadListStandIn(PPCContext& ctx, std::uint8_t* base) {
  Add(base, ctx.r3.u32 + 0x264, -1);
  if (Meanwhile()) Meanwhile()(base, ctx.r3.u32);
}

kuv::PPCImageInfo EffectHooksImage() {
  // Walk and Guarded call the first, third, fourth and fifth of these addresses; the native walk
  // reaches 0x821C0C00 by itself, once for each object. The zero entry closes the table.
  static const PPCFuncMapping kFunctions[] = {{0x820B35A0, &GuestLoopStandIn},  {0x821C0C00, &BucketStandIn},
                                              {0x82176708, &CountdownStandIn},  {0x8218ED68, &CountUpStandIn},
                                              {0x8217C4A0, &QuadListStandIn},   {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

class EffectHooksTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    Start(EffectHooksImage());
    ASSERT_TRUE(InstallMapEffectListOverride());
    ASSERT_TRUE(InstallEffectCounterGuards());
    Dispatches().clear();
    GuestLoops() = 0;
    Meanwhile() = nullptr;
    // Options, call records and counters live in statics that outlast a test, so each test begins
    // by clearing what an earlier one may have left.
    FLAGS_qel_native_map_effect_list_storage_() = false;
    FLAGS_qel_native_map_effect_census_storage_() = false;
    // Default flags count as a native frame; tests that want a guest frame or a frame that does
    // not advance change one field.
    ThisThreadFrameFlags() = {};
    ThisThreadHoldCounters() = nullptr;
    ResetMapEffectCensusForTest();
    ResetMapEffectListOverrideForTest();
    ResetNativeOverridesStoppedForTest();
    // Four vtables 0x20 apart, each with its own draw function in the word at 0x10. For k = 1 the
    // word at 0x82408030 holds 0x82300100.
    for (std::uint32_t k = 0; k < 4; ++k) SetWord(kVtables + 0x20 * k + 0x10, 0x82300000 + 0x100 * k);
  }
  void TearDown() override {
    FLAGS_qel_native_map_effect_list_storage_() = false;
    FLAGS_qel_native_map_effect_census_storage_() = false;
    ThisThreadFrameFlags() = {};
    // A test may have pointed this at a local variable, which is already gone when TearDown runs.
    ThisThreadHoldCounters() = nullptr;
    Meanwhile() = nullptr;
    Stop();
  }

  std::uint32_t Object(std::uint32_t i) const { return kObjects + kObjectStride * i; }
  // Objects 0..n-1 linked in order; `vtables[i]` their vtables, `modes`
  // their sort modes. The end marker is a node of its own.
  void List(const std::vector<std::uint32_t>& vtables, std::uint32_t mode = 2) {
    // The list head holds the first node at 0 and the end marker at 0xC. An empty list is one
    // whose first node is the end marker, not a null pointer.
    SetWord(kList, vtables.empty() ? kEnd : kNodes);
    SetWord(kList + 0xC, kEnd);
    for (std::uint32_t i = 0; i < vtables.size(); ++i) {
      const std::uint32_t node = kNodes + 16 * i;
      // A node holds its successor at 0 and its object at 8. Two objects give 0x82401000, then
      // 0x82401010, then kEnd.
      SetWord(node, i + 1 == vtables.size() ? kEnd : node + 16);
      SetWord(node + 8, Object(i));
      SetWord(Object(i), vtables[i]);
      SetWord(Object(i) + 0x34, mode);
      // The census counts an object as hidden when the byte at 0x41 is set, so both bytes start at
      // zero and a test sets the one it needs.
      Host(Object(i) + 0x40)[0] = 0;
      Host(Object(i) + 0x41)[0] = 0;
    }
  }
  // A wire and a grass vtable with draw functions of their own.
  void ClassVtables() {
    // The census finds a class name by the vtable address and prints the word at 0x10 as the row's
    // render value, so both vtables need a distinct word there.
    SetWord(kWire + 0x10, 0x82310000);
    SetWord(kGrass + 0x10, 0x82320000);
  }

  PPCContext Walk(std::uint32_t view = 0x55) {
    PPCContext ctx{};
    ctx.r4.u64 = kList;
    ctx.r5.u64 = view;
    // Recognizable values in the registers the walk must preserve. r11 starts at 77 so that a
    // final 0 can only have been written by the walk, and the summary overflow bit is set because
    // a compare copies it into cr6.
    ctx.r29.u64 = 29;
    ctx.r30.u64 = 30;
    ctx.r31.u64 = 31;
    ctx.lr = 0x820B0000;
    ctx.r11.u64 = 77;
    ctx.xer.so = 1;
    return Call(0x820B35A0, ctx);
  }

  PPCContext Guarded(std::uint32_t address, std::uint32_t object) {
    PPCContext ctx{};
    ctx.r3.u64 = object;
    return Call(address, ctx);
  }
};

TEST_F(EffectHooksTest, WithBothOptionsOffOnlyTheGuestLoopRuns) {
  List({kVtables, kVtables});
  Walk();
  EXPECT_EQ(GuestLoops(), 1);
  EXPECT_TRUE(Dispatches().empty());
  // The census is shared by the whole process, so its fields are read under its mutex, taken once
  // the walk has returned.
  const std::lock_guard lock(ProcessMapEffectCensus().mutex);
  EXPECT_EQ(ProcessMapEffectCensus().walks, 0u);
}

TEST_F(EffectHooksTest, TheNativeWalkDispatchesEachObjectAsTheGuestLoop) {
  // The first and third object share a vtable, which must not merge them: the walk dispatches per
  // object, not per class.
  List({kVtables, kVtables + 0x20, kVtables});
  FLAGS_qel_native_map_effect_list_storage_() = true;
  const PPCContext out = Walk(0x77);
  EXPECT_EQ(GuestLoops(), 0);
  ASSERT_EQ(Dispatches().size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Dispatches()[i].object, Object(i));
    EXPECT_EQ(Dispatches()[i].view, 0x77u);
    EXPECT_EQ(Dispatches()[i].lr, kMapEffectDispatchReturn);
    // The walk opens a stack frame like the guest loop's, so the dispatched routine sees r1
    // lowered by the frame size, and the word there points back to the old top.
    EXPECT_EQ(Dispatches()[i].r1, test::kGuestStackTop - kMapEffectWalkFrame);
  }
  // The back chain of the guest loop's frame.
  EXPECT_EQ(Word(test::kGuestStackTop - kMapEffectWalkFrame), test::kGuestStackTop);
  EXPECT_EQ(out.r1.u64, test::kGuestStackTop);
  EXPECT_EQ(out.r11.u64, 0u);
  EXPECT_EQ(out.r29.u64, 29u);
  EXPECT_EQ(out.r30.u64, 30u);
  EXPECT_EQ(out.r31.u64, 31u);
  EXPECT_EQ(out.lr, 0x820B0000u);
  // The state of a final compare that found the current node equal to the end marker: only eq is
  // set, and so comes from the xer bit that Walk sets.
  EXPECT_EQ(out.cr6.lt, 0);
  EXPECT_EQ(out.cr6.gt, 0);
  EXPECT_EQ(out.cr6.eq, 1);
  EXPECT_EQ(out.cr6.so, 1);
}

TEST_F(EffectHooksTest, AnEmptyNativeWalkCallsNothingAndLeavesTheGuestRegisters) {
  List({});
  FLAGS_qel_native_map_effect_list_storage_() = true;
  const PPCContext out = Walk();
  EXPECT_TRUE(Dispatches().empty());
  EXPECT_EQ(GuestLoops(), 0);
  // Even with nothing to dispatch the result registers must look like a finished guest loop, so
  // r11 goes from 77 to 0.
  EXPECT_EQ(out.r11.u64, 0u);
  EXPECT_EQ(out.cr6.eq, 1);
  EXPECT_EQ(out.cr6.lt + out.cr6.gt, 0);
  EXPECT_EQ(out.r1.u64, test::kGuestStackTop);
}

TEST_F(EffectHooksTest, GuestFramesOfTheAlternationRunTheGuestLoop) {
  List({kVtables});
  FLAGS_qel_native_map_effect_list_storage_() = true;
  // The option is on, yet the frame flag decides: a frame not marked native goes to the guest loop
  // and dispatches nothing natively.
  ThisThreadFrameFlags().native_frame = false;
  Walk();
  EXPECT_EQ(GuestLoops(), 1);
  EXPECT_TRUE(Dispatches().empty());
}

// The guest loop neither validates nor counts: an unmapped list crashed
// the host and a cyclic one never ended.
TEST_F(EffectHooksTest, AnUnmappedListRunsTheGuestLoopInstead) {
  FLAGS_qel_native_map_effect_list_storage_() = true;
  PPCContext ctx{};
  ctx.r4.u64 = 0x10000000;  // never committed
  Call(0x820B35A0, ctx);
  EXPECT_EQ(GuestLoops(), 1);
  EXPECT_TRUE(Dispatches().empty());
  // Refusing one bad list is not treated as a failure of the overrides, so later calls can still
  // take the native path.
  EXPECT_FALSE(NativeOverridesStopped());
}

TEST_F(EffectHooksTest, ACyclicListEndsTheNativeWalkWithEachObjectDispatchedOnce) {
  List({kVtables, kVtables, kVtables});
  SetWord(kNodes + 32, kNodes);  // the third node leads back to the first
  FLAGS_qel_native_map_effect_list_storage_() = true;
  const test::LogCapture log;
  const PPCContext out = Walk();
  // Three dispatches and no fourth: the revisit is noticed when the walk returns to the first
  // node, before its object would be drawn again.
  ASSERT_EQ(Dispatches().size(), 3u);
  EXPECT_EQ(Dispatches()[2].object, Object(2));
  EXPECT_EQ(MapEffectWalkCounters().ended.load(), 1u);
  EXPECT_TRUE(log.Contains("Native map-effect walk ended list=0x82400000 after 3 objects: native map-effect list "
                           "revisits a node"));
  // An ended walk leaves the registers of a normal finish, so the caller cannot tell the
  // difference.
  EXPECT_EQ(out.r11.u64, 0u);
  EXPECT_EQ(out.r1.u64, test::kGuestStackTop);
  EXPECT_FALSE(NativeOverridesStopped());
}

TEST_F(EffectHooksTest, ANodeUnmappedAfterTheFirstDispatchEndsTheWalk) {
  List({kVtables, kVtables});
  SetWord(kNodes, 0x10000000);  // the first node's next
  FLAGS_qel_native_map_effect_list_storage_() = true;
  const PPCContext out = Walk();
  EXPECT_EQ(Dispatches().size(), 1u);
  // One object has already been dispatched, so falling back to the guest loop would draw it twice.
  // The walk stops where it is and is counted as ended.
  EXPECT_EQ(GuestLoops(), 0);
  EXPECT_EQ(MapEffectWalkCounters().ended.load(), 1u);
  EXPECT_EQ(out.cr6.eq, 1);
  EXPECT_EQ(out.r29.u64, 29u);
}

TEST_F(EffectHooksTest, TheCensusExampleReportsAtTheSixHundredthFrame) {
  ClassVtables();
  List({kWire, kWire, kWire, kWire, kWire, kGrass, kGrass, kGrass}, 1);
  const GuestReader reader(base());
  NativeMapEffectCensus census;
  constexpr std::uint64_t kF = 1000;
  std::optional<NativeMapEffectCensusReport> report;
  const test::LogCapture log;
  // The first walk opens the window at frame 1000. Frames 1000 to 1599 are less than 600 frames
  // from it, so none of these 600 walks reports.
  for (std::uint64_t frame = kF; frame < kF + 600; ++frame) {
    ASSERT_FALSE(RecordNativeMapEffectCensus(census, reader, kList, frame).has_value()) << frame;
  }
  report = RecordNativeMapEffectCensus(census, reader, kList, kF + 600);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->frames, 600u);
  // Both ends of the window are walked, hence 601 walks over 600 frames. With 8 objects each that
  // is 4808 objects: 5 * 601 = 3005 wires, or 62.5%, and 3 * 601 = 1803 grass. Dividing by frames
  // gives 8.013, logged as 8.0.
  EXPECT_EQ(report->walks, 601u);
  EXPECT_EQ(report->objects, 4808u);
  EXPECT_DOUBLE_EQ(report->per_frame, 4808.0 / 600.0);
  EXPECT_EQ(report->classes, 2u);
  ASSERT_EQ(report->rows.size(), 2u);
  EXPECT_EQ(report->rows[0].vtable, kWire);
  EXPECT_EQ(report->rows[0].count, 3005u);
  EXPECT_DOUBLE_EQ(report->rows[0].share, 62.5);
  EXPECT_EQ(report->rows[1].vtable, kGrass);
  EXPECT_EQ(report->rows[1].count, 1803u);
  EXPECT_DOUBLE_EQ(report->rows[1].share, 37.5);
  EXPECT_TRUE(log.Contains("Native map-effect census: frames=600 walks=601 objects=4808 per_frame=8.0 classes=2 "
                           "truncated=0 failures=0"));
  EXPECT_TRUE(log.Contains("Native map-effect census: #1 vtable=0x82002744 class=clElectricWire mode=1 "
                           "render=0x82310000 count=3005 share=62.50% hidden=0"));
  EXPECT_TRUE(log.Contains("#2 vtable=0x820124dc class=clGrassMap mode=1 render=0x82320000 count=1803 "
                           "share=37.50% hidden=0"));
  // The next walk begins a new window.
  EXPECT_FALSE(RecordNativeMapEffectCensus(census, reader, kList, kF + 601).has_value());
  EXPECT_EQ(census.window_start, kF + 601);
  EXPECT_EQ(census.walks, 1u);
  // The new window starts at the walk after the report, not at the report's frame, so 1200 is only
  // 599 frames in and the next report comes at 1201.
  EXPECT_FALSE(RecordNativeMapEffectCensus(census, reader, kList, kF + 1200).has_value());
  EXPECT_TRUE(RecordNativeMapEffectCensus(census, reader, kList, kF + 1201).has_value());
}

TEST_F(EffectHooksTest, RowsCountHiddenObjectsNameUnknownClassesAndKeepSixteen) {
  std::vector<std::uint32_t> vtables;
  for (std::uint32_t k = 0; k < 20; ++k) {
    SetWord(kVtables + 0x20 * k + 0x10, 0x82300000 + k);
    // Class k gets k % 3 + 1 objects, which makes six classes of 3, seven of 2 and seven of 1: 39
    // objects. Sixteen rows therefore hold ranks 0 to 5, 6 to 12 and three of the seven
    // single-object classes.
    for (std::uint32_t n = 0; n <= k % 3; ++n) vtables.push_back(kVtables + 0x20 * k);
  }
  List(vtables);
  Host(Object(0) + 0x41)[0] = 1;
  NativeMapEffectCensus census;
  const GuestReader reader(base());
  GuestPageCache pages(reader, nullptr);
  EXPECT_EQ(WalkGuestEffectList(census, pages, kList, kNativeMapEffectCensusNodeLimit), vtables.size());
  const std::vector<NativeMapEffectCensusRow> rows = RankNativeMapEffectClasses(census, 16);
  ASSERT_EQ(rows.size(), 16u);
  // Counts 3 first (k = 2, 5, ...), then 2, then 1, each in key order.
  EXPECT_EQ(rows[0].count, 3u);
  EXPECT_EQ(rows[0].vtable, kVtables + 0x20 * 2);
  EXPECT_EQ(rows[6].count, 2u);
  EXPECT_EQ(rows[6].vtable, kVtables + 0x20 * 1);
  const test::LogCapture log;
  // The direct walk above took no frame number, so frame 600 is measured from the census's initial
  // window start and a report is due at once.
  const auto report = RecordNativeMapEffectCensus(census, reader, kList, 600);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->rows.size(), 16u);
  EXPECT_TRUE(log.Contains("class=? mode=2"));
  // Object 0, hidden, is the only one of the first class of count 1; the
  // census walked the list a second time.
  EXPECT_EQ(report->rows[13].vtable, kVtables);
  EXPECT_EQ(report->rows[13].count, 2u);
  EXPECT_EQ(report->rows[13].hidden, 2u);
  EXPECT_EQ(report->rows[12].hidden + report->rows[14].hidden, 0u);
  // Reporting empties the census, so there is nothing left to rank.
  EXPECT_EQ(RankNativeMapEffectClasses(census, 16).size(), 0u);
}

TEST_F(EffectHooksTest, ACyclicCensusListCountsOneTruncatedWalk) {
  List({kVtables, kVtables});
  SetWord(kNodes + 16, kNodes);
  NativeMapEffectCensus census;
  const GuestReader reader(base());
  GuestPageCache pages(reader, nullptr);
  // Unlike the native walk, the census does not look for revisited nodes. It goes round the two
  // nodes until the node limit, 0x100000, and still counts the result as one walk, marked
  // truncated.
  EXPECT_EQ(WalkGuestEffectList(census, pages, kList, kNativeMapEffectCensusNodeLimit), 0x100000u);
  EXPECT_EQ(census.truncated, 1u);
  EXPECT_EQ(census.walks, 1u);
  EXPECT_EQ(census.objects, 0x100000u);
}

TEST_F(EffectHooksTest, AnOverflowingWalkKeepsItsClassesButCountsNoWalk) {
  List({kVtables, kVtables});
  // A four-byte read at 0xFFFFFFFE would run past the end of the 32-bit space, so the second
  // object throws after the first has been tallied.
  SetWord(kNodes + 16 + 8, 0xFFFFFFFE);  // the second object
  NativeMapEffectCensus census;
  const GuestReader reader(base());
  GuestPageCache pages(reader, nullptr);
  try {
    WalkGuestEffectList(census, pages, kList, kNativeMapEffectCensusNodeLimit);
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "guest shader reference overflow");
  }
  // Class counts are added while walking, but the walk and object totals only when a walk
  // completes. After a throw the two can disagree: one class with count 1, and zero objects.
  EXPECT_EQ(census.walks, 0u);
  EXPECT_EQ(census.objects, 0u);
  ASSERT_EQ(census.classes.size(), 1u);
  EXPECT_EQ(census.classes.begin()->second.count, 1u);
}

TEST_F(EffectHooksTest, TheNinthCensusFailureIsCountedButNotLogged) {
  FLAGS_qel_native_map_effect_census_storage_() = true;
  // For a node at 0xFFFFFFFC the object word at offset 8 lies past the top of the address space,
  // so the census fails on each of the nine walks.
  SetWord(kList, 0xFFFFFFFC);
  SetWord(kList + 0xC, kEnd);
  const test::LogCapture log;
  for (int i = 0; i < 9; ++i) Walk();
  EXPECT_EQ(log.Count("Native map-effect census: walk failed list=0x82400000: guest shader reference overflow"), 8u);
  EXPECT_EQ(GuestLoops(), 9);  // the hook goes on
  const std::lock_guard lock(ProcessMapEffectCensus().mutex);
  EXPECT_EQ(ProcessMapEffectCensus().failures, 9u);
}

TEST_F(EffectHooksTest, TheHookTalliesAtTheRenderHelperFrame) {
  ClassVtables();
  List({kWire, kGrass});
  FLAGS_qel_native_map_effect_census_storage_() = true;
  FLAGS_qel_native_map_effect_list_storage_() = true;
  // Read before the walk, since the census stamps its window start with the helper's frame number
  // and not with a count of its own.
  const std::uint64_t frame = NativeRenderHelperFrameNumber().load();
  Walk();
  EXPECT_EQ(Dispatches().size(), 2u);
  const std::lock_guard lock(ProcessMapEffectCensus().mutex);
  EXPECT_EQ(ProcessMapEffectCensus().walks, 1u);
  EXPECT_EQ(ProcessMapEffectCensus().objects, 2u);
  EXPECT_EQ(ProcessMapEffectCensus().window_start, frame);
}

// Each guard: the word before, what the routine left, what another thread
// set meanwhile (0: nobody), and what stays.
TEST_F(EffectHooksTest, RepeatedFramesPutTheCountersBackUnlessChangedMeanwhile) {
  struct Row {
    std::uint32_t address;
    std::uint32_t offset;
    std::uint32_t before;
    std::uint32_t meanwhile;
    bool advances;
    std::uint32_t expected;
  };
  // The rows cover the wrap in both directions: counting 0 down leaves 0xFFFFFFFF and counting
  // 0xFFFFFFFF up leaves 0, and both are put back. In the second row the routine turns 5 into 4,
  // then the word becomes 9; the guard finds 9 where it left 4 and keeps it.
  const Row rows[] = {
      {0x8217C4A0, 0x264, 5, 0, false, 5},  {0x8217C4A0, 0x264, 5, 9, false, 9},
      {0x8217C4A0, 0x264, 5, 0, true, 4},   {0x8218ED68, 0x44, 0, 0, false, 0},
      {0x8218ED68, 0x44, 0xFFFFFFFF, 0, false, 0xFFFFFFFF}, {0x8218ED68, 0x44, 3, 0, true, 4},
      {0x82176708, 0x128, 5, 0, false, 5},  {0x82176708, 0x128, 5, 9, false, 9},
      {0x82176708, 0x128, 0, 0, false, 0},  {0x82176708, 0x128, 5, 0, true, 4},
  };
  for (const Row& row : rows) {
    SetWord(Object(0) + row.offset, row.before);
    // Cleared for every row so the write of a previous row does not carry over.
    Meanwhile() = nullptr;
    if (row.meanwhile != 0) {
      Meanwhile() = [&](std::uint8_t* base, std::uint32_t object) {
        kuv::StoreBE32(PPCHostAddress(base, object + row.offset), row.meanwhile);
      };
    }
    ThisThreadFrameFlags().frame_advances = row.advances;
    Guarded(row.address, Object(0));
    EXPECT_EQ(Word(Object(0) + row.offset), row.expected) << std::hex << row.address << " " << row.before;
  }
}

TEST_F(EffectHooksTest, TheNextWordIsRestoredOnlyAfterTheCount) {
  ThisThreadFrameFlags().frame_advances = false;
  SetWord(Object(0) + 0x128, 5);
  SetWord(Object(0) + 0x12C, 100);
  // The routine leaves 4 and 107, and the guard puts back 5 and 100. In the second call the count
  // reads 40 instead of 4, so the 107 stays as well, although nobody else touched that word.
  Guarded(0x82176708, Object(0));
  EXPECT_EQ(Word(Object(0) + 0x128), 5u);
  EXPECT_EQ(Word(Object(0) + 0x12C), 100u);
  // Another thread moved the count: neither word is put back.
  Meanwhile() = [](std::uint8_t* base, std::uint32_t object) {
    kuv::StoreBE32(PPCHostAddress(base, object + 0x128), 40);
  };
  Guarded(0x82176708, Object(0));
  EXPECT_EQ(Word(Object(0) + 0x128), 40u);
  EXPECT_EQ(Word(Object(0) + 0x12C), 107u);
}

TEST_F(EffectHooksTest, AShadowReplayCountsTheUndoneQuadListCountdowns) {
  NativeHoldCounters holds;
  ThisThreadHoldCounters() = &holds;
  ThisThreadFrameFlags().frame_advances = false;
  SetWord(Object(0) + 0x264, 5);
  Guarded(0x8217C4A0, Object(0));
  // The first call put the word back to 5, so the second undoes the same countdown again and adds
  // one more to lifetime.
  Guarded(0x8217C4A0, Object(0));
  EXPECT_EQ(holds.lifetime, 2u);
  EXPECT_EQ(holds.tone, 0u);
  Meanwhile() = [](std::uint8_t* base, std::uint32_t object) {
    kuv::StoreBE32(PPCHostAddress(base, object + 0x264), 9);
  };
  Guarded(0x8217C4A0, Object(0));
  // The foreign 9 was kept and nothing was undone, so the counter stays at 2.
  EXPECT_EQ(holds.lifetime, 2u);
}

// A bad object address is refused before the routine, which then runs
// unguarded; the renderer goes on.
TEST_F(EffectHooksTest, AnObjectPastTheGuestSpaceRunsTheRoutineUnguarded) {
  ThisThreadFrameFlags().frame_advances = false;
  const test::LogCapture log;
  // Adding any of the guarded offsets to 0xFFFFFFC0 passes the top of the 32-bit space. Each guard
  // logs one refusal, hence three.
  for (const std::uint32_t address : {0x82176708u, 0x8218ED68u, 0x8217C4A0u}) {
    Guarded(address, 0xFFFFFFC0);
  }
  EXPECT_EQ(log.Count("guest shader reference overflow"), 3u);
  EXPECT_FALSE(NativeOverridesStopped());
}

TEST_F(EffectHooksTest, RandomListWordsNeverCrashTheHook) {
  FLAGS_qel_native_map_effect_list_storage_() = true;
  FLAGS_qel_native_map_effect_census_storage_() = true;
  // A fixed seed repeats the same lists on each run, so a failing round can be reproduced. The
  // generator relies on unsigned wraparound.
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  for (int round = 0; round < 200; ++round) {
    for (std::uint32_t w = 0; w < 64; ++w) {
      const std::uint32_t pick = next();
      // About a third of the head words point at a 16-byte node boundary, so many walks get past
      // the head instead of failing there.
      SetWord(kList + 4 * w, pick % 3 == 0 ? kNodes + (pick & 0x3F0) : pick);
      // Mixes end markers, links to other nodes and raw noise, which yields short lists, cycles
      // and wild pointers. Links reach up to 0xFF0, beyond the 0x100 bytes rewritten in each
      // round.
      SetWord(kNodes + 4 * w, pick % 5 == 0 ? kEnd : (pick % 2 ? kNodes + (next() & 0xFF0) : next()));
    }
    Walk();
  }
  EXPECT_FALSE(NativeOverridesStopped());
}

}  // namespace
}  // namespace qel::native
