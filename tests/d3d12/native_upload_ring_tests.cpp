/*
 * Checks the arithmetic of an upload ring whose positions keep growing; a run must lie within one
 * lap of the capacity, so one that would cross a lap end moves to the next lap's start. OpenFrame,
 * Allocate and CloseFrame record where a frame ended under its fence value, and Retire moves the
 * tail to the mark of the newest completed frame. Head minus tail, skipped units included, may not
 * exceed the capacity. Allocate answers Ok, Full or TooLarge, while misuse of alignment or frame
 * order throws.
 */
#include "native_graphics/backend/d3d12/native_d3d12_upload_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qel::native {
namespace {

std::string ErrorOf(auto&& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

void RunFrame(NativeUploadRing& ring, std::uint64_t fence, std::uint64_t size) {
  ring.OpenFrame(fence);
  // A failed ASSERT leaves this helper alone, not the calling test, and the frame stays open then.
  ASSERT_EQ(ring.Allocate(size, 1).status, NativeRingStatus::Ok);
  ring.CloseFrame();
}

TEST(NativeUploadRingTest, ZeroCapacityIsRefused) {
  EXPECT_EQ(ErrorOf([] { NativeUploadRing ring(0); }), "upload ring capacity must be non-zero");
}

TEST(NativeUploadRingTest, RunsNeverStraddleTheLapEnd) {
  NativeUploadRing ring(1024);
  const NativeRingAllocation first = ring.Allocate(100, 256);
  EXPECT_EQ(first.status, NativeRingStatus::Ok);
  EXPECT_EQ(first.position, 0u);
  EXPECT_EQ(ring.Head(), 100u);

  // Aligns to 112, would straddle, moves to 1024 and needs 2024 - tail units.
  const NativeRingAllocation straddling = ring.Allocate(1000, 16);
  // A run that doesn't fit at present leaves the head where it was and is counted. TooLarge, for a
  // run no empty ring could hold, is not counted.
  EXPECT_EQ(straddling.status, NativeRingStatus::Full);
  EXPECT_EQ(straddling.position, 0u);
  EXPECT_EQ(ring.FullCount(), 1u);
  EXPECT_EQ(ring.Head(), 100u);

  EXPECT_EQ(ring.Allocate(2048, 16).status, NativeRingStatus::TooLarge);
  EXPECT_EQ(ring.Allocate(1025, 1).status, NativeRingStatus::TooLarge);
  EXPECT_EQ(ring.FullCount(), 1u);
  EXPECT_EQ(ring.AllocationCount(), 1u);
  EXPECT_EQ(ring.HighWater(), 100u);
}

TEST(NativeUploadRingTest, AlignmentIsCheckedBeforeAnythingElse) {
  struct Case {
    std::uint64_t size;
    std::uint64_t alignment;
    bool throws;
  };
  // Size 0 with alignment 3 still throws, so the alignment check comes before the shortcut for
  // empty runs. 1 << 63 is a power of two and passes it.
  const Case cases[] = {{0, 3, true}, {16, 0, true}, {16, 48, true}, {0, 16, false}, {16, 1ull << 63, false}};
  for (const Case& c : cases) {
    NativeUploadRing ring(1024);
    ASSERT_EQ(ring.Allocate(8, 1).status, NativeRingStatus::Ok);
    const std::string error = ErrorOf([&] { ring.Allocate(c.size, c.alignment); });
    EXPECT_EQ(error, c.throws ? "upload ring alignment must be a power of two" : "no error")
        << c.size << " / " << c.alignment;
  }
  NativeUploadRing ring(1024);
  ASSERT_EQ(ring.Allocate(8, 1).status, NativeRingStatus::Ok);
  const NativeRingAllocation empty = ring.Allocate(0, 16);
  EXPECT_EQ(empty.status, NativeRingStatus::Ok);
  // An empty run answers with the unaligned head: 8, not 16. It consumes nothing and isn't
  // counted.
  EXPECT_EQ(empty.position, 8u);
  EXPECT_EQ(ring.Head(), 8u);
  EXPECT_EQ(ring.AllocationCount(), 1u);
}

TEST(NativeUploadRingTest, AlignmentAndLapSkipsStayConsumedUntilRetired) {
  NativeUploadRing ring(1024);
  ring.OpenFrame(1);
  EXPECT_EQ(ring.Allocate(10, 1).position, 0u);
  EXPECT_EQ(ring.Allocate(10, 256).position, 256u);
  EXPECT_EQ(ring.Allocate(224, 1).position, 266u);
  ring.CloseFrame();
  ring.OpenFrame(2);
  EXPECT_EQ(ring.Allocate(310, 1).position, 490u);
  ring.CloseFrame();
  ring.Retire(1);
  ASSERT_EQ(ring.Tail(), 490u);
  ring.OpenFrame(3);
  // 800 + 400 would straddle: the run starts the next lap and units 800..1023
  // stay consumed until frame 3 retires.
  EXPECT_EQ(ring.Allocate(400, 1).position, 1024u);
  // The head is 1424 and the tail 490, so 934 units are consumed and 90 remain: 91 is refused and
  // 90 fits.
  EXPECT_EQ(ring.Allocate(91, 1).status, NativeRingStatus::Full);
  EXPECT_EQ(ring.Allocate(90, 1).position, 1424u);
  EXPECT_EQ(ring.HighWater(), 1024u);
  ring.CloseFrame();
  ring.Retire(2);
  EXPECT_EQ(ring.Tail(), 800u);
  // The head is 1514 and the tail 800, which leaves 310 units, and 1514 + 290 stays below the lap
  // end at 2048.
  EXPECT_EQ(ring.Allocate(290, 1).status, NativeRingStatus::Ok);
}

TEST(NativeUploadRingTest, FrameOrderIsEnforced) {
  NativeUploadRing ring(64);
  EXPECT_EQ(ErrorOf([&] { ring.CloseFrame(); }), "upload ring has no open frame");
  ring.OpenFrame(5);
  EXPECT_EQ(ErrorOf([&] { ring.OpenFrame(6); }), "upload ring frame already open");
  ring.CloseFrame();
  EXPECT_EQ(ErrorOf([&] { ring.OpenFrame(5); }), "upload ring fence values must increase");
  EXPECT_EQ(ErrorOf([&] { ring.OpenFrame(4); }), "upload ring fence values must increase");
  EXPECT_FALSE(ring.FrameOpen());

  NativeUploadRing full(64);
  // Frames without allocations also take a history entry, so sixteen of them fill it until one is
  // retired.
  for (std::uint64_t fence = 1; fence <= 16; ++fence) {
    full.OpenFrame(fence);
    full.CloseFrame();
  }
  EXPECT_EQ(ErrorOf([&] { full.OpenFrame(17); }), "upload ring has more frames in flight than it can track");
  full.Retire(1);
  EXPECT_EQ(ErrorOf([&] { full.OpenFrame(17); }), "no error");
}

TEST(NativeUploadRingTest, RetireMovesTailInFrameOrder) {
  NativeUploadRing ring(1000);
  RunFrame(ring, 10, 100);
  RunFrame(ring, 20, 200);
  RunFrame(ring, 30, 300);
  struct Case {
    std::uint64_t completed;
    std::uint64_t tail;
    std::uint32_t in_flight;
  };
  // The rows share one ring and run in order. Completed 29 covers fence 20 but not 30, and the
  // late 5 must not move the tail back.
  const Case cases[] = {{9, 0, 3}, {10, 100, 2}, {29, 300, 1}, {1000, 600, 0}, {5, 600, 0}};
  for (const Case& c : cases) {
    ring.Retire(c.completed);
    EXPECT_EQ(ring.Tail(), c.tail) << c.completed;
    EXPECT_EQ(ring.FramesInFlight(), c.in_flight) << c.completed;
  }
}

TEST(NativeUploadRingTest, HistoryWrapsAroundItsSixteenEntries) {
  NativeUploadRing ring(1u << 20);
  for (std::uint64_t fence = 1; fence <= 40; ++fence) {
    RunFrame(ring, fence, fence);
    // From frame 8 on, this leaves the newest seven frames in flight, while 40 frames pass through
    // the sixteen entries.
    if (fence >= 8) ring.Retire(fence - 7);
    ASSERT_LE(ring.FramesInFlight(), 8u);
  }
  ring.Retire(40);
  EXPECT_EQ(ring.Tail(), ring.Head());
  EXPECT_EQ(ring.Head(), 40u * 41u / 2u);
}

// Once everything is retired the ring is empty; a run that must start on the
// next lap then fits instead of staying Full forever.
TEST(NativeUploadRingTest, DrainedRingAcceptsARunThatStartsTheNextLap) {
  NativeUploadRing ring(1024);
  RunFrame(ring, 1, 100);
  ring.Retire(1);
  ASSERT_EQ(ring.Tail(), 100u);
  ring.OpenFrame(2);
  const NativeRingAllocation run = ring.Allocate(1000, 16);
  ASSERT_EQ(run.status, NativeRingStatus::Ok);
  // From head 100 the run would cross 1024, so it starts there. Measured from tail 100 it would
  // need 1924 units; it fits because the empty ring's tail moves up too.
  EXPECT_EQ(run.position, 1024u);
  EXPECT_EQ(ring.Head(), 2024u);
  EXPECT_LE(ring.Head() - ring.Tail(), ring.Capacity());
  EXPECT_EQ(ring.Allocate(25, 1).status, NativeRingStatus::Full);  // still in flight
  ring.CloseFrame();
  ring.Retire(2);
  EXPECT_EQ(ring.Tail(), 2024u);
}

TEST(NativeUploadRingTest, EmptyFramesRetiredAfterARestartDoNotMoveTailBack) {
  NativeUploadRing ring(1024);
  RunFrame(ring, 1, 100);
  ring.Retire(1);
  ring.OpenFrame(2);  // allocates nothing; its mark is head 100
  ring.CloseFrame();
  ring.OpenFrame(3);
  ASSERT_EQ(ring.Allocate(1000, 1).position, 1024u);
  // Frame 2's mark of 100 lies behind the tail that the restart set to 1024, so retiring it must
  // leave the tail alone.
  ring.Retire(2);
  EXPECT_EQ(ring.Tail(), 1024u);
  EXPECT_EQ(ring.Allocate(25, 1).status, NativeRingStatus::Full);
}

TEST(NativeUploadRingTest, HugePositionsAreRefusedWithoutOverflow) {
  NativeUploadRing ring(std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(ring.Allocate(std::numeric_limits<std::uint64_t>::max() - 8, 1).status, NativeRingStatus::Ok);
  // The head is 8 below the 64-bit maximum. Rounding up to a multiple of 1 << 62 would pass 2^64,
  // and so would a 16-unit run on the next lap.
  EXPECT_EQ(ring.Allocate(16, 1ull << 62).status, NativeRingStatus::TooLarge);
  EXPECT_EQ(ring.Allocate(16, 1).status, NativeRingStatus::TooLarge);
}

TEST(NativeUploadRingTest, RetireFromAnotherThreadWhileAllocating) {
  NativeUploadRing ring(4096);
  std::vector<NativeUploadRing> rings;
  rings.push_back(std::move(ring));
  NativeUploadRing& shared = rings.front();
  std::thread retirer([&] {
    for (std::uint64_t completed = 0; completed <= 2000; ++completed) shared.Retire(completed);
  });
  // The retirer may pass a fence before its frame closes, so this loop retires too whenever the
  // history is full; OpenFrame would throw otherwise. Sixteen frames of 16 units take 256 of 4096,
  // so the ring itself has room.
  for (std::uint64_t fence = 1; fence <= 2000; ++fence) {
    shared.OpenFrame(fence);
    shared.Allocate(16, 16);
    shared.CloseFrame();
    while (shared.FramesInFlight() >= NativeUploadRing::kMaxFramesInFlight) shared.Retire(fence);
  }
  retirer.join();
  // Picks up frames that closed after the retirer had already gone past their fence values.
  shared.Retire(2000);
  EXPECT_EQ(shared.Tail(), shared.Head());
}

}  // namespace
}  // namespace qel::native
