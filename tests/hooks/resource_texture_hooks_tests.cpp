/*
 * Calls the hooked guest routines for texture import, allocation, render target registration and
 * release, and checks what they leave in the bridge's registries, in the log and in the load
 * timing counters. A test usually sets what the fake guest hands back (Guest::handle and
 * Guest::result), puts a DDS image in guest memory, fills the argument registers of a PPCContext
 * and makes the call. The bridge's registries are read under a BridgeLock, and no hooked call is
 * made while a test holds one. A log capture starts only after those calls whose lines must not
 * match.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooks/resource_hooks_test_table.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "test_support/log_capture.h"

namespace qel::native::resource_test {
namespace {

// The log texts below fix kData at 0x40000000: kHandle is kData + 0x8000 and is printed as
// 0x40008000. An image at kDds has 0x6000 bytes before it would reach kHandle.
constexpr std::uint32_t kVariable = kData + 0x400;
constexpr std::uint32_t kDds = kData + 0x2000;
constexpr std::uint32_t kHandle = kData + 0x8000;

class TextureHooksTest : public ResourceHooksTest {
 protected:
  // r1 + 0x94 names the handle variable; the DDS bytes at r4, r5 long.
  PPCContext Import(std::uint32_t source, std::uint32_t size, std::uint32_t variable = kVariable) {
    // The stack slot holds the address of the handle variable, not the handle, so one more guest
    // read lies between the two. The bad-import row with an unmapped variable depends on that
    // second step.
    StoreU32(base(), kStackTop + 0x94, variable);
    PPCContext ctx{};
    ctx.r1.u64 = kStackTop;
    ctx.r4.u64 = source;
    ctx.r5.u64 = size;
    return Call(kGuestImportTexture, ctx);
  }
  // Only writes a side by side DDS image at kDds and returns its byte count for r5; the import is
  // the caller's next step. The address is fixed, so a second call overwrites the first image.
  std::uint32_t ImportImage(std::uint32_t side) {
    const std::vector<std::uint8_t> dds = BuildDdsImage(side, 0xFF00FF00);
    Put(kDds, dds);
    return static_cast<std::uint32_t>(dds.size());
  }
  // Takes the bridge lock itself, so callers use it while they hold none.
  bool Imported(std::uint32_t handle) {
    BridgeLock lock(BridgeInstance());
    return Registries().textures.contains(handle);
  }
};

// Counter 2 belongs to the guest's import routine. The hook has to run it exactly once, keep its
// inside-import mark up while it runs, and register the texture under the handle the guest gave.
TEST_F(TextureHooksTest, ImportsTheSnapshotUnderTheHandle) {
  Guest::handle = kHandle;
  Guest::result = 0;
  const std::uint32_t size = ImportImage(4);
  qel::test::LogCapture log;
  Import(kDds, size);
  EXPECT_EQ(Guest::calls[2].load(), 1);
  EXPECT_TRUE(Guest::seen_inside_import) << "the loader's inner routines run inside the import";
  EXPECT_TRUE(Imported(kHandle));
  EXPECT_TRUE(log.Contains("Native texture bridge: handle=0x40008000, 4x4, mips=1, cube=false, loads=1")) << log.Text();
  // The mark must not outlast the call, or later guest calls would look as if they ran inside an
  // import.
  EXPECT_FALSE(InsideTextureImport());
}

TEST_F(TextureHooksTest, ImportingAHandleTwiceReplacesItAndCountsBoth) {
  Guest::handle = kHandle;
  Guest::result = 0;
  // The image is written while the arguments are evaluated, so it is in guest memory before the
  // body of Import makes the call.
  Import(kDds, ImportImage(4));
  // Started after the first import, so only the second one's line can match. The loads figure is a
  // running count and reads 2, while the registry still holds one texture, now 8 wide instead of
  // 4.
  qel::test::LogCapture log;
  Import(kDds, ImportImage(8));
  EXPECT_TRUE(log.Contains("handle=0x40008000, 8x8, mips=1, cube=false, loads=2")) << log.Text();
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(Registries().textures.size(), 1u);
  EXPECT_EQ(Registries().textures.at(kHandle).width, 8u);
}

TEST_F(TextureHooksTest, ANegativeLoaderResultImportsNothing) {
  Guest::handle = kHandle;
  // A 32-bit result with its top bit set, sign-extended to the 64-bit register, so it is negative
  // at either width.
  Guest::result = 0xFFFFFFFF80004005ull;
  qel::test::LogCapture log;
  Import(kDds, ImportImage(4));
  // The guest routine still runs once: its failure is known only after it has returned.
  EXPECT_EQ(Guest::calls[2].load(), 1);
  EXPECT_FALSE(Imported(kHandle));
  EXPECT_FALSE(log.Contains("Native texture bridge")) << log.Text();
}

// The limit is inclusive: 0x10000000 bytes (256 MiB) pass the size check and 0x10000001 do not.
TEST_F(TextureHooksTest, ASourceOf256MiBIsCopiedOneByteMoreIsRefused) {
  constexpr std::uint32_t kLarge = 0x50000000;
  constexpr std::uint32_t kLimit = 0x10000000;
  // Commits 64 KiB more than the limit, so the byte past it is readable too and the second import
  // can fail on its size alone, not on unmapped memory.
  ASSERT_TRUE(memory.LookupHeap(kLarge)->AllocFixed(
      kLarge, kLimit + 0x10000, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
      kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  Guest::handle = kHandle;
  Guest::result = 0;
  {
    // Held in its own scope so that it ends before the second capture begins.
    qel::test::LogCapture log;
    Import(kLarge, kLimit);
    EXPECT_FALSE(log.Contains("snapshot failed")) << log.Text();
    // Zero bytes are no DDS file: the creation refuses and counts an error.
    EXPECT_TRUE(log.Contains("(errors=1)")) << log.Text();
  }
  qel::test::LogCapture log;
  Import(kLarge, kLimit + 1);
  EXPECT_TRUE(log.Contains("Native texture bridge: snapshot failed: texture source exceeds size limit")) << log.Text();
  // The first import left the error count at 1. The refused snapshot gives its own message and
  // logs no count of 2.
  EXPECT_FALSE(log.Contains("errors=2"));
  // Both imports reached the guest, so a source the bridge refuses does not keep the game's own
  // loader from running.
  EXPECT_EQ(Guest::calls[2].load(), 2);
  EXPECT_FALSE(Imported(kHandle));
}

TEST_F(TextureHooksTest, BadImportsGiveTheirMessageAndChangeNoRegistry) {
  struct Case {
    const char* name;
    std::uint32_t stack;
    std::uint32_t variable;
    std::uint32_t handle;
    std::uint32_t source;
    std::uint32_t size;
    const char* message;
  };
  const std::uint32_t good = ImportImage(4);
  // Each row spoils one input. The stack row fails by arithmetic: 0xFFFFFFF0 + 0x94 is
  // 0x100000084, past 32 bits. The last row starts four bytes into the image and is four bytes
  // shorter, so it ends at the same byte and lacks only the start of the file.
  const Case cases[] = {
      {"handle variable unmapped", kStackTop, 0x30000000, kHandle, kDds, good, "(errors=1)"},
      {"null handle", kStackTop, kVariable, 0, kDds, good,
       "Native texture bridge: guest texture creation returned null (errors=1)"},
      {"stack at 2^32", 0xFFFFFFF0, kVariable, kHandle, kDds, good,
       "Native texture bridge: snapshot failed: guest shader reference overflow"},
      {"source unmapped", kStackTop, kVariable, kHandle, 0x30000000, good, "Native texture bridge: snapshot failed"},
      {"not a DDS file", kStackTop, kVariable, kHandle, kDds + 4, good - 4, "(errors=1)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    {
      BridgeLock lock(BridgeInstance());
      // New bridge resources and a reset guest for each row let "(errors=1)" hold in more than one
      // of them and calls[2] be 1 in all.
      BridgeInstance().resources = MakeBridgeResources();
    }
    Guest::Reset();
    Guest::handle = test.handle;
    Guest::result = 0;
    qel::test::LogCapture log;
    // Import always uses kStackTop, both for r1 and for the slot it writes. The row with another
    // stack therefore builds its own context and stores no variable address.
    if (test.stack == kStackTop) {
      Import(test.source, test.size, test.variable);
    } else {
      PPCContext ctx{};
      ctx.r1.u64 = test.stack;
      ctx.r4.u64 = test.source;
      ctx.r5.u64 = test.size;
      Call(kGuestImportTexture, ctx);
    }
    // Whatever the bridge makes of the input, the guest's import has run once, and the empty
    // registry below shows that no half-made entry stays behind.
    EXPECT_EQ(Guest::calls[2].load(), 1);
    EXPECT_TRUE(log.Contains(test.message)) << log.Text();
    BridgeLock lock(BridgeInstance());
    EXPECT_TRUE(Registries().textures.empty());
  }
}

// Guest::handle is still kHandle at the allocation, so the guest hands out the address of the
// imported texture a second time. The old texture must go, or lookups by handle would find the
// earlier image.
TEST_F(TextureHooksTest, AnAllocationOverAnImportErasesIt) {
  Guest::handle = kHandle;
  Guest::result = 0;
  Import(kDds, ImportImage(4));
  ASSERT_TRUE(Imported(kHandle));
  PPCContext ctx{};
  // The record checked below takes its width from r3, height from r4, levels from r6, format from
  // r8, type from r10 and caller from lr. The register values all differ, so a mixed-up register
  // would show.
  ctx.r3.u64 = 256;
  ctx.r4.u64 = 128;
  ctx.r5.u64 = 1;
  ctx.r6.u64 = 9;
  ctx.r7.u64 = 2;
  ctx.r8.u64 = 0x1A200186;
  ctx.r9.u64 = 3;
  ctx.r10.u64 = 4;
  ctx.lr = 0x82150010;
  Call(kGuestAllocateTexture, ctx);
  // An import sets this to true, so false here shows that the allocation ran with the mark down
  // again.
  EXPECT_FALSE(Guest::seen_inside_import);
  EXPECT_FALSE(Imported(kHandle));
  BridgeLock lock(BridgeInstance());
  const NativeTextureAllocation& record = Registries().texture_allocations.at(kHandle);
  EXPECT_EQ(record.width, 256u);
  EXPECT_EQ(record.height, 128u);
  EXPECT_EQ(record.levels, 9u);
  EXPECT_EQ(record.format, 0x1A200186u);
  EXPECT_EQ(record.type, 4u);
  EXPECT_EQ(record.caller, 0x82150010u);
}

TEST_F(TextureHooksTest, ReleaseOfATargetsSurfaceHandleRemovesTheTarget) {
  constexpr std::uint32_t kOwner = kData + 0x3000;
  constexpr std::uint32_t kTexture = kData + 0x9000;
  constexpr std::uint32_t kSurface = kData + 0xA000;
  // The owner record has to be in guest memory before the registration, which receives only its
  // address in r3.
  BigEndianWriter writer = GuestRecordWriter(base(), kOwner, kRenderTargetOwnerSize);
  WriteRenderTargetOwner(writer, {kTexture, kSurface, kRenderTargetPlainFormatA, kRenderTargetFormatB, 64, 32, 1});
  PPCContext ctx{};
  ctx.r3.u64 = kOwner;
  Call(kGuestRegisterRenderTarget, ctx);
  {
    BridgeLock lock(BridgeInstance());
    ASSERT_TRUE(Registries().render_targets.contains(kOwner));
  }
  qel::test::LogCapture log;
  // The registry is keyed by owner, yet the release names the surface, so the hook has to find the
  // target through the handles it recorded.
  ctx.r3.u64 = kSurface;
  Call(kGuestReleaseResource, ctx);
  EXPECT_EQ(Guest::calls[7].load(), 1);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_FALSE(Registries().render_targets.contains(kOwner));
    EXPECT_TRUE(Registries().textures.contains(kTexture)) << "only the release of the texture drops it";
  }
  EXPECT_FALSE(log.Contains("released handle")) << log.Text();
  // Registering the target also entered its texture. That entry outlives the target and goes only
  // with this second release, which is the one that logs a released handle.
  ctx.r3.u64 = kTexture;
  Call(kGuestReleaseResource, ctx);
  EXPECT_TRUE(log.Contains("Native texture bridge: released handle=0x40009000, resident=0")) << log.Text();
}

// The address is a tracked buffer with a subscription, named by one scene
// surface, the texture of another (the current one) and a middleware shader.
TEST_F(TextureHooksTest, AReleasedAddressKeepsNoRecordAnObjectReusingItInherits) {
  constexpr std::uint32_t kObject = kData + 0x5000;
  constexpr std::uint32_t kPhysical = 0x00100000;
  NativeWriteSubscriptions& buffers = TrackedModelBuffers();
  // The hub holds the registry of write subscriptions and has a mutex of its own, which is taken
  // below to look into it directly.
  NativeWriteSubscriptionHub& hub = *buffers.hub;
  {
    BridgeLock lock(BridgeInstance());
    buffers.Register(kObject, NativeModelBufferKind::kVertex, kPhysical, 16, 8, kPhysical);
    BridgeResources& resources = ResourcesLocked(BridgeInstance());
    resources.scene_surfaces.AddAddress(0x1111, kObject);
    // A neighbour four bytes on, under the same surface. It must survive, which shows that the
    // release matches the exact address and keeps the rest of the surface's list.
    resources.scene_surfaces.AddAddress(0x1111, kObject + 4);
    resources.scene_surfaces.SetTexture(0x2222, kObject);
    resources.scene_surfaces.current = 0x2222;
    resources.middleware_shaders.shaders[kObject] = {};
  }
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r3.u64 = kObject;
  Call(kGuestReleaseResource, ctx);
  EXPECT_EQ(Guest::calls[7].load(), 1);
  // The count of 2 is made up of surface 0x1111, which lists the address, and surface 0x2222,
  // which has it as its texture.
  EXPECT_TRUE(log.Contains(
      "Native resource release: address=0x40005000, subscription=true, scene_surfaces=2, middleware_shaders=1"))
      << log.Text();
  {
    BridgeLock lock(BridgeInstance());
    BridgeResources& resources = ResourcesLocked(BridgeInstance());
    EXPECT_EQ(buffers.Find(kObject), nullptr);
    EXPECT_EQ(resources.scene_surfaces.Find(0x1111)->addresses, std::vector<std::uint32_t>{kObject + 4});
    EXPECT_EQ(resources.scene_surfaces.Find(0x2222)->texture, 0u);
    EXPECT_FALSE(resources.scene_surfaces.Find(0x2222)->surface.has_value());
    // Surface 0x2222 was the current one and has just lost its texture, so the selection is
    // cleared along with it.
    EXPECT_FALSE(resources.scene_surfaces.current.has_value());
    EXPECT_FALSE(resources.middleware_shaders.shaders.contains(kObject));
  }
  // A texture now made at the address: writes into the old buffer's range
  // reach no subscription, and its own release finds none.
  Guest::handle = kObject;
  PPCContext allocation{};
  Call(kGuestAllocateTexture, allocation);
  {
    const std::lock_guard lock(hub.mutex);
    EXPECT_FALSE(hub.registry.subscriptions.contains(kObject));
    int reached = 0;
    // Counts the subscriptions that a write to the old buffer's 16 bytes would reach.
    NotifyWriteSubscriptions(hub.registry, kPhysical, 16, [&](std::uint32_t, NativeWriteSubscription&) { ++reached; });
    EXPECT_EQ(reached, 0);
  }
  qel::test::LogCapture second;
  // ctx still names kObject in r3, so this releases the new texture. No record of the old object
  // is left to report, and the new allocation's record goes.
  Call(kGuestReleaseResource, ctx);
  EXPECT_FALSE(second.Contains("Native resource release")) << second.Text();
  BridgeLock lock(BridgeInstance());
  EXPECT_FALSE(Registries().texture_allocations.contains(kObject));
}

// An address in no registry: the guest's release still runs, and the texture imported before
// stays.
TEST_F(TextureHooksTest, ReleaseOfAnUnknownAddressChangesNothing) {
  Guest::handle = kHandle;
  Guest::result = 0;
  Import(kDds, ImportImage(4));
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r3.u64 = kData + 0x123000;
  Call(kGuestReleaseResource, ctx);
  EXPECT_EQ(Guest::calls[7].load(), 1);
  EXPECT_TRUE(Imported(kHandle));
  EXPECT_FALSE(log.Contains("Native texture bridge")) << log.Text();
}

// Moves on by 1000 at each reading and keeps its value between calls, so a span between two
// readings is never zero.
std::int64_t SteppingClock() {
  static std::int64_t now = 0;
  return now += 1000;
}

// The counters only grow, so the test compares two snapshots and expects a difference, not fixed
// totals.
TEST_F(TextureHooksTest, TheLoadTraceAddsTheImportsAndReleasesSpans) {
  Guest::handle = kHandle;
  Guest::result = 0;
  const std::uint32_t size = ImportImage(4);
  const auto calls = [](const LoadTimingSnapshot& snapshot, LoadTimingCategory category) {
    return snapshot[static_cast<std::size_t>(category)];
  };
  const auto bytes = [](const LoadTimingSnapshot& snapshot, LoadTimingCategory category) {
    // A snapshot is one flat array of blocks, each kLoadTimingCategories long. The call counts are
    // the first block and the byte counts the fourth, so category c has its bytes at 3 *
    // kLoadTimingCategories + c.
    return snapshot[3 * kLoadTimingCategories + static_cast<std::size_t>(category)];
  };
  SetHookClockForTest(&SteppingClock);
  const LoadTimingSnapshot off = ReadLoadTimingSnapshot();
  Import(kDds, size);
  EXPECT_EQ(ReadLoadTimingSnapshot(), off) << "nothing while the option is off";
  // Set by hand and set back below. Only EXPECT checks are used in this test, so no early exit can
  // leave the flag or the test clock in place.
  FLAGS_qel_native_load_trace_storage_() = true;
  Import(kDds, size);
  PPCContext ctx{};
  ctx.r3.u64 = kHandle;
  Call(kGuestReleaseResource, ctx);
  FLAGS_qel_native_load_trace_storage_() = false;
  SetHookClockForTest(nullptr);
  const LoadTimingSnapshot on = ReadLoadTimingSnapshot();
  // The import adds one call to each of the four texture categories, and the release adds the one
  // to ResourceDestroy.
  for (const LoadTimingCategory category :
       {LoadTimingCategory::TextureSnapshot, LoadTimingCategory::TextureGuest, LoadTimingCategory::TextureLockWait,
        LoadTimingCategory::TextureCreate, LoadTimingCategory::ResourceDestroy}) {
    EXPECT_EQ(calls(on, category), calls(off, category) + 1) << static_cast<int>(category);
  }
  EXPECT_EQ(bytes(on, LoadTimingCategory::TextureSnapshot), bytes(off, LoadTimingCategory::TextureSnapshot) + size);
  EXPECT_EQ(bytes(on, LoadTimingCategory::TextureCreate), bytes(off, LoadTimingCategory::TextureCreate) + size);
}

// With the gate closed the hooks still have to pass each call on to the guest, since the game
// needs its loader either way; only the bridge's own import is left out.
TEST_F(TextureHooksTest, InnerLoaderRoutinesRunWithTheGateClosed) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  for (const std::uint32_t address : {0x821FFB38u, 0x822001E0u, 0x822009B0u}) Call(address, PPCContext{});
  Guest::handle = kHandle;
  Import(kDds, ImportImage(4));
  EXPECT_EQ(Guest::calls[3].load() + Guest::calls[4].load() + Guest::calls[5].load(), 3);
  EXPECT_EQ(Guest::calls[2].load(), 1);
  EXPECT_FALSE(Imported(kHandle));
}

}  // namespace
}  // namespace qel::native::resource_test
