/*
 * Drives the native versions of the guest's profiling marker, query and drop routines through
 * guest calls, on a fake backend whose ticks the tests set. Markers open and close spans by
 * producer sequence, a query takes the next closed span and moves the consumer sequence on by two,
 * and a drop discards the timer. SetUp must first write the device, its marker area and the two
 * result bounds into guest memory. A rise in a Guest counter means that the guest's own routine
 * ran.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>

#include "hooks/gpu_work_test_fixture.h"
#include "native_graphics/resources/native_gpu_timer.h"
#include "test_support/fake_gpu_sync.h"
#include "test_support/log_capture.h"

namespace qel::native::gpu_work_test {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kArea = 0x82017800;
constexpr std::uint32_t kDeviceHolder = 0x82017700;
constexpr float kUpper = 16.0f;
constexpr float kLower = 0.5f;

class PresentMarkersTest : public GpuWorkTest {
 protected:
  void SetUp() override {
    GpuWorkTest::SetUp();
    ResetNativePresentMarkersForTest();
    // Ticks are to change only where Marker assigns them; a step would lengthen the spans and
    // shift the expected shares.
    backend.tick_step = 0;
    SetNativePresentTimerFactoryForTest([this](Bridge&) {
      ++timers_built;
      const NativeRecorderSource source = [this]() -> NativeBackendRecorder& { return recorder; };
      return std::make_unique<NativeGpuTimer>(NativeGpuTimer::ConstructOnBackend(backend, source, 4));
    });
    SetWord(kDevice + kMarkerAreaOffset, kArea);
    kuv::StoreBEFloat(Host(kProfilingUpperBoundAddress), kUpper);
    kuv::StoreBEFloat(Host(kProfilingLowerBoundAddress), kLower);
    // The device is reached by two loads, global to holder and holder to device. The drop test
    // needs this chain, since its calls pass no device.
    SetWord(kCurrentDisplayDeviceGlobal, kDeviceHolder);
    SetWord(kDeviceHolder, kDevice);
  }
  void TearDown() override {
    // Timers are built on the fixture's backend and recorder, so they are reset while both still
    // exist; the factory goes next because it captures this.
    ResetNativePresentMarkersForTest();
    SetNativePresentTimerFactoryForTest(nullptr);
    GpuWorkTest::TearDown();
  }

  // The index wraps over eight words: index 7 lies 28 bytes past the first slot and index 8 is
  // back on the first.
  static std::uint32_t Slot(std::uint32_t index) { return kArea + kMarkerSlotsOffset + 4 * (index % 8); }

  // The return address in lr tells a begin from an end. An end names the slot after its begin, so
  // sequence 6 begins in slot 6 and ends in slot 7.
  PPCContext Marker(bool end, std::uint32_t sequence, std::uint64_t ticks, std::uint32_t device = kDevice) {
    SetWord(device + kProducerSequenceOffset, sequence);
    backend.ticks = ticks;
    PPCContext ctx{};
    ctx.r3.u64 = device;
    ctx.r4.u64 = Slot(sequence + (end ? 1 : 0));
    ctx.lr = end ? kEndMarkerReturn : kBeginMarkerReturn;
    return Call(kProfilingMarkerAddress, ctx);
  }
  double Query(std::uint32_t kind = kPresentQueryKind) {
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = kind;
    return Call(kProfilingQueryAddress, ctx).f[1].f64;
  }
  // Pair 0 without a middle, then pair 2 with begin, middle and end ticks.
  void TwoPairs(std::uint64_t begin, std::uint64_t middle, std::uint64_t end) {
    // The measured span runs from the end of one pair to the end of the next, so closing pair 0
    // supplies its begin tick and opening pair 2 its middle.
    Marker(false, 0, 1);
    Marker(true, 0, begin);
    Marker(false, 2, middle);
    Marker(true, 2, end);
  }
  std::uint32_t Consumer() { return Word(kDevice + kConsumerSequenceOffset); }

  // Declared before the recorder, which is constructed from it.
  testing::FakeGpuSyncBackend backend;
  testing::FakeTimingRecorder recorder{backend};
  int timers_built = 0;
};

// A NaN never compares equal, so the bits are compared after narrowing to the float that the guest
// would see.
bool IsNoResult(double value) {
  return std::isnan(value) && std::bit_cast<std::uint32_t>(static_cast<float>(value)) == 0x7FFFFFFFu;
}

TEST_F(PresentMarkersTest, MarkerSlotsWrapAtEight) {
  struct Case {
    std::uint32_t sequence;
    bool end;
    std::uint32_t slot_address;
  };
  for (const Case& c : {Case{0, false, kArea + 0x40}, Case{0, true, kArea + 0x44}, Case{6, true, kArea + 0x5C},
                        Case{7, false, kArea + 0x5C}, Case{7, true, kArea + 0x40}, Case{9, false, kArea + 0x44}}) {
    ResetNativePresentMarkersForTest();
    Guest::markers = 0;
    SetWord(kDevice + kProducerSequenceOffset, c.sequence);
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = c.slot_address;
    ctx.lr = c.end ? kEndMarkerReturn : kBeginMarkerReturn;
    if (c.end) {
      // An end needs its span open.
      PPCContext begin = ctx;
      begin.lr = kBeginMarkerReturn;
      begin.r4.u64 = Slot(c.sequence);
      Call(kProfilingMarkerAddress, begin);
    }
    Call(kProfilingMarkerAddress, ctx);
    EXPECT_EQ(Guest::markers, 0) << c.sequence << " " << c.end;
    // The neighbouring slot is refused.
    ctx.r4.u64 = c.slot_address + 4;
    // The span is already handled here, so the second call differs in its slot and must fall back
    // to the guest.
    qel::test::LogCapture log;
    Call(kProfilingMarkerAddress, ctx);
    EXPECT_TRUE(log.Contains("native profiling marker slot mismatch")) << c.sequence;
    EXPECT_EQ(Guest::markers, 1);
  }
}

TEST_F(PresentMarkersTest, BadCallersAndDevicesTakeTheGuestRoutine) {
  struct Case {
    std::uint32_t lr;
    std::uint32_t device;
    const char* text;
  };
  // Two unknown return addresses come first, then device addresses too high or too low to use.
  // None of them may get as far as building a timer.
  for (const Case& c : {Case{0x82151548, kDevice, "unknown native profiling marker caller"},
                        Case{0, kDevice, "unknown native profiling marker caller"},
                        Case{kBeginMarkerReturn, 0xFFFFB1AC, "guest shader reference overflow"},
                        Case{kBeginMarkerReturn, 0xFFFFFFFF, "guest shader reference overflow"},
                        Case{kBeginMarkerReturn, 0x10, "guest"}}) {
    qel::test::LogCapture log;
    Guest::markers = 0;
    PPCContext ctx{};
    ctx.r3.u64 = c.device;
    ctx.r4.u64 = Slot(0);
    ctx.lr = c.lr;
    Call(kProfilingMarkerAddress, ctx);
    EXPECT_EQ(Guest::markers, 1) << c.text;
    EXPECT_TRUE(log.Contains(c.text)) << log.Text();
  }
  EXPECT_EQ(timers_built, 0);
}

TEST_F(PresentMarkersTest, TheResultIsTheSpansShareAfterItsMiddleClamped) {
  struct Case {
    std::uint64_t begin, middle, end;
    float expected;
  };
  // The share is (end - middle) / (end - begin), times the upper bound: 100, 150, 200 gives 0.5 *
  // 16 = 8. With a middle of 199 it is 0.16, which the lower bound raises to 0.5.
  for (const Case& c : {Case{100, 100, 200, kUpper}, Case{100, 200, 200, kLower}, Case{100, 150, 200, 8.0f},
                        Case{1000, 1001, 1000 + 3000, static_cast<float>(2999.0 / 3000.0) * kUpper},
                        Case{100, 199, 200, kLower}}) {
    ResetNativePresentMarkersForTest();
    SetWord(kDevice + kConsumerSequenceOffset, 0);
    TwoPairs(c.begin, c.middle, c.end);
    EXPECT_TRUE(IsNoResult(Query())) << "span 0 has no middle";
    EXPECT_EQ(Consumer(), 2u);
    EXPECT_EQ(Query(), static_cast<double>(c.expected)) << c.middle;
    EXPECT_EQ(Consumer(), 4u);
    EXPECT_TRUE(IsNoResult(Query())) << "span 4 is still open";
    EXPECT_EQ(Consumer(), 4u);
  }
  EXPECT_EQ(Guest::queries, 0);
}

TEST_F(PresentMarkersTest, QueriesWithoutATimerOrOfOtherKinds) {
  // No marker has run, so there is no timer: the answer is no result, the consumer stays put and
  // the guest is not asked.
  EXPECT_TRUE(IsNoResult(Query()));
  EXPECT_EQ(Consumer(), 0u);
  EXPECT_EQ(Query(5), -1.0) << "other kinds are the guest's";
  EXPECT_EQ(Guest::queries, 1);
  FLAGS_qel_native_host_storage_() = false;
  EXPECT_EQ(Query(), -1.0);
  EXPECT_EQ(Guest::queries, 2);
}

TEST_F(PresentMarkersTest, AConsumerMismatchLeavesTheSequenceToTheGuest) {
  TwoPairs(100, 150, 200);
  // The first span not yet read is 0, so a consumer word of 4 does not fit the timer's record.
  SetWord(kDevice + kConsumerSequenceOffset, 4);
  qel::test::LogCapture log;
  EXPECT_EQ(Query(), -1.0);
  EXPECT_TRUE(log.Contains("native profiling consumer sequence mismatch"));
  EXPECT_EQ(Consumer(), 4u);
  EXPECT_EQ(Guest::queries, 1);
}

TEST_F(PresentMarkersTest, TheDropRemovesTheTimerOnlyForItsCases) {
  struct Case {
    std::uint32_t r3, r4, word34;
    std::uint64_t word2a00;
    bool dropped;
  };
  // A drop needs the pair 0, 0 or r4 of 6 with r3 of 16 or 17, and both device words nonzero. The
  // guest's drop runs in either case.
  for (const Case& c : {Case{0, 0, 1, 1, true}, Case{16, 6, 1, 1, true}, Case{17, 6, 1, 1, true},
                        Case{16, 5, 1, 1, false}, Case{1, 6, 1, 1, false}, Case{0, 0, 0, 1, false},
                        Case{0, 0, 1, 0, false}}) {
    ResetNativePresentMarkersForTest();
    Guest::drops = 0;
    Marker(false, 0, 1);
    ASSERT_TRUE(NativePresentTimerExistsForTest(kDevice));
    SetWord(kDevice + 0x34, c.word34);
    kuv::StoreBE64(Host(kDevice + 0x2A00), c.word2a00);
    PPCContext ctx{};
    ctx.r3.u64 = c.r3;
    ctx.r4.u64 = c.r4;
    Call(kProfilingDropAddress, ctx);
    EXPECT_EQ(Guest::drops, 1) << c.r3 << " " << c.r4;
    EXPECT_EQ(NativePresentTimerExistsForTest(kDevice), !c.dropped) << c.r3 << " " << c.r4;
  }
  const int built = timers_built;
  Marker(false, 2, 1);
  EXPECT_EQ(timers_built, built) << "the kept timer stays";
  ResetNativePresentMarkersForTest();
  Marker(false, 6, 1);
  EXPECT_EQ(timers_built, built + 1) << "a dropped timer is built anew, with no expected sequence";
}

TEST_F(PresentMarkersTest, OutOfSequenceMarkersAreRefused) {
  Marker(false, 0, 1);
  qel::test::LogCapture log;
  Guest::markers = 0;
  // Span 0 is still open, so neither a begin of 2 nor an end of 4 fits.
  Marker(false, 2, 2);
  EXPECT_TRUE(log.Contains("native present profiling start out of sequence"));
  Marker(true, 4, 3);
  EXPECT_TRUE(log.Contains("native present profiling end out of sequence"));
  EXPECT_EQ(Guest::markers, 2);
}

}  // namespace
}  // namespace qel::native::gpu_work_test
