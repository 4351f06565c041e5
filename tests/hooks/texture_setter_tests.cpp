// The texture setter over the demo's guest setter as the oracle: the
// slot's fetch constant, the dirty mask, the slot's texture and the
// retirement of the one it replaces; the guest's setter while the thread
// captures a static group, or when a check fails before the first store.

#include "native_graphics/hooks/draw/texture_setter.h"

#include <gtest/gtest.h>

#include <string>

#include "device_setter_test_world.h"
#include "native_graphics/materials/native_static_group_tracker.h"
#include "test_support/log_capture.h"

namespace qel::native::setter_test {
namespace {

using TextureSetter = DeviceSetterWorld;

constexpr std::uint32_t kSlot = 3;
// Lower slots take higher bits: slot 0 is bit 43, slot 3 is bit 40 and slot 25 is bit 18.
constexpr std::uint64_t kSlotBit = std::uint64_t{1} << (43 - kSlot);

// A slot has six words, so slots are 24 bytes apart: slot 3, word 1 lies at kDevice + 0x44C.
std::uint32_t Fetch(std::uint32_t slot, std::uint32_t word) { return kDevice + 0x400 + 24 * slot + 4 * word; }

// Each word is merged under its own mask. In the first row, word 0 keeps bits 10 to 21 of the
// current 0xFFFFFFFF and takes the rest from header 0x00000002, which gives 0x003FFC02; word 2
// comes whole from the header.
TEST_F(TextureSetter, TheFetchWordsMergeTheHeaderIntoTheSlotsWords) {
  struct Case {
    const char* title;
    std::array<std::uint32_t, 6> header;
    std::array<std::uint32_t, 6> current;
    std::uint8_t lower;
    std::uint8_t upper;
    std::array<std::uint32_t, 6> expected;
  };
  // Word 4 holds the first level in bits 2 to 5 and the last in bits 6 to 9. A lower clamp of 9
  // lifts first level 1 to 9, so 0x04 becomes 0x24; an upper clamp of 6 cuts 15 to 6, so 0x3C0
  // becomes 0x180; 0x13 counts as 3 and gives 0x0C. Addresses lose their top three bits, and those
  // from 0xE0000000 up also gain 0x1000: 0xE0012002 becomes 0x00013002.
  const Case cases[] = {
      {"foreign bits kept",
       {0x00000002, 0x1A000002, 0x003F003F, 0x00000000, 0x00000144, 0x1A004000},
       {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
       0,
       15,
       {0x003FFC02, 0x1A000802, 0x003F003F, 0x7FF80000, 0xFFFFFD47, 0x1A0041FF}},
      {"the lower clamp lifts the first level",
       {0, 0, 0, 0, 0x00000004, 0},
       {0, 0, 0, 0, 0, 0},
       9,
       15,
       {0, 0, 0, 0, 0x00000024, 0}},
      {"the upper clamp caps the last level",
       {0, 0, 0, 0, 0x000003C0, 0},
       {0, 0, 0, 0, 0, 0},
       0,
       6,
       {0, 0, 0, 0, 0x00000180, 0}},
      {"a lower clamp above 15 is masked",
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       0x13,
       15,
       {0, 0, 0, 0, 0x0000000C, 0}},
      {"addresses at 0xE0000000 and up: the extra page",
       {0, 0xE0012002, 0, 0, 0, 0xF0034000},
       {0, 0, 0, 0, 0, 0},
       0,
       15,
       {0, 0x00013002, 0, 0, 0, 0x10035000}},
      {"the physical mask drops the top bits",
       {0xFFFFFFFF, 0x7FFFFFFF, 0, 0xFFFFFFFF, 0, 0x7FFFFFFF},
       {0, 0, 0, 0, 0, 0},
       0,
       15,
       {0xFFC003FF, 0x1FFFF7FF, 0, 0x8007FFFF, 0, 0x1FFFFE00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(NativeTextureFetchWords(c.header, c.current, c.lower, c.upper), c.expected);
  }
}

TEST_F(TextureSetter, ABindIsTheGuestSettersOnTheSameRecords) {
  struct Case {
    const char* title;
    std::uint32_t slot;
    std::uint32_t texture;
    std::uint32_t h1;  // the header's address words
    std::uint32_t h4;
    std::uint32_t h5;
    std::uint8_t lower;
    std::uint8_t upper;
    std::uint32_t cursor;
  };
  // A cursor at the queue's end leaves no room for an entry, so the setter has to refill before it
  // can retire the old texture.
  const std::uint32_t full = kQueue + kQueueSize;
  const Case cases[] = {
      {"slot 3", kSlot, kTexture, 0x1A000002, 0x144, 0x1A004000, 0, 15, kQueue},
      {"slot 25", 25, kTexture, 0x1A000002, 0x144, 0x1A004000, 0, 15, kQueue},
      {"slot 0, clamps", 0, kTexture, 0x1A000002, 0x3C4, 0x1A004000, 5, 7, kQueue},
      {"addresses at 0xE0000000 and up", kSlot, kTexture, 0xE0012002, 0x144, 0xF0034000, 0, 15, kQueue},
      {"unbind: no fetch words, still retired", kSlot, 0, 0, 0, 0, 0, 15, kQueue},
      {"a full queue refills", kSlot, kTexture, 0x1A000002, 0x144, 0x1A004000, 0, 15, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteDevice();
    Seen() = StandIns{};
    SetWord(kDevice + kDeviceBoundTexturesOffset + 4 * c.slot, kOldTexture);
    SetWord(kTexture + 32, c.h1);
    SetWord(kTexture + 44, c.h4);
    SetWord(kTexture + 48, c.h5);
    Host(kDevice + kDeviceMinMipOffset + c.slot)[0] = c.lower;
    Host(kDevice + kDeviceMaxMipOffset + c.slot)[0] = c.upper;
    SetWord(kDevice + kDeviceRetirementCursorOffset, c.cursor);
    const PPCContext ctx = Context(c.slot, c.texture, 0, 0, 0);
    PPCContext call = ctx;
    call.r6.u64 = std::uint64_t{1} << (43 - c.slot);
    // The tag byte 80 bytes below r1 becomes the top of the retirement entry, which is why the
    // entry checked below is 0x80000000 combined with the old texture's address shifted right by
    // two.
    Host(ctx.r1.u32 - 80)[0] = 0x80;
    // Read before either setter runs, since an unbind must leave this fetch word as it was.
    const std::uint32_t fetch0 = Word(Fetch(c.slot, 0));
    const Memory expected = Oracle(kTextureSetter, call);

    const PPCContext after = Native(kTextureSetter, call);
    EXPECT_EQ(FirstDifference(expected, Take()), 0u);
    EXPECT_EQ(Seen().texture, 0) << "the guest's setter ran";
    EXPECT_EQ(Word(kDevice + kDeviceBoundTexturesOffset + 4 * c.slot), c.texture);
    if (c.texture == 0) {
      EXPECT_EQ(Word(Fetch(c.slot, 0)), fetch0);
    }
    EXPECT_EQ((U64(kDevice + 0x10) & call.r6.u64) != 0, c.texture != 0);
    const std::uint32_t entry = c.cursor == full ? kRefilledQueue : kQueue;
    EXPECT_EQ(Word(entry), 0x80000000u | (kOldTexture >> 2));
    if (c.cursor == full) {
      // The refill has to see the guest's values: r1 moved down by a 160-byte frame, and this
      // return address in lr.
      EXPECT_EQ(Seen().refill_r1, ctx.r1.u32 - 160);
      EXPECT_EQ(Seen().refill_lr, 0x8213BBE0u);
    }
    EXPECT_EQ(after.lr, ctx.lr);
  }
}

// The slot, cursor, frame and tag checks come before the first store, so the guest's setter starts
// from untouched memory. The frame matters when a refill is due: r1 = 100 is less than the 160
// bytes it needs, while r1 = 60 with room in the queue fails on the tag at r1 - 80.
TEST_F(TextureSetter, AFailedCheckOrABadRefillEndsAsTheGuestsSetterAlone) {
  struct Case {
    const char* title;
    std::uint32_t slot;
    std::uint32_t r1;
    std::uint32_t cursor;
    int bad_refills;
    bool guest_survives;
    const char* error;
  };
  const std::uint32_t full = kQueue + kQueueSize;
  const std::uint32_t top = qel::test::kGuestStackTop;
  const Case cases[] = {
      {"slot 26", 26, top, kQueue, 0, true, "failed: native texture binding slot exceeds device range"},
      {"an unaligned cursor", kSlot, top, kQueue + 4, 0, true,
       "failed: invalid native resource retirement queue extent"},
      {"r1 below the frame", kSlot, 100, full, 0, false, "failed: invalid native texture setter stack"},
      {"r1 below the tag", kSlot, 60, kQueue, 0, false, "failed: invalid native texture retirement tag"},
      {"a bad refill cursor", kSlot, top, full, 1, true,
       "failed after the guest routine: invalid native resource retirement queue extent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteDevice();
    Seen() = StandIns{};
    SetWord(kDevice + kDeviceRetirementCursorOffset, c.cursor);
    PPCContext ctx = Context(c.slot, kTexture, kSlotBit);
    ctx.r1.u64 = c.r1;
    // Rows whose r1 is too low for the oracle keep this snapshot, so they require memory unchanged
    // by the call.
    Memory expected = Take();
    if (c.guest_survives) {
      Host(ctx.r1.u32 - 80)[0] = 0x80;
      expected = Oracle(kTextureSetter, ctx);
    }
    Seen().translated_only = !c.guest_survives;
    // Set after the oracle has run, so the oracle's refill is a good one and the native call meets
    // the bad cursor.
    Seen().bad_refills = c.bad_refills;
    qel::test::LogCapture log;

    Native(kTextureSetter, ctx);
    EXPECT_EQ(FirstDifference(expected, Take()), 0u);
    EXPECT_EQ(Seen().texture, 1) << "the guest's setter did not run";
    EXPECT_TRUE(log.Contains(c.error)) << log.Text();
    if (c.bad_refills != 0) {
      // The refill has already happened in guest memory when its cursor is refused. The guest's
      // setter must go on from there and retire the texture once, moving the cursor by the eight
      // bytes of one entry.
      EXPECT_EQ(Seen().refills, 1) << "the guest's setter finds the queue the refill left";
      EXPECT_EQ(Word(kDevice + kDeviceRetirementCursorOffset), kRefilledQueue + 8) << "one entry";
    }
  }
}

TEST_F(TextureSetter, WhileAStaticGroupCapturesTheGuestsSetterRunsAndTheBoundaryIsCounted) {
  struct Case {
    const char* title;
    bool native_path;
    bool reject;
  };
  // An attached tracker is enough to send the call to the guest's setter and count it, even with
  // the native path off; the reject flag adds the log line.
  const Case cases[] = {
      {"capture active", true, false},
      {"capture active, reject", true, true},
      {"path off, a tracker", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteDevice();
    Seen() = StandIns{};
    FLAGS_qel_native_material_activation_storage_() = c.native_path;
    FLAGS_qel_native_scene_reject_compatibility_storage_() = c.reject;
    const PPCContext ctx = Context(kSlot, kTexture, kSlotBit);
    const Memory expected = Oracle(kTextureSetter, ctx);
    NativeStaticGroupTracker tracker;
    // The total runs on across rows, so a row checks its growth; the tracker is new each time and
    // can be checked for exactly 1.
    const std::uint64_t before = NativeStaticGroupBoundaryTotalForTest(kBoundaryTextureBinding);
    qel::test::LogCapture log;
    {
      const NativeStaticGroupTrackerScope scope(&tracker);
      Native(kTextureSetter, ctx);
    }
    EXPECT_EQ(FirstDifference(expected, Take()), 0u);
    EXPECT_EQ(Seen().texture, 1);
    EXPECT_EQ(tracker.counts[kBoundaryTextureBinding], 1u);
    EXPECT_EQ(NativeStaticGroupBoundaryTotalForTest(kBoundaryTextureBinding) - before, 1u);
    EXPECT_EQ(log.Contains("static group compatibility boundary: texture binding"), c.reject) << log.Text();
  }
}

TEST_F(TextureSetter, WithoutTheMaterialActivationAndNoGroupTheGuestsSetterRunsAlone) {
  FLAGS_qel_native_material_activation_storage_() = false;
  const PPCContext ctx = Context(kSlot, kTexture, kSlotBit);
  const Memory expected = Oracle(kTextureSetter, ctx);
  Native(kTextureSetter, ctx);
  EXPECT_EQ(FirstDifference(expected, Take()), 0u);
  EXPECT_EQ(Seen().texture, 1);
}

}  // namespace
}  // namespace qel::native::setter_test
