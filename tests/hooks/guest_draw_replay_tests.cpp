#include "native_graphics/hooks/draw/native_guest_draw_replay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_device_block_overlay.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

// The regions must not overlap: the highest device field used here, 0x3360, ends well below
// kItems, and items 0x100 apart leave room for 16 before kTexture.
constexpr std::uint32_t kDevice = 0x82090000;
constexpr std::uint32_t kItems = 0x82094000;
constexpr std::uint32_t kTexture = 0x82095000;
constexpr std::uint32_t kOldTexture = 0x82095100;
constexpr std::uint32_t kTextureObject = 0x82095200;
constexpr std::uint32_t kQueue = 0x82096000;
constexpr std::uint32_t kGrownQueue = 0x82096800;
constexpr std::uint32_t kConstants = 0x82097000;

struct GuestCalls {
  std::vector<std::uint32_t> bound;     // r3 of each guest binding call
  std::vector<std::uint64_t> bound_lr;
  std::vector<std::uint32_t> grown_lr;
  std::vector<std::uint32_t> grown_r1;
};
GuestCalls& Calls() {
  static GuestCalls calls;
  return calls;
}
void Binding(PPCContext& ctx, std::uint8_t*) {
  Calls().bound.push_back(ctx.r3.u32);
  Calls().bound_lr.push_back(ctx.lr);
}
// Mimics the guest's growth contract: r3 holds the device on entry and the new queue on return,
// and the new end is stored at device + 0x3360. The write cursor at 0x335C is left alone, so its
// later value shows what the replay wrote.
void Growth(PPCContext& ctx, std::uint8_t* base) {
  Calls().grown_lr.push_back(static_cast<std::uint32_t>(ctx.lr));
  Calls().grown_r1.push_back(ctx.r1.u32);
  kuv::StoreBE32(PPCHostAddress(base, ctx.r3.u32 + 0x3360), kGrownQueue + 0x100);
  ctx.r3.u64 = kGrownQueue;
}
const PPCFuncMapping kFunctions[] = {{0x821B94E8, &Binding}, {0x82141440, &Growth}, {0, nullptr}};

