#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "guest_records_target_clear.h"
#include "hooks/resource_hooks_test_table.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_guest_targets.h"
#include "test_support/log_capture.h"
#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native::resource_test {
namespace {

// The addresses are spaced so that no record overlaps another, and they appear in the log as
// 0x40003000 for the owner, 0x40009000 for the texture and 0x4000a000 for the surface.
constexpr std::uint32_t kOwner = kData + 0x3000;
constexpr std::uint32_t kTexture = kData + 0x9000;
constexpr std::uint32_t kSurface = kData + 0xA000;
constexpr std::uint32_t kEngine = kData + 0x5000;
constexpr std::uint32_t kSizes = kData + 0x5100;
constexpr std::uint32_t kDevice = kData + 0x10000;

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

class TargetHooksTest : public ResourceHooksTest {
 protected:
  void WriteOwner(const GuestRenderTargetOwner& owner) {
    BigEndianWriter writer = GuestRecordWriter(base(), kOwner, kRenderTargetOwnerSize);
    WriteRenderTargetOwner(writer, owner);
  }
  // The hook recognises its callers by the link register and may borrow stack below r1, which is
  // why both are parameters here.
  PPCContext Surface(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint32_t multisample,
                     std::uint32_t caller, std::uint32_t stack = kStackTop) {
    PPCContext ctx{};
    ctx.r1.u64 = stack;
    ctx.r3.u64 = width;
    ctx.r4.u64 = height;
    ctx.r5.u64 = format;
    ctx.r6.u64 = multisample;
    ctx.lr = caller;
    return Call(kGuestAllocateDeviceSurface, ctx);
  }
  PPCContext End() {
    PPCContext ctx{};
    ctx.r3.u64 = kOwner;
    return Call(kGuestEndRenderTarget, ctx);
  }
  // Writes 1280x720 into the sizes record and the engine record before each call. The hook expects
  // to find these values, and a test can see afterwards whether they were replaced.
  PPCContext Resolution(std::uint32_t caller = kReturnFromEngineInit) {
    StoreU32(base(), kSizes, 1280);
    StoreU32(base(), kSizes + 4, 720);
    StoreU32(base(), kEngine + 76, 1280);
    StoreU32(base(), kEngine + 80, 720);
    PPCContext ctx{};
    ctx.r7.u64 = kSizes;
    ctx.r8.u64 = kEngine;
    ctx.lr = caller;
    return Call(kGuestInitializeEngineResources, ctx);
  }
};

// A tile covers 80x16 samples, so 1280x720 needs 16 * 45 = 720. Multisample 1 doubles the height,
// 2 doubles width and height, and the wide format doubles the total: 2560x1440 at 2 gives 64 * 180
// * 2 = 23040.
TEST(DeviceSurfaceTiles, CountsEdramTiles) {
  EXPECT_EQ(DeviceSurfaceTiles(1280, 720, 0x1A200186, 0), 720u);
  EXPECT_EQ(DeviceSurfaceTiles(2560, 1440, kGuestWideColourFormat, 2), 23040u);
  EXPECT_EQ(DeviceSurfaceTiles(1280, 720, kGuestWideColourFormat, 1), 2u * 90 * 16);
  // Both sizes are doubled, then rounded up: 8589934590 / 16 gives 0x20000000 and 8589934590 / 80
  // gives 107374183. The arithmetic has to be 64 bits wide from the doubling onwards.
  EXPECT_EQ(DeviceSurfaceTiles(0xFFFFFFFF, 0xFFFFFFFF, 0x20, 2), 2u * 0x20000000ull * 107374183ull);
}

TEST_F(TargetHooksTest, OnlyTheTwoCallersPlaceLargeSurfacesAndTheFirstFourAreLogged) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t multisample;
    std::uint32_t caller;
    bool placed;
  };
  // Five of the six calls need 23040 tiles, more than the 2048 there are. The fourth needs 16 * 45
  // * 2 = 1440 and fits, so it is not placed although its caller is one of the two.
  const Case cases[] = {
      {2560, 1440, 2, 0x82147418, true}, {2560, 1440, 2, 0x82147454, true}, {2560, 1440, 2, 0x82147500, false},
      {1280, 720, 0, 0x82147418, false}, {2560, 1440, 2, 0x82147418, true}, {2560, 1440, 2, 0x82147454, true},
  };
  qel::test::LogCapture log;
  Guest::handle = kSurface;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.caller);
    // Marks the word where a placement block would begin, so a block that was zeroed can be told
    // from stack that was never touched.
    StoreU32(base(), kStackTop - 0x10, 0xAAAAAAAA);
    const PPCContext after = Surface(test.width, test.height, kGuestWideColourFormat, test.multisample, test.caller);
    EXPECT_EQ(after.r1.u32, kStackTop) << "the caller's stack pointer stays";
    EXPECT_EQ(after.r3.u32, kSurface);
    if (test.placed) {
      // The hook opens a 32-byte frame below the caller's stack pointer and passes the block in
      // its upper half through r7. The old stack pointer is stored at the bottom of the frame, as
      // the calling convention asks.
      EXPECT_EQ(Guest::seen_r1, kStackTop - 32);
      EXPECT_EQ(Guest::seen_r7, kStackTop - 16);
      EXPECT_EQ(Guest::seen_words, kStackTop) << "the back chain";
      EXPECT_EQ(LoadU32(base(), kStackTop - 16), 0u) << "a zeroed placement block";
    } else {
      EXPECT_EQ(Guest::seen_r1, kStackTop);
      EXPECT_EQ(Guest::seen_r7, 0u);
      EXPECT_EQ(LoadU32(base(), kStackTop - 0x10), 0xAAAAAAAAu);
    }
  }
  // One guest call per case, so a placed allocation is not followed by a second, plain one.
  EXPECT_EQ(Guest::calls[8].load(), 6);
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Native device surface beyond guest EDRAM:"), 4u) << text;
  EXPECT_NE(text.find("Native device surface beyond guest EDRAM: caller=0x82147418, 2560x1440, format=0x1a200020, "
                      "MSAA=2, tiles=23040 > 2048; caller placement, handle=0x4000a000"),
            std::string::npos)
      << text;
}

