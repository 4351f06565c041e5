/*
 * Exercises the scene and viewport steps of untiled rendering, from pure calculation to guest
 * memory. Scene begins and ends pair up through a set of open devices that the caller owns. A
 * requested viewport becomes a clamped one with a transform and packed scissor words, and the
 * device write puts such results into guest memory. Refusals are exceptions, and most tests
 * compare their messages.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hooks/full_scene_test_fixture.h"
#include "native_graphics/hooks/frame/untiled_scene.h"

namespace qel::native {
namespace {

using namespace full_scene_test;

// Turns a throw into its message and a normal return into "ok", so accepted and refused steps fit
// in one table.
std::string Outcome(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "ok";
}

// Begins are accepted from 0x8219C654 and ends from 0x8219C990 or 0x8219C6B8. A refused step
// leaves the set as it was: after an unaudited begin the end finds no match, while after a second
// begin or an unaudited end the first scene can still be ended.
TEST(UntiledScenePairingTest, BeginsAndEndsPairPerDeviceFromAuditedCallers) {
  struct Step {
    bool begin;
    std::uint32_t device;
    std::uint32_t caller;
    const char* outcome;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a pair from the scene end", {{true, 1, 0x8219C654, "ok"}, {false, 1, 0x8219C990, "ok"}}},
      {"a pair from the other end", {{true, 1, 0x8219C654, "ok"}, {false, 1, 0x8219C6B8, "ok"}}},
      {"two devices interleaved",
       {{true, 1, 0x8219C654, "ok"}, {true, 2, 0x8219C654, "ok"}, {false, 1, 0x8219C990, "ok"},
        {false, 2, 0x8219C990, "ok"}}},
      {"unaudited begin", {{true, 1, 0x8219C658, "untiled scene encountered an unaudited begin caller"},
                           {false, 1, 0x8219C990, "untiled scene ended without a matching begin"}}},
      {"begin twice",
       {{true, 1, 0x8219C654, "ok"}, {true, 1, 0x8219C654, "untiled scene began before prior scene ended"},
        {false, 1, 0x8219C990, "ok"}}},
      {"end twice",
       {{true, 1, 0x8219C654, "ok"}, {false, 1, 0x8219C990, "ok"},
        {false, 1, 0x8219C990, "untiled scene ended without a matching begin"}}},
      {"unaudited end keeps the scene",
       {{true, 1, 0x8219C654, "ok"}, {false, 1, 0x8219C654, "untiled scene encountered an unaudited end caller"},
        {false, 1, 0x8219C6B8, "ok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::uint32_t> devices;
    for (const Step& step : c.steps) {
      EXPECT_EQ(Outcome([&] {
                  if (step.begin) {
                    BeginUntiledScene(devices, step.device, step.caller);
                  } else {
                    EndUntiledScene(devices, step.device, step.caller);
                  }
                }),
                step.outcome);
    }
    EXPECT_TRUE(devices.empty());
  }
}

// The transform is scale and offset for x, y and z, with the y scale negated. In the clamped row a
// height of 720 from y = 360 is cut to 360 in a scene of 720, so y gets scale -180 and offset 360
// + 180 = 540. Depth 0.25 to 0.75 gives scale 0.5 and offset 0.25. A request on the right edge is
// accepted with width 0.
TEST(UntiledViewportTest, StoredViewportTransformAndScissorRows) {
  struct Case {
    const char* name;
    NativeRequestedViewport request;
    std::uint32_t scene_width;
    std::uint32_t scene_height;
    bool from_begin;
    bool scissor_enabled;
    NativeScissorRect rect;
    std::uint32_t stored_width;
    std::uint32_t stored_height;
    std::array<float, 6> transform;
    NativeScissorRect scissor;
  };
  const Case cases[] = {
      {"scene begin, whole scene", {0, 0, 1280, 720, 0.0f, 1.0f}, 1280, 720, true, false, {}, 1280, 720,
       {640.0f, 640.0f, -360.0f, 360.0f, 1.0f, 0.0f}, {0, 0, 1280, 720}},
      {"clamped to the scene", {0, 360, 1280, 720, 0.0f, 1.0f}, 1280, 720, false, false, {}, 1280, 360,
       {640.0f, 640.0f, -180.0f, 540.0f, 1.0f, 0.0f}, {0, 360, 1280, 720}},
      {"scissor inside", {0, 0, 640, 480, 0.25f, 0.75f}, 1280, 720, false, true, {100, 50, 300, 200}, 640, 480,
       {320.0f, 320.0f, -240.0f, 240.0f, 0.5f, 0.25f}, {100, 50, 300, 200}},
      {"scissor wider than the viewport", {8, 8, 16, 16, 0.0f, 1.0f}, 64, 64, false, true, {0, 0, 64, 64}, 16, 16,
       {8.0f, 16.0f, -8.0f, 16.0f, 1.0f, 0.0f}, {8, 8, 24, 24}},
      {"request at the right edge", {64, 0, 16, 16, 0.0f, 1.0f}, 64, 64, false, false, {}, 0, 16,
       {0.0f, 64.0f, -8.0f, 8.0f, 1.0f, 0.0f}, {64, 0, 64, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeUntiledViewport out = ComputeUntiledViewport(c.request, c.scene_width, c.scene_height, c.from_begin,
                                                             c.scissor_enabled, c.rect, {0x80008000u, 0});
    EXPECT_EQ(out.stored.width, c.stored_width);
    EXPECT_EQ(out.stored.height, c.stored_height);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out.transform[i], c.transform[i]) << i;
    EXPECT_EQ(out.scissor.left, c.scissor.left);
    EXPECT_EQ(out.scissor.top, c.scissor.top);
    EXPECT_EQ(out.scissor.right, c.scissor.right);
    EXPECT_EQ(out.scissor.bottom, c.scissor.bottom);
    // The word packs left in the low half and top in the high half, and bits 15 and 31 of the word
    // passed in survive. For left 100 and top 50 that is 0x80328064.
    EXPECT_EQ(out.scissor_top_left,
              0x80008000u | static_cast<std::uint32_t>(c.scissor.left) | static_cast<std::uint32_t>(c.scissor.top) << 16);
    EXPECT_EQ(out.scissor_bottom_right,
              static_cast<std::uint32_t>(c.scissor.right) | static_cast<std::uint32_t>(c.scissor.bottom) << 16);
  }
}

TEST(UntiledViewportTest, ContractRows) {
  struct Case {
    NativeRequestedViewport request;
    std::uint32_t width;
    std::uint32_t height;
    bool from_begin;
  };
  // A scene begin has to cover the scene from its origin, so an x of 8 or a height of 704 fails.
  // Other requests may be smaller, but an origin beyond the edge fails, as 1281 does in a width of
  // 1280, and so do scene widths of 0 and 16385.
  const Case refused[] = {
      {{8, 0, 1280, 720, 0, 1}, 1280, 720, true},  {{0, 0, 1280, 704, 0, 1}, 1280, 720, true},
      {{0, 0, 16, 16, 0, 1}, 0, 720, false},      {{0, 0, 16, 16, 0, 1}, 16385, 720, false},
      {{1281, 0, 16, 16, 0, 1}, 1280, 720, false}, {{0, 721, 16, 16, 0, 1}, 1280, 720, false},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Outcome([&] { ComputeUntiledViewport(c.request, c.width, c.height, c.from_begin, false, {}, {}); }),
              "unsupported native scene viewport contract");
  }
}

TEST(UntiledViewportTest, TheStateBlockTakesExactly24Bytes) {
  std::array<std::uint8_t, 28> bytes{};
  EXPECT_EQ(Outcome([&] { WriteGuestStateBlock({bytes.data(), 28}, {}); }), "CPU guest state block size mismatch");
  // The six words are stored high byte first: 1 ends up in byte 3, 6 in byte 23, and byte 24, past
  // the block, stays 0.
  EXPECT_EQ(Outcome([&] { WriteGuestStateBlock({bytes.data(), 24}, {1, 2, 3, 4, 5, 6}); }), "ok");
  EXPECT_EQ(bytes[3], 1);
  EXPECT_EQ(bytes[23], 6);
  EXPECT_EQ(bytes[24], 0);
}

using UntiledWriteTest = FullSceneTest;

TEST_F(UntiledWriteTest, TheViewportLandsInTheDeviceState) {
  // Both seeds show that old bits survive: this flags word gains 0xFC and goes from 0x100 to
  // 0x1FC, and the scissor word keeps its top bit.
  SetWord(kTestDevice + kGuestDeviceFlagsOffset + 4, 0x00000100);
  SetWord(kTestDevice + kGuestDeviceScissorOffset, 0x80000000);
  const NativeRequestedViewport request{0, 0, 1280, 720, 0.0f, 1.0f};
  WriteUntiledViewport(reader, kTestDevice, kOwner, request, true);
  const std::uint32_t block = kTestDevice + kGuestDeviceStateBlockOffset;
  EXPECT_EQ(Word(block + 8), 1280u);
  EXPECT_EQ(Word(block + 12), 720u);
  EXPECT_FLOAT_EQ(Float(block + 20), 1.0f);
  const std::uint32_t transform = kTestDevice + kGuestDeviceTransformOffset;
  EXPECT_FLOAT_EQ(Float(transform), 640.0f);
  EXPECT_FLOAT_EQ(Float(transform + 8), -360.0f);
  EXPECT_FLOAT_EQ(Float(transform + 12), 360.0f);
  EXPECT_EQ(Word(kTestDevice + kGuestDeviceScissorOffset), 0x80000000u);
  EXPECT_EQ(Word(kTestDevice + kGuestDeviceScissorOffset + 4), 1280u | 720u << 16);
  EXPECT_EQ(Word(kTestDevice + kGuestDeviceFlagsOffset + 4), 0x1FCu);
  EXPECT_EQ(Word(kTestDevice + kGuestDeviceFlagsOffset), 0u);
}

TEST_F(UntiledWriteTest, AFailedWriteStoresNothing) {
  // The flags word, written last, sits on a read-only page.
  ASSERT_TRUE(memory.LookupHeap(kTestDevice)->Protect(kTestDevice, 0x1000, kuv::memory::kMemoryProtectRead));
  const NativeRequestedViewport request{0, 0, 1280, 720, 0.0f, 1.0f};
  EXPECT_NE(Outcome([&] { WriteUntiledViewport(reader, kTestDevice, kOwner, request, true); }), "ok");
  EXPECT_EQ(Word(kTestDevice + kGuestDeviceStateBlockOffset + 8), 0u);
  EXPECT_EQ(Word(kTestDevice + kGuestDeviceTransformOffset), 0u);
  EXPECT_EQ(Word(kTestDevice + kGuestDeviceScissorOffset + 4), 0u);
}

TEST_F(UntiledWriteTest, RandomDeviceWordsNeverCrash) {
  // A fixed seed repeats the same values on every run, and the braced request evaluates its draws
  // from left to right, so a failing round can be reproduced.
  std::mt19937 random(1226);
  for (int round = 0; round < 500; ++round) {
    for (std::uint32_t offset = 0x3058; offset < 0x3080; offset += 4) SetWord(kTestDevice + offset, Next(random));
    SetWord(kTestDevice + kGuestDeviceScissorEnableOffset, Next(random) % 2);
    SetWord(kOwner + kSceneOwnerWidthOffset, Next(random) % 20000);
    SetWord(kOwner + kSceneOwnerHeightOffset, Next(random) % 20000);
    const NativeRequestedViewport request{Next(random) % 20000, Next(random) % 20000, Next(random), Next(random),
                                          static_cast<float>(Next(random) % 3), static_cast<float>(Next(random) % 3)};
    // Every ninth round uses a device between 0xFFFFF000 and 0xFFFFFFFC, where adding a field
    // offset such as 0x3058 wraps past 32 bits.
    const std::uint32_t device = round % 9 == 0 ? 0xFFFFF000 + (Next(random) & 0xFFC) : kTestDevice;
    // The outcome is not checked, because sizes up to 19999 can be accepted or refused; an
    // exception is a valid answer here.
    Outcome([&] { WriteUntiledViewport(reader, device, kOwner, request, round % 2 == 0); });
  }
  SUCCEED();
}

}  // namespace
}  // namespace qel::native