// A guest device block and the replay's guest calls: the real guest binding
// and growth routes over table stand-ins, the activation recorded.
class GuestDrawReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Start(test::GuestTestImage(kFunctions));
    // The record is a function-local static and would otherwise carry calls over from the previous
    // test.
    Calls() = GuestCalls{};
    ctx.r1.u64 = test::kGuestStackTop;
    calls = GuestNativeReplayCalls();
    calls.activate = [this](const PPCContext&, std::uint8_t*, std::uint32_t item, std::uint32_t device) {
      EXPECT_EQ(device, kDevice);
      activated.push_back(item);
    };
    // Write cursor and end of the retirement queue. Entries take 8 bytes, so 0x100 bytes hold 32
    // of them, and the queue is full once the two words are equal.
    world.SetWord(kDevice + 0x335C, kQueue);
    world.SetWord(kDevice + 0x3360, kQueue + 0x100);
    world.SetWord(kDevice + 0x2A20, 0x1);
    world.SetWord(kOldTexture, 0x1);
  }
  void TearDown() override { world.Stop(); }

  // Pairs entry i with the item at kItems + 0x100 * i, which is how the expectations identify an
  // entry.
  NativeStaticWorldHandoff Replay(std::vector<NativeHandoffEntry> entries) {
    std::vector<NativeModelDrawItem> items;
    for (std::uint32_t i = 0; i < entries.size(); ++i) items.push_back({0, 0, kItems + 0x100 * i});
    return ReplayNativeModelHandoff(reader, kDevice, NativeMaterialState{}, samplers, entries, items, ctx, world.base(),
                                    calls, counters);
  }
  // Returns the exception's text, or an empty string when the replay succeeds, so both outcomes
  // can be compared with EXPECT_EQ.
  std::string ReplayError(std::vector<NativeHandoffEntry> entries) {
    try {
      Replay(std::move(entries));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::string ErrorOfGrow(std::uint32_t kind) {
    try {
      GrowNativeRetirementQueue(ctx, world.base(), kDevice, kind);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // With null effects there is nothing to apply, so an entry that owns no final sampler slot falls
  // back to the activation.
  static NativeHandoffEntry Entry(std::uint32_t mask, std::shared_ptr<const NativeReplayBindEffects> effects = nullptr) {
    NativeHandoffEntry entry;
    entry.sampler_mask = mask;
    entry.effects = std::move(effects);
    return entry;
  }
  static std::shared_ptr<const NativeReplayBindEffects> Texture(std::uint32_t slot, std::uint32_t texture) {
    auto effects = std::make_shared<NativeReplayBindEffects>();
    // The leading false means the third field is the texture's own address; true makes it the
    // address of a pointer to an object that holds the texture.
    effects->textures.push_back({false, slot, texture, {}, false, {}});
    return effects;
  }

  // Must stay above reader, whose initialiser uses world: members are constructed in declaration
  // order.
  test::GuestTestWorld world;
  GuestReader reader{world.base(), &world.memory};
  PPCContext ctx{};
  NativeReplayCalls calls;
  NativeReplayCounters counters;
  NativeMaterialSamplerStates samplers{};
  std::vector<std::uint32_t> activated;
};

TEST_F(GuestDrawReplayTest, OneEntryCallsTheGuestBindingOnce) {
  Replay({Entry(0x1)});
  EXPECT_EQ(Calls().bound, (std::vector<std::uint32_t>{kItems}));
  EXPECT_EQ(Calls().bound_lr, (std::vector<std::uint64_t>{kModelReplayReturn}));
  EXPECT_TRUE(activated.empty());
  EXPECT_EQ(counters.replays, 1u);
}

TEST_F(GuestDrawReplayTest, TheItemsThatOwnAFinalSamplerSlot) {
  std::vector<NativeHandoffEntry> entries{Entry(0x1), Entry(0x2), Entry(0x1)};
  // The last entry to set a mask bit owns that slot. With masks 1, 2, 1, entry 2 takes slot 0 from
  // entry 0 and entry 1 keeps slot 1, leaving entry 0 without any.
  EXPECT_EQ(MarkGuestReplayedEntries(entries), (std::vector<std::uint32_t>{1, 2}));
  Replay(entries);
  EXPECT_EQ(Calls().bound, (std::vector<std::uint32_t>{kItems + 0x100, kItems + 0x200}));
  EXPECT_EQ(activated, (std::vector<std::uint32_t>{kItems})) << "no bind effects: the activation";
}

TEST_F(GuestDrawReplayTest, AppliedBindEffectsTakeNoActivation) {
  Replay({Entry(0x1, Texture(3, kTexture)), Entry(0x1)});
  EXPECT_TRUE(activated.empty());
  EXPECT_EQ(world.Word(kDevice + 0x2FF0 + 3 * 4), kTexture);
  // Slot n is flagged at bit 43 - n of the double word at 0x10, so slot 3 sets bit 40.
  EXPECT_NE(world.U64(kDevice + 0x10) & (std::uint64_t{1} << (43 - 3)), 0u);
}

TEST_F(GuestDrawReplayTest, TextureSlots25And26) {
  // Mask 0 keeps the first entry from owning a sampler slot, so its effects are applied directly
  // and reach the slot check. Slot 25 is the last one accepted.
  EXPECT_EQ(ReplayError({Entry(0, Texture(25, kTexture)), Entry(0x1)}), "");
  EXPECT_EQ(ReplayError({Entry(0, Texture(26, kTexture)), Entry(0x1)}),
            "native texture binding slot exceeds device range");
}

TEST_F(GuestDrawReplayTest, AHeaderAddressAtTheTopViewIsTranslated) {
  world.SetWord(kTexture + 28 + 4, 0xE0001000);
  Replay({Entry(0, Texture(2, kTexture)), Entry(0x1)});
  // Each slot has a 24-byte record from 0x400. The address 0xE0001000 loses its top bits and gains
  // 0x1000, giving 0x2000, which the mask leaves unchanged.
  EXPECT_EQ(world.Word(kDevice + 0x400 + 2 * 24 + 4), 0x00002000u & 0x3FFFF7FFu);
}

TEST_F(GuestDrawReplayTest, TheLinkWordChainsTheOldTexture) {
  world.SetWord(kDevice + 0x2FF0 + 4 * 4, kOldTexture);
  // With this word set, the replaced texture receives it at offset 8 and no queue entry is
  // written. The next test leaves it unset and gets an entry instead.
  world.SetWord(kDevice + 0x2A1C, 0x55667788);
  Replay({Entry(0, Texture(4, kTexture)), Entry(0x1)});
  EXPECT_EQ(world.Word(kOldTexture + 8), 0x55667788u);
  EXPECT_EQ(world.Word(kDevice + 0x335C), kQueue) << "nothing queued";
}

TEST_F(GuestDrawReplayTest, AFullQueueGrowsOnce) {
  world.SetWord(kDevice + 0x2FF0 + 4 * 4, kOldTexture);
  // Cursor equal to end, so the first retirement has to grow the queue.
  world.SetWord(kDevice + 0x335C, kQueue + 0x100);
  // The tag for a texture retirement is read 224 bytes below the stack pointer, while the growth
  // call itself runs with r1 lowered by 304.
  world.SetWord(test::kGuestStackTop - 224, 0x80000000);
  Replay({Entry(0, Texture(4, kTexture)), Entry(0x1)});
  EXPECT_EQ(Calls().grown_lr, (std::vector<std::uint32_t>{0x8213BBE0}));
  EXPECT_EQ(Calls().grown_r1, (std::vector<std::uint32_t>{test::kGuestStackTop - 304}));
  // The high word is the tag ORed with the address shifted right by two: 0x82095100 becomes
  // 0x20825440, then 0xA0825440. The low word is all ones.
  EXPECT_EQ(world.U64(kGrownQueue), (std::uint64_t{0x80000000u | (kOldTexture >> 2)} << 32) | 0xFFFFFFFFu);
  EXPECT_EQ(world.Word(kDevice + 0x335C), kGrownQueue + 8);
}

TEST_F(GuestDrawReplayTest, AnIndirectTextureIsReadFromItsObject) {
  // Two steps are followed: the word in the item gives the object, and the word at object + 28
  // gives the texture.
  world.SetWord(kItems + 0x80, kTextureObject);
  world.SetWord(kTextureObject + 28, kTexture);
  auto effects = std::make_shared<NativeReplayBindEffects>();
  effects->textures.push_back({true, 5, kItems + 0x80, {}, false, {}});
  Replay({Entry(0, effects), Entry(0x1)});
  EXPECT_EQ(world.Word(kDevice + 0x2FF0 + 5 * 4), kTexture);
}

TEST_F(GuestDrawReplayTest, ConstantsAreCopiedUnlessTheyOverlapTheirDestination) {
  for (std::uint32_t i = 0; i < 8; ++i) world.SetWord(kConstants + 4 * i, 0x3F800000 + i);
  auto copied = std::make_shared<NativeReplayBindEffects>();
  // Copies two 16-byte vectors to registers 4 and 5, that is device + 0x740 to 0x75F, so source
  // word 7 lands at 5 * 16 + 12. The 0x0F is ORed into the double word at the start of the device
  // block.
  copied->constants.push_back({0, false, 4, 2, kConstants, 0x0F});
  Replay({Entry(0, copied), Entry(0x1)});
  EXPECT_TRUE(activated.empty());
  EXPECT_EQ(world.Word(kDevice + 0x700 + 4 * 16), 0x3F800000u);
  EXPECT_EQ(world.Word(kDevice + 0x700 + 5 * 16 + 12), 0x3F800007u);
  EXPECT_EQ(world.U64(kDevice), 0x0Fu);

  auto overlapping = std::make_shared<NativeReplayBindEffects>();
  // The source at device + 0x750 lies inside the destination 0x740 to 0x75F. The texture added
  // below would be valid alone, which shows that the overlap is found before anything is written.
  overlapping->constants.push_back({0, false, 4, 2, kDevice + 0x700 + 5 * 16, 0x0F});
  overlapping->textures.push_back({false, 3, kTexture, {}, false, {}});
  Replay({Entry(0, overlapping), Entry(0x1)});
  EXPECT_EQ(activated, (std::vector<std::uint32_t>{kItems})) << "the whole entry takes the activation";
  EXPECT_EQ(world.Word(kDevice + 0x2FF0 + 3 * 4), 0u) << "none of its effects applied";
}

TEST_F(GuestDrawReplayTest, ShadersAreSwappedTheOldOnesRetiredAndPatched) {
  constexpr std::uint32_t kOldShader = 0x82095300;
  world.SetWord(kOldShader, 0x1);
  world.SetWord(kDevice + 0x3084, kOldShader);
  // Shader retirements take their tag 192 bytes below the stack pointer, not 224 as for textures.
  world.SetWord(test::kGuestStackTop - 192, 0x80000000);
  world.SetU64(kDevice, 0xFFu);
  world.SetWord(kDevice + 0x400 + 8, 0x0000FFFF);
  world.Host(kDevice + 0x2A3A)[0] = 0xFF;
  auto effects = std::make_shared<NativeReplayBindEffects>();
  // A patch is an offset from device + 0x400, the bits to keep and the bits to set: 0x0000FFFF &
  // 0xFF | 0x12340000 gives 0x123400FF. The 0x0F is cleared from the stage's double word, turning
  // 0xFF into 0xF0.
  effects->stages[0] = {0x82095400, true, 0x0Fu, true, {{8, 0x000000FF, 0x12340000}}};
  effects->stages[1] = {0x82095500, true, 0xFFu, false, {}};
  Replay({Entry(0, effects), Entry(0x1)});
  EXPECT_EQ(world.Word(kDevice + 0x3084), 0x82095400u);
  EXPECT_EQ(world.Word(kDevice + 0x3080), 0x82095500u);
  EXPECT_EQ(world.U64(kQueue), (std::uint64_t{0x80000000u | (kOldShader >> 2)} << 32) | 0xFFFFFFFFu);
  EXPECT_EQ(world.Word(kDevice + 0x335C), kQueue + 8) << "the empty stage-1 slot retires nothing";
  EXPECT_EQ(world.U64(kDevice), 0xF0u) << "stage 0's patch clears its mask bits";
  EXPECT_EQ(world.U64(kDevice + 8), 0u) << "stage 1's patch clears nothing set";
  EXPECT_EQ(world.Word(kDevice + 0x400 + 8), 0x123400FFu);
  EXPECT_EQ(world.U64(kDevice + 0x18), 0x2u);
  EXPECT_EQ(world.Host(kDevice + 0x2A3A)[0], 0x7F);
  EXPECT_EQ(world.U64(kDevice + 0x10),
            (std::uint64_t{1} << 51) | (std::uint64_t{1} << 52) | (std::uint64_t{1} << 49));
}

TEST_F(GuestDrawReplayTest, TheFinalSamplerWordsComeFromTheBase) {
  samplers[1].words[1] = 0xFFF80000;
  samplers[1].words[2] = 0x12345678;
  // These low 19 bits come from the device and must survive: ORed with the base's 0xFFF80000 they
  // give all ones. The following word is replaced whole.
  world.SetWord(kDevice + 0x40C + 24, 0x0007FFFF);
  Replay({Entry(0x2)});
  EXPECT_EQ(world.Word(kDevice + 0x40C + 24), 0xFFFFFFFFu);
  EXPECT_EQ(world.Word(kDevice + 0x410 + 24), 0x12345678u);
}

TEST_F(GuestDrawReplayTest, RetirementStackAndTagLimits) {
  // One byte short of the 304-byte frame that kind 2 needs. Kind 0 needs 272, and reading the tag
  // of kind 2 needs 224, so each value here is the largest one rejected.
  ctx.r1.u64 = 303;
  EXPECT_EQ(ErrorOfGrow(2), "invalid native handoff retirement stack");
  ctx.r1.u64 = 271;
  EXPECT_EQ(ErrorOfGrow(0), "invalid native handoff retirement stack");
  ctx.r1.u64 = 223;
  EXPECT_THROW(ReadNativeRetirementTag(reader, ctx, 2), std::runtime_error);
  ctx.r1.u64 = test::kGuestStackTop;
  world.SetWord(test::kGuestStackTop - 192, 0xCAFEF00D);
  EXPECT_EQ(ReadNativeRetirementTag(reader, ctx, 1), 0xCAFEF00Du);
  EXPECT_EQ(GrowNativeRetirementQueue(ctx, world.base(), kDevice, 1), kGrownQueue);
  EXPECT_EQ(Calls().grown_lr.back(), 0x82149664u);
  EXPECT_EQ(Calls().grown_r1.back(), test::kGuestStackTop - 272);
}

TEST_F(GuestDrawReplayTest, TheOverlayDoubleWord) {
  world.SetU64(kDevice + 0x18, 0x0102030405060708ull);
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  EXPECT_EQ(ReadNativeOverlayDoubleWord(overlay, 0x18), 0x0102030405060708ull);
}

TEST_F(GuestDrawReplayTest, BindEffectsAreReadOncePerProgramAndEmptiedPastTheirCap) {
  int reads = 0;
  // Counts real reads, so a cache hit shows as an unchanged count. Item 0 stands for a read that
  // fails.
  SetNativeBindEffectsReader([&](const GuestReader&, std::uint32_t item, std::uint32_t, const NativeSceneGroupMaterial&) {
    ++reads;
    if (item == 0) throw std::runtime_error("unreadable");
    return NativeReplayBindEffects{};
  });
  const GuestReader* no_reads = &reader;
  auto program = std::make_shared<NativeSceneGroupMaterial>();
  EXPECT_EQ(AcquireNativeBindEffects(*no_reads, 1, 2, nullptr), nullptr);
  const auto first = AcquireNativeBindEffects(*no_reads, 1, 2, program);
  EXPECT_EQ(AcquireNativeBindEffects(*no_reads, 1, 2, program), first);
  EXPECT_EQ(reads, 1);
  auto rebuilt = std::make_shared<NativeSceneGroupMaterial>();
  // The same two keys with a different program object must be read again. The new result replaces
  // the old entry, which is why the size is still 1 further down.
  EXPECT_NE(AcquireNativeBindEffects(*no_reads, 1, 2, rebuilt), first);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(AcquireNativeBindEffects(*no_reads, 0, 2, program), nullptr) << "a failed read caches nothing";
  EXPECT_EQ(NativeBindEffectsCacheSizeForTest(), 1u);
  // Adds 16383 entries to the one present. The size is checked before an insert, so the last one
  // still finds 16383 and goes in, making 16384; the next insert finds more than the cap, empties
  // the cache and leaves only itself.
  for (std::uint32_t i = 1; i <= 16383; ++i) AcquireNativeBindEffects(*no_reads, i, 3, program);
  EXPECT_EQ(NativeBindEffectsCacheSizeForTest(), 16384u);
  AcquireNativeBindEffects(*no_reads, 1, 4, program);
  EXPECT_EQ(NativeBindEffectsCacheSizeForTest(), 1u) << "more than 16383 entries: emptied whole";
  ResetNativeBindEffectsCacheForTest();
}

}  // namespace
}  // namespace qel::native
