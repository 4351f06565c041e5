/*
 * Checks the index arithmetic behind descriptor handles using plain numbers, without a device. The
 * slot allocator hands out single descriptors from a fixed range and reuses freed ones. The slice
 * ring hands out contiguous runs per frame, with head and tail counting on across laps, and takes
 * space back when a frame is retired.
 */
#include "native_graphics/backend/d3d12/native_descriptor_slice_ring.h"
#include "native_graphics/backend/d3d12/native_descriptor_slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

constexpr std::uint64_t kStart = 0x10000;
constexpr std::uint32_t kIncrement = 32;

TEST(NativeDescriptorSlotsTest, FreedSlotsAreReusedLastInFirstOut) {
  NativeDescriptorSlots slots(kStart, kIncrement, 2);
  const std::uint64_t first = slots.Allocate();
  const std::uint64_t second = slots.Allocate();
  EXPECT_EQ(first, kStart);
  EXPECT_EQ(second, kStart + kIncrement);
  slots.Free(first);
  EXPECT_EQ(slots.Live(), 1u);
  // One slot is free and one has never... been refused: the freed handle comes back, which fills
  // the heap of two again.
  EXPECT_EQ(slots.Allocate(), first);
  try {
    slots.Allocate();
    FAIL() << "a full heap must refuse";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "CPU descriptor heap exhausted at 2 descriptors");
  }
  // The refused call must not have changed the count.
  EXPECT_EQ(slots.Live(), 2u);
}

TEST(NativeDescriptorSlotsTest, HandlesThatAreNotLiveHereAreIgnored) {
  NativeDescriptorSlots slots(kStart, kIncrement, 4);
  const std::uint64_t live = slots.Allocate();
  const std::uint64_t freed = slots.Allocate();
  slots.Free(freed);
  // With the heap at 0x10000 and steps of 32, these include 0xFFE0 below it, 0x10080 just past its
  // four slots and 0x10010 between two slots.
  const std::uint64_t ignored[] = {
      0,                            // null handle
      kStart - kIncrement,          // below this heap
      kStart + 4 * kIncrement,      // past its capacity: another heap
      kStart + kIncrement / 2,      // not on a descriptor boundary
      kStart + 3 * kIncrement,      // never handed out
      freed,                        // already free
  };
  for (std::uint64_t handle : ignored) {
    // If the repeated free were accepted, the live count would drop to 0 and the same slot could
    // be handed out twice.
    slots.Free(handle);
    EXPECT_EQ(slots.Live(), 1u) << handle;
  }
  // Exactly one freed slot to reuse, then fresh ones: no handle comes twice.
  EXPECT_EQ(slots.Allocate(), freed);
  EXPECT_EQ(slots.Allocate(), kStart + 2 * kIncrement);
  EXPECT_EQ(slots.Allocate(), kStart + 3 * kIncrement);
  EXPECT_NE(live, freed);
}

TEST(NativeDescriptorSliceRingTest, ZeroCountIsRefused) {
  try {
    NativeDescriptorSliceRing ring(kStart, 0, kIncrement, 0);
    FAIL() << "an empty slice must refuse";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "upload ring capacity must be non-zero");
  }
}

TEST(NativeDescriptorSliceRingTest, RunsStayContiguousInsideTheSlice) {
  constexpr std::uint64_t kCpu = 0x5000;
  constexpr std::uint64_t kGpu = 0x900000;
  NativeDescriptorSliceRing ring(kCpu, kGpu, kIncrement, 100);
  ring.OpenFrame(1);
  ASSERT_EQ(ring.Allocate(10).status, NativeRingStatus::Ok);
  ring.CloseFrame();
  ring.OpenFrame(2);
  // Frame 1 holds indices 0..9, so this run covers 10..94. The CPU and GPU handles use the same
  // index from different bases.
  const NativeDescriptorRingAllocation tail_run = ring.Allocate(85);
  ASSERT_EQ(tail_run.status, NativeRingStatus::Ok);
  EXPECT_EQ(tail_run.cpu_handle, kCpu + 10 * kIncrement);
  EXPECT_EQ(tail_run.gpu_handle, kGpu + 10 * kIncrement);
  ring.CloseFrame();
  ASSERT_EQ(ring.Ring().Head(), 95u);

  ring.OpenFrame(3);
  // 101 exceeds the capacity of 100, so no retirement could help; this differs from Full, which is
  // temporary.
  EXPECT_EQ(ring.Allocate(101).status, NativeRingStatus::TooLarge);
  // Head 95: a run of 10 moves to index 0 of the next lap and needs
  // 110 - tail units; with tail 0 that does not fit.
  const NativeDescriptorRingAllocation refused = ring.Allocate(10);
  EXPECT_EQ(refused.status, NativeRingStatus::Full);
  EXPECT_EQ(refused.cpu_handle, 0u);
  EXPECT_EQ(refused.gpu_handle, 0u);
  // Retiring frame 1 moves the tail to 10, so the wrapped run needs 110 - 10 = 100 units and fits
  // exactly.
  ring.Retire(1);
  const NativeDescriptorRingAllocation wrapped = ring.Allocate(10);
  ASSERT_EQ(wrapped.status, NativeRingStatus::Ok);
  EXPECT_EQ(wrapped.cpu_handle, kCpu);
  EXPECT_EQ(wrapped.gpu_handle, kGpu);
  EXPECT_EQ(ring.Ring().HighWater(), 100u);

  // An empty run succeeds even on a full ring. It returns the handle at head 110, index 10 of the
  // second lap, and leaves the head in place.
  const NativeDescriptorRingAllocation empty = ring.Allocate(0);
  EXPECT_EQ(empty.status, NativeRingStatus::Ok);
  EXPECT_EQ(empty.cpu_handle, kCpu + 10 * kIncrement);
  EXPECT_EQ(ring.Ring().Head(), 110u);
}

}  // namespace
}  // namespace qel::native