// With r1 at 0x800 the hook refuses to build its frame. The allocation then has to go ahead
// without a placement, and this one refusal must not switch the overrides off.
TEST_F(TargetHooksTest, APlacementOnATooLowStackRunsTheGuestRoutineOnce) {
  qel::test::LogCapture log;
  Guest::handle = kSurface;
  const PPCContext after = Surface(2560, 1440, kGuestWideColourFormat, 2, 0x82147418, 0x800);
  EXPECT_EQ(Guest::calls[8].load(), 1);
  EXPECT_EQ(Guest::seen_r7, 0u);
  EXPECT_EQ(after.r3.u32, kSurface);
  EXPECT_TRUE(log.Contains("invalid stack for native device surface placement")) << log.Text();
  EXPECT_FALSE(NativeOverridesStopped());
}

TEST_F(TargetHooksTest, DepthSurfacesGetNativeDepthTargetsWithoutMultisample) {
  qel::test::LogCapture log;
  Guest::handle = kSurface;
  // A multisampled depth surface is still described in the registry, because the guest owns it
  // either way. Only the native target is withheld.
  Surface(1280, 720, kGuestDepthStencilFormat, 1, 0x82150000);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_FALSE(Registries().depth_targets.contains(kSurface));
    EXPECT_EQ(Registries().surface_descriptions.at(kSurface).multisample, 1u);
  }
  EXPECT_TRUE(log.Contains("Native depth allocation: 1280x720, MSAA=1 not supported")) << log.Text();
  // The guest returns the same handle again, now without multisampling, so the new allocation
  // replaces the earlier description and adds the target.
  Surface(1280, 720, kGuestDepthStencilFormat, 0, 0x82150000);
  EXPECT_TRUE(log.Contains("Native depth allocation: handle=0x4000a000, 1280x720, host=D32S8 (development)"));
  BridgeLock lock(BridgeInstance());
  // The native target carries a format number of its own, while the description keeps the guest's
  // format word.
  EXPECT_EQ(Registries().depth_targets.at(kSurface).format, 20u);
  EXPECT_EQ(Registries().surface_descriptions.at(kSurface).format, kGuestDepthStencilFormat);
}

// Walks through allocation, registration, begin, end and render state creation with both flags
// off. The registries must stay empty while each guest routine still runs.
TEST_F(TargetHooksTest, GateClosedOnlyThePlacementActs) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  FLAGS_qel_native_owned_render_state_storage_() = false;
  qel::test::LogCapture log;
  Guest::handle = kSurface;
  Surface(2560, 1440, kGuestWideColourFormat, 2, 0x82147418);
  EXPECT_EQ(Guest::seen_r7, kStackTop - 16) << "the placement keeps the guest inside its EDRAM whatever the gates";
  Surface(1280, 720, kGuestDepthStencilFormat, 0, 0x82150000);
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  PPCContext ctx{};
  ctx.r3.u64 = kOwner;
  Call(kGuestRegisterRenderTarget, ctx);
  Call(kRenderTargetBeginAddress, ctx);
  End();
  Guest::result = kDevice;
  ctx.r3.u64 = 0x5000;
  ctx.r4.u64 = 128;
  ctx.lr = kReturnFromRenderStateAllocation;
  Call(kGuestAllocateRenderState, ctx);
  // Two surfaces, one registration, one end and one render state allocation make the 5. The begin
  // is not part of this sum.
  EXPECT_EQ(Guest::calls[8].load() + Guest::calls[10].load() + Guest::calls[11].load() + Guest::calls[12].load(), 5);
  EXPECT_FALSE(log.Contains("Native render target")) << log.Text();
  EXPECT_FALSE(log.Contains("Native depth allocation"));
  EXPECT_FALSE(log.Contains("zeroed device"));
  BridgeLock lock(BridgeInstance());
  EXPECT_TRUE(Registries().surface_descriptions.empty());
  EXPECT_TRUE(Registries().depth_targets.empty());
  EXPECT_TRUE(Registries().render_targets.empty());
  EXPECT_TRUE(Registries().render_target_scopes.empty());
  EXPECT_TRUE(BridgeInstance().render_state->publications.entries.empty());
}

TEST_F(TargetHooksTest, RegistersTheTargetAndEndsItsScope) {
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r3.u64 = kOwner;
  Call(kGuestRegisterRenderTarget, ctx);
  EXPECT_TRUE(log.Contains("Native render target: owner=0x40003000, texture=0x40009000, surface=0x4000a000, 64x32"))
      << log.Text();
  // Opens the scope directly, without the guest's begin routine, so the test controls which owner
  // is on top.
  PushNativeRenderTargetScope(kOwner);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(Registries().current_colour_target, kSurface);
  }
  End();
  EXPECT_EQ(Guest::calls[11].load(), 1);
  // Nothing was drawn or cleared between begin and end, so the target counts as unwritten and
  // there is no valid resolve.
  EXPECT_TRUE(log.Contains("Native render target: begins=1, valid_resolves=0, unwritten=1")) << log.Text();
  BridgeLock lock(BridgeInstance());
  EXPECT_TRUE(Registries().render_target_scopes.empty());
  // Ending the scope restores the colour target that was current before it, here 0 for none. The
  // texture stays registered, as it outlives the scope.
  EXPECT_EQ(Registries().current_colour_target, 0u);
  EXPECT_TRUE(Registries().textures.contains(kTexture));
}

// The guest's current target as the draws describe it from the registries:
// the open scope's registered target, then nothing once it ended (its
// previous colour target was none); an unknown scope hides the colour
// surface.
TEST_F(TargetHooksTest, TheCurrentTargetIsTheOpenScopesRegisteredTarget) {
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  PPCContext ctx{};
  ctx.r3.u64 = kOwner;
  Call(kGuestRegisterRenderTarget, ctx);
  const auto describe = [] {
    BridgeLock lock(BridgeInstance());
    return DescribeCurrentTargetLocked(GuestTargetStateLocked(BridgeInstance()));
  };
  // Registration alone does not make a target current; a scope has to be open over it.
  EXPECT_EQ(describe().present, 0u);
  PushNativeRenderTargetScope(kOwner);
  NativeTargetDescription open = describe();
  EXPECT_EQ(open.present, 1u);
  EXPECT_EQ(open.width, 64u);
  EXPECT_EQ(open.height, 32u);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(open.target, Registries().render_targets.at(kOwner).native.target.get());
    // A scope over an owner the registries do not know describes nothing.
    Registries().render_target_scopes.push_back({kOwner + 0x100, kSurface});
  }
  EXPECT_EQ(describe().present, 0u);
  {
    BridgeLock lock(BridgeInstance());
    // Takes the foreign scope off again, since an end only matches the scope on top and would
    // otherwise be reported as unbalanced.
    Registries().render_target_scopes.pop_back();
  }
  End();
  EXPECT_EQ(describe().present, 0u);
}

// The guest clear of a registered target's surface defines the target when
// it covers it whole, so the end's resolve copies it; any other clear leaves
// it unwritten. The guest's clear runs every time.
TEST_F(TargetHooksTest, AClearCoveringTheTargetWholeDefinesWhatItsEndResolves) {
  struct Case {
    const char* name;
    std::uint32_t device;
    std::uint32_t rectangles;
    std::uint32_t scissor;
    std::uint32_t viewport_width;
    std::uint8_t mode;
    std::uint32_t flags;
    bool valid;
    const char* line;
  };
  // A clear counts as whole only without rectangles, without scissor, with mode 0 and with a
  // viewport equal to the target. Each skipped case breaks one of these. The last case passes a
  // device whose fields lie past 2^32, as 0xFFFFF000 + 0x2F88 is 0x100001F88.
  const Case cases[] = {
      {"whole", kDevice, 0, 0, 64, 0, 0x1, true,
       "Native color clear: surface=0x4000a000, slot=0, ARGB=0x80ff0000, initialized=true"},
      {"slot 2 of three", kDevice, 0, 0, 64, 0, 0x7, true, "slot=2, ARGB=0x80ff0000, initialized=true"},
      {"rectangles", kDevice, kData + 0x200, 0, 64, 0, 0x1, false,
       "Native color clear skipped: surface=0x4000a000, rectangles=0x40000200, viewport=64x32, target=64x32"},
      {"scissor", kDevice, 0, 1, 64, 0, 0x1, false, "Native color clear skipped: surface=0x4000a000, rectangles=0x0"},
      {"narrow viewport", kDevice, 0, 0, 32, 0, 0x1, false, "viewport=32x32, target=64x32"},
      {"target mode", kDevice, 0, 0, 64, 0x20, 0x1, false, "Native color clear skipped:"},
      {"depth only", kDevice, 0, 0, 64, 0, 0x10, false, nullptr},
      {"device past the address space", 0xFFFFF000u, 0, 0, 64, 0, 0x1, false,
       "Native color clear: guest shader reference overflow"},
  };
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  // The device holds one surface word per colour slot, from 0x2F88 on. Slot 2 keeps the target's
  // surface throughout, but it only matters when the clear flags include bit 2.
  for (std::uint32_t slot = 0; slot < 3; ++slot) StoreU32(base(), kDevice + 0x2F88 + 4 * slot, slot == 2 ? kSurface : 0);
  int clears = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PPCContext registration{};
    registration.r3.u64 = kOwner;
    Call(kGuestRegisterRenderTarget, registration);
    // Single-slot and depth-only cases put the surface into slot 0. For flags 0x7 that slot is
    // emptied, so slot 2 is the only match and the log has to name it.
    if (c.flags == 0x1 || c.flags == 0x10) StoreU32(base(), kDevice + 0x2F88, kSurface);
    if (c.flags == 0x7) StoreU32(base(), kDevice + 0x2F88, 0);
    StoreU32(base(), kDevice + 0x2D40, c.scissor);
    // Four words in the order x, y, width, height. The height always fits the target, so the width
    // alone decides whether the viewport covers it.
    const std::uint32_t viewport[4] = {0, 0, c.viewport_width, 32};
    for (std::uint32_t i = 0; i < 4; ++i) StoreU32(base(), kDevice + 0x3058 + 4 * i, viewport[i]);
    *PPCHostAddress(base(), kDevice + 0x2A38) = c.mode;
    PushNativeRenderTargetScope(kOwner);
    qel::test::LogCapture log;
    PPCContext clear{};
    clear.r3.u64 = c.device;
    clear.r5.u64 = c.rectangles;
    clear.r6.u64 = c.flags;
    clear.r7.u64 = 0x80FF0000;
    Call(kGuestClear, clear);
    // Raised by one in every case, skipped and failed ones included: the native clear never
    // replaces the guest's.
    EXPECT_EQ(Guest::calls[16].load(), ++clears);
    // The end has to come before the check, because it is the resolve that turns the written state
    // into a valid or invalid result.
    End();
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    } else {
      // Flag 0x10 selects no colour slot, so the colour path must stay silent and not even report
      // a skip.
      EXPECT_FALSE(log.Contains("Native color clear")) << log.Text();
    }
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(Registries().render_targets.at(kOwner).native.result.valid, c.valid);
  }
}

// Two native targets of different sizes mirroring one guest surface: the
// clear covers one whole and defines it, and leaves the other unwritten.
TEST_F(TargetHooksTest, OneSurfaceMirroredByTwoTargetsIsClearedOnOneAndMarkedUnwrittenOnTheOther) {
  // The second record directly follows the first, so writing it leaves the first one whole.
  constexpr std::uint32_t kSecondOwner = kOwner + kRenderTargetOwnerSize;
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  {
    BigEndianWriter writer = GuestRecordWriter(base(), kSecondOwner, kRenderTargetOwnerSize);
    // Same guest surface but another texture and a size of 32x32, so one clear of that surface
    // concerns both targets.
    WriteRenderTargetOwner(writer, {kTexture + 0x100, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 32,
                                    32, 1});
  }
  for (const std::uint32_t owner : {kOwner, kSecondOwner}) {
    PPCContext registration{};
    registration.r3.u64 = owner;
    Call(kGuestRegisterRenderTarget, registration);
  }
  {
    BridgeLock lock(BridgeInstance());
    // Both flags start opposite to what is expected, so each check passes only if the clear
    // changed that target.
    Registries().render_targets.at(kOwner).native.written = false;
    Registries().render_targets.at(kSecondOwner).native.written = true;
  }
  StoreU32(base(), kDevice + 0x2F88, kSurface);
  StoreU32(base(), kDevice + 0x2D40, 0);
  // The viewport equals the 64x32 target. It is larger than the 32x32 one, which still counts as
  // not covered: the sizes have to match.
  const std::uint32_t viewport[4] = {0, 0, 64, 32};
  for (std::uint32_t i = 0; i < 4; ++i) StoreU32(base(), kDevice + 0x3058 + 4 * i, viewport[i]);
  *PPCHostAddress(base(), kDevice + 0x2A38) = 0;
  PPCContext clear{};
  clear.r3.u64 = kDevice;
  clear.r6.u64 = 0x1;
  clear.r7.u64 = 0xFF102030;
  Call(kGuestClear, clear);
  BridgeLock lock(BridgeInstance());
  EXPECT_TRUE(Registries().render_targets.at(kOwner).native.written) << "the 64x32 target is cleared";
  EXPECT_FALSE(Registries().render_targets.at(kSecondOwner).native.written) << "the 32x32 one is not covered";
}

// A viewport off the origin skips the native clear; a flagged slot whose
// surface word is 0 matches no target. Of each kind of line only the
// first five of the process are logged.
TEST_F(TargetHooksTest, AnOffsetViewportSkipsAZeroSurfaceMatchesNothingAndFiveLinesOfEachAreLogged) {
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  PPCContext registration{};
  registration.r3.u64 = kOwner;
  Call(kGuestRegisterRenderTarget, registration);
  StoreU32(base(), kDevice + 0x2D40, 0);
  *PPCHostAddress(base(), kDevice + 0x2A38) = 0;
  // Marks the target written, clears with the given surface and viewport x, and returns the flag
  // afterwards. True means the clear defined the target or left it alone, and false means it took
  // the flag away.
  const auto clear = [&](std::uint32_t surface, std::uint32_t x) {
    StoreU32(base(), kDevice + 0x2F88, surface);
    const std::uint32_t viewport[4] = {x, 0, 64, 32};
    for (std::uint32_t i = 0; i < 4; ++i) StoreU32(base(), kDevice + 0x3058 + 4 * i, viewport[i]);
    {
      BridgeLock lock(BridgeInstance());
      Registries().render_targets.at(kOwner).native.written = true;
    }
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r6.u64 = 0x1;
    ctx.r7.u64 = 0xFF102030;
    Call(kGuestClear, ctx);
    BridgeLock lock(BridgeInstance());
    return Registries().render_targets.at(kOwner).native.written;
  };
  qel::test::LogCapture log;
  EXPECT_TRUE(clear(0, 0)) << "a zero surface left the target alone";
  // The true above would also follow from a native clear, so the missing log line is what proves
  // that nothing matched.
  EXPECT_FALSE(log.Contains("Native color clear")) << log.Text();
  EXPECT_FALSE(clear(kSurface, 8)) << "an offset viewport leaves the target unwritten";
  EXPECT_TRUE(log.Contains("Native color clear skipped: surface=0x4000a000, rectangles=0x0, viewport=64x32, "
                           "target=64x32"))
      << log.Text();
  // Together with the call above this makes 7 clears and 8 skips, both past the limit of five. The
  // effect on the target must go on after the logging has stopped.
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(clear(kSurface, 0));
    EXPECT_FALSE(clear(kSurface, 8));
  }
  EXPECT_EQ(Count(log.Text(), "Native color clear: surface="), 5u) << log.Text();
  EXPECT_EQ(Count(log.Text(), "Native color clear skipped: surface="), 5u) << log.Text();
}

// The depth part of the clear: the depth surface's native target is
// cleared when the clear covers it whole, otherwise it loses the flags the
// clear would have defined; a surface without a native target is left
// alone. The guest's clear runs every time.
TEST_F(TargetHooksTest, AClearCoveringTheDepthTargetWholeClearsItNativelyAndAnyOtherLosesItsFlags) {
  struct Case {
    const char* name;
    std::uint32_t surface;
    std::uint32_t rectangles;
    std::uint32_t viewport_x;
    std::uint32_t flags;
    double depth;
    bool has_stencil;
    bool depth_defined;
    bool stencil_defined;
    const char* line;
  };
  // Flag 0x10 stands for depth and 0x20 for stencil. A clear that does not cover the target drops
  // only what it names: the offset viewport with 0x10 loses depth and keeps stencil. A clear that
  // is refused as invalid leaves both flags as they were.
  const Case cases[] = {
      {"depth", kSurface, 0, 0, 0x10, 1.0, true, true, false, "flags=0x10, depth=1, stencil=7"},
      {"depth and stencil", kSurface, 0, 0, 0x30, 0.5, true, true, true, "flags=0x30, depth=0.5, stencil=7"},
      {"rectangles", kSurface, kData + 0x200, 0, 0x30, 1.0, true, false, false, nullptr},
      {"offset viewport", kSurface, 0, 8, 0x10, 1.0, true, false, true, nullptr},
      {"stencil without stencil", kSurface, 0, 0, 0x20, 1.0, false, true, true,
       "Native depth clear: invalid native depth/stencil clear"},
      {"depth beyond one", kSurface, 0, 0, 0x10, 2.0, true, true, true,
       "Native depth clear: invalid native depth/stencil clear"},
      {"surface without a native target", kSurface + 0x100, 0, 0, 0x30, 1.0, true, true, true, nullptr},
  };
  Guest::handle = kSurface;
  // Creates the native depth target through the allocation hook, so the cases below can look it up
  // by the surface handle.
  Surface(1280, 720, kGuestDepthStencilFormat, 0, 0x82150000);
  StoreU32(base(), kDevice + 0x2D40, 0);
  int clears = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      BridgeLock lock(BridgeInstance());
      NativeDepthTarget& target = Registries().depth_targets.at(kSurface);
      target.has_stencil = c.has_stencil;
      target.depth_cleared = true;
      target.stencil_cleared = true;
      // Cases expected to clear start with both flags off, so a true can only come from the clear.
      // The others start with both on, so a loss shows.
      if (c.line != nullptr && std::string(c.line).starts_with("flags")) {
        target.depth_cleared = false;
        target.stencil_cleared = false;
      }
    }
    // The depth surface's word lies 16 bytes after the first colour slot. The last case names a
    // surface with no native target, and the flags of the existing one must not move.
    StoreU32(base(), kDevice + 0x2F98, c.surface);
    const std::uint32_t viewport[4] = {c.viewport_x, 0, 1280, 720};
    for (std::uint32_t i = 0; i < 4; ++i) StoreU32(base(), kDevice + 0x3058 + 4 * i, viewport[i]);
    qel::test::LogCapture log;
    PPCContext clear{};
    clear.r3.u64 = kDevice;
    clear.r5.u64 = c.rectangles;
    clear.r6.u64 = c.flags;
    // The depth value travels in the first floating-point argument register, not among the integer
    // ones.
    clear.f[1].f64 = c.depth;
    // Only the low byte is the stencil value: 0x107 is logged as stencil=7.
    clear.r9.u64 = 0x107;
    Call(kGuestClear, clear);
    EXPECT_EQ(Guest::calls[16].load(), ++clears);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    } else {
      EXPECT_FALSE(log.Contains("Native depth clear")) << log.Text();
    }
    BridgeLock lock(BridgeInstance());
    const NativeDepthTarget& target = Registries().depth_targets.at(kSurface);
    EXPECT_EQ(target.depth_cleared, c.depth_defined);
    EXPECT_EQ(target.stencil_cleared, c.stencil_defined);
  }
}

TEST_F(TargetHooksTest, OtherFormatWordsAreNotMirrored) {
  // Two records that must not be mirrored: the first has a format word outside the known ones, the
  // second has good formats but a null texture. Neither may leave a target or a texture behind,
  // and the guest registers both.
  WriteOwner({kTexture, kSurface, 0x12345678, kRenderTargetFormatB, 64, 32, 1});
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r3.u64 = kOwner;
  Call(kGuestRegisterRenderTarget, ctx);
  WriteOwner({0, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  Call(kGuestRegisterRenderTarget, ctx);
  EXPECT_EQ(Guest::calls[10].load(), 2);
  EXPECT_TRUE(log.Contains("Native render target: invalid native render target registration")) << log.Text();
  BridgeLock lock(BridgeInstance());
  EXPECT_TRUE(Registries().render_targets.empty());
  EXPECT_TRUE(Registries().textures.empty());
}

// The first end finds no scope at all, the second finds one that belongs to another owner. Both
// are reported, and the foreign scope must not be popped in place of the missing one.
TEST_F(TargetHooksTest, AnUnbalancedEndIsLoggedAndTheGuestRoutineRuns) {
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  qel::test::LogCapture log;
  End();
  PushNativeRenderTargetScope(kOwner + 0x100);
  End();
  EXPECT_EQ(Guest::calls[11].load(), 2);
  EXPECT_EQ(Count(log.Text(), "Native render target end: unbalanced native render target scope"), 2u) << log.Text();
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(Registries().render_target_scopes.size(), 1u) << "the other owner's scope stays";
}

TEST_F(TargetHooksTest, AnInactiveOwnerOnlyRunsTheGuestRoutine) {
  // The last field marks the owner inactive. No scope is open here either, yet the end must not be
  // called unbalanced, so this field has to be looked at before the scopes.
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 0});
  qel::test::LogCapture log;
  End();
  EXPECT_EQ(Guest::calls[11].load(), 1);
  EXPECT_FALSE(log.Contains("Native render target")) << log.Text();
}

TEST_F(TargetHooksTest, TheBeginsLineFollowsItsCadence) {
  WriteOwner({kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  qel::test::LogCapture log;
  for (int begin = 1; begin <= 2000; ++begin) {
    PushNativeRenderTargetScope(kOwner);
    End();
  }
  const std::string text = log.Text();
  // The first five begins are logged, then every thousandth: 1 to 5, 1000 and 2000 make 7 lines.
  EXPECT_EQ(Count(text, "Native render target: begins="), 7u) << text;
  for (const char* begins : {"begins=1,", "begins=5,", "begins=1000,", "begins=2000,"}) {
    EXPECT_NE(text.find(begins), std::string::npos) << begins;
  }
  EXPECT_EQ(text.find("begins=6,"), std::string::npos);
}

// Width, height and pixel count are limited separately. 7680x2160 is 16588800 pixels and passes,
// 8192x2049 is 16785408 and does not. 8193x600 has far fewer pixels and fails on its width alone,
// and 639 or 479 fall below the smallest size.
TEST(RenderDimensions, FollowTheRenderSizeLimits) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool accepted;
  };
  for (const Case& test :
       {Case{7680, 2160, true}, Case{8192, 2049, false}, Case{640, 480, true}, Case{639, 480, false},
        Case{8193, 600, false}, Case{0, 0xFFFFFFFF, true}, Case{0, 479, false}, Case{1920, 479, false}}) {
    SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height));
    if (test.accepted) {
      EXPECT_NO_THROW(CheckNativeRenderDimensions(test.width, test.height));
    } else {
      EXPECT_THROW(CheckNativeRenderDimensions(test.width, test.height), std::runtime_error);
    }
  }
}

TEST_F(TargetHooksTest, TheResolutionIsWrittenForItsCallerOnly) {
  SetNativeRenderDimensionsForTest(7680, 2160, true);
  qel::test::LogCapture log;
  // A call from any other return address must leave the guest's 1280x720 as it is.
  Resolution(0x82100000);
  EXPECT_EQ(LoadU32(base(), kSizes), 1280u);
  Resolution();
  EXPECT_EQ(Guest::calls[9].load(), 2);
  EXPECT_EQ(Guest::seen_words, 7680u) << "written before the guest routine";
  EXPECT_EQ(LoadU32(base(), kSizes + 4), 2160u);
  EXPECT_EQ(LoadU32(base(), kEngine + 76), 7680u);
  EXPECT_EQ(LoadU32(base(), kEngine + 80), 2160u);
  EXPECT_TRUE(log.Contains("Native render resolution selected: 7680x2160 (engine resource initialization)"));
}

TEST_F(TargetHooksTest, ARefusedResolutionWritesNothingAndTheGuestRoutineRunsOnce) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t engine_word;
    const char* message;
  };
  // The first case fails on the size itself, at 16785408 pixels. In the second the size is fine,
  // but the engine record holds 1281 where the hook expects 1280, so it must not overwrite a
  // record it does not recognise.
  const Case cases[] = {
      {"too many pixels", 8192, 2049, 1280, "native render dimensions outside the render size limits"},
      {"contract changed", 1920, 1080, 1281, "native resolution initialization contract changed"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Guest::Reset();
    SetNativeRenderDimensionsForTest(test.width, test.height, true);
    qel::test::LogCapture log;
    StoreU32(base(), kEngine + 76, test.engine_word);
    PPCContext ctx{};
    // The call is put together by hand, since Resolution would write 1280 back over the engine
    // word under test.
    StoreU32(base(), kSizes, 1280);
    StoreU32(base(), kSizes + 4, 720);
    ctx.r7.u64 = kSizes;
    ctx.r8.u64 = kEngine;
    ctx.lr = kReturnFromEngineInit;
    Call(kGuestInitializeEngineResources, ctx);
    EXPECT_EQ(Guest::calls[9].load(), 1);
    EXPECT_EQ(LoadU32(base(), kSizes), 1280u);
    EXPECT_EQ(LoadU32(base(), kSizes + 4), 720u);
    EXPECT_EQ(LoadU32(base(), kEngine + 76), test.engine_word);
    EXPECT_TRUE(log.Contains(test.message)) << log.Text();
    EXPECT_FALSE(NativeOverridesStopped());
  }
}

// Both records have to change together, or the engine would start with two different sizes. One
// unwritable record must therefore keep the other from being written.
TEST_F(TargetHooksTest, AResolutionThatCannotWriteBothRecordsWritesNeither) {
  // The engine record on a read-only page: the sizes record alone would be
  // writable.
  constexpr std::uint32_t kReadOnlyEngine = kData + 0x20000;
  SetNativeRenderDimensionsForTest(1920, 1080, true);
  StoreU32(base(), kSizes, 1280);
  StoreU32(base(), kSizes + 4, 720);
  StoreU32(base(), kReadOnlyEngine + 76, 1280);
  // Comes after the store above, which needs the page writable. The 0x10000 bytes start at
  // 0x40020000, so the sizes record at 0x40005100 stays outside them.
  ASSERT_TRUE(memory.LookupHeap(kReadOnlyEngine)->Protect(kReadOnlyEngine, 0x10000, kuv::memory::kMemoryProtectRead));
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r7.u64 = kSizes;
  ctx.r8.u64 = kReadOnlyEngine;
  ctx.lr = kReturnFromEngineInit;
  Call(kGuestInitializeEngineResources, ctx);
  EXPECT_EQ(Guest::calls[9].load(), 1);
  EXPECT_EQ(LoadU32(base(), kSizes), 1280u);
  EXPECT_EQ(LoadU32(base(), kSizes + 4), 720u);
  // The failure is reported by the override's name and address, and the guest routine takes over
  // for this one call.
  EXPECT_TRUE(log.Contains("override \"sub_82139A40\" at 82139A40 failed")) << log.Text();
  EXPECT_FALSE(NativeOverridesStopped());
}

TEST_F(TargetHooksTest, ANewDeviceStartsFromAZeroRenderState) {
  Guest::result = kDevice;
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r3.u64 = 0x5000;
  // The size 128 and the return address together mark the allocation as a device. The call further
  // down changes only the size and must publish nothing.
  ctx.r4.u64 = 128;
  ctx.lr = kReturnFromRenderStateAllocation;
  Call(kGuestAllocateRenderState, ctx);
  EXPECT_TRUE(log.Contains("Native render-state zeroed device: device=0x40010000")) << log.Text();
  {
    BridgeLock lock(BridgeInstance());
    const NativeRenderStatePublication& state = BridgeInstance().render_state->publications.entries.at(kDevice);
    // A device fresh from allocation is known to be all zero, so its whole state, the blend factor
    // included, can be owned before any setter has run.
    EXPECT_EQ(state.ownership_flags, kOwnedRenderStateComplete);
    EXPECT_EQ(state.last_producer, 0x82139638u);
    EXPECT_TRUE(state.blend_factor_owned);
  }
  // Another size or caller is not a device.
  ctx.r4.u64 = 64;
  Call(kGuestAllocateRenderState, ctx);
  EXPECT_EQ(Count(log.Text(), "zeroed device"), 1u);

  // The setter hook takes the four blend factors from the device's memory, where they lie as
  // consecutive float words from 0x2860 on. Four different values make a swapped order visible.
  StoreU32(base(), kDevice + 0x2860, std::bit_cast<std::uint32_t>(0.25f));
  StoreU32(base(), kDevice + 0x2864, std::bit_cast<std::uint32_t>(0.5f));
  StoreU32(base(), kDevice + 0x2868, std::bit_cast<std::uint32_t>(0.75f));
  StoreU32(base(), kDevice + 0x286C, std::bit_cast<std::uint32_t>(1.0f));
  ctx.r3.u64 = kDevice;
  Call(kGuestSetBlendFactor, ctx);
  {
    BridgeLock lock(BridgeInstance());
    const NativeRenderStatePublication& state = BridgeInstance().render_state->publications.entries.at(kDevice);
    EXPECT_EQ(state.blend_factor, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
    // Blend factors have their own producer field, separate from the last producer checked above.
    EXPECT_EQ(state.blend_factor_producer, 0x82135418u);
  }
  StoreU32(base(), kDevice + 52, 1);
  Call(kGuestReleaseRenderState, ctx);
  EXPECT_EQ(Guest::calls[13].load(), 1);
  BridgeLock lock(BridgeInstance());
  // The publication has to go with the device, or a later device at the same address would inherit
  // the old state.
  EXPECT_FALSE(BridgeInstance().render_state->publications.entries.contains(kDevice));
}

}  // namespace
}  // namespace qel::native::resource_test
