/*
 * Checks how a static-world material's bind effects are turned into the form the draw replay uses,
 * and what the replay then writes into the guest device. The first two tests convert records built
 * by hand and compare the fields or the text of the exception. The other two run on a demo image
 * in guest memory, where the fixture installs the reader through which AcquireNativeBindEffects
 * obtains a material's effects. Those effects are cached, so the fixture empties the cache before
 * its guest world goes away.
 */
#include "native_graphics/hooks/draw/native_replay_bind_effects.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guest_records.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_guest_draw_replay.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

// An empty string means that nothing was thrown, which lets a table of cases use "" for input that
// must be accepted.
std::string Message(const auto& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(ReplayBindEffectsTest, RecordsInTheReplaysTerms) {
  NativeStaticWorldBindEffects effects;
  effects.stages[1].shader = 0x82400100;
  // The fields are stage, indirect flag, first register, vector count, source address and dirty
  // bits. The second record ends exactly at the limit, 252 + 4 = 256.
  effects.constants = {{0, false, 0, 4, 0x82360000, 0x8000000000000000ull},
                       {1, true, 252, 4, 0x82360040, 0x0000000000000001ull}};
  // A texture record carries no indirect flag of its own: the stage in its first field decides, so
  // the stage 1 record comes out indirect. Among the sampler words, 0x3F000000 is the bit pattern
  // of the float 0.5 and becomes the LOD bias, and the next two become the mip and min filters.
  effects.textures = {{0, 3, 0x82500000, {0x3F000000, 1, 2, 0, 9, 9, 9, 9}},
                      {1, 15, 0x82600008, {0, 0, 1, 1, 0, 0, 0, 0}}};
  const NativeReplayBindEffects out = ToNativeReplayBindEffects(effects);
  EXPECT_EQ(out.stages, effects.stages);
  ASSERT_EQ(out.constants.size(), 2u);
  EXPECT_EQ(out.constants[0].stage, 0);
  EXPECT_FALSE(out.constants[0].indirect);
  EXPECT_EQ(out.constants[0].first_register, 0u);
  EXPECT_EQ(out.constants[0].vectors, 4u);
  EXPECT_EQ(out.constants[0].source, 0x82360000u);
  EXPECT_EQ(out.constants[0].dirty, 0x8000000000000000ull);
  EXPECT_EQ(out.constants[1].stage, 1);
  EXPECT_TRUE(out.constants[1].indirect) << "a live constant's value names its source";
  EXPECT_EQ(out.constants[1].first_register, 252u);
  ASSERT_EQ(out.textures.size(), 2u);
  EXPECT_FALSE(out.textures[0].indirect);
  EXPECT_EQ(out.textures[0].slot, 3u);
  EXPECT_EQ(out.textures[0].texture, 0x82500000u);
  EXPECT_TRUE(out.textures[0].has_sampler);
  EXPECT_EQ(out.textures[0].sampler.slot, 3u);
  EXPECT_EQ(out.textures[0].sampler.lod_bias, 0.5f);
  EXPECT_EQ(out.textures[0].sampler.mip_filter, 1u);
  EXPECT_EQ(out.textures[0].sampler.min_filter, 2u);
  EXPECT_TRUE(out.textures[1].indirect) << "stage 1's texture is read through its table element";
  EXPECT_EQ(out.textures[1].texture, 0x82600008u);
}

TEST(ReplayBindEffectsTest, RecordsTheReplayCannotWrite) {
  struct Case {
    NativeStaticWorldConstantRecord constant;
    std::uint32_t slot;
    std::string error;
  };
  // A valid constant for the texture slot cases, so that the slot alone decides their outcome. The
  // constant cases use slot 0 for the same reason.
  const NativeStaticWorldConstantRecord good{0, false, 0, 1, 0x82360000, 0};
  // A range must hold at least one vector and end by register 256: 255 + 1 is accepted, while 255
  // + 2 and 256 + 1 are refused. 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a check on the plain
  // 32-bit sum would let it through. Texture slots end at 15.
  for (const Case& c : {Case{{2, false, 0, 1, 0x82360000, 0}, 0, "native bind effects constant stage"},
                        Case{{0, false, 255, 2, 0x82360000, 0}, 0, "native bind effects constant range"},
                        Case{{1, true, 256, 1, 0x82360000, 0}, 0, "native bind effects constant range"},
                        Case{{0, false, 8, 0, 0x82360000, 0}, 0, "native bind effects constant range"},
                        Case{{0, false, 0xFFFFFFFFu, 2, 0x82360000, 0}, 0, "native bind effects constant range"},
                        Case{good, 16, "native bind effects texture slot"}, Case{good, 15, ""},
                        Case{{1, true, 255, 1, 0x82360000, 0}, 0, ""}}) {
    NativeStaticWorldBindEffects effects;
    effects.constants = {c.constant};
    effects.textures = {{0, c.slot, 0x82500000, {}}};
    EXPECT_EQ(Message([&] { ToNativeReplayBindEffects(effects); }), c.error) << c.constant.offset << " " << c.slot;
  }
}

// Holds nothing but the end row, so no guest routine is there to be called; the replay test puts
// its own functions in place of the bind and activate calls.
const PPCFuncMapping kNoFunctions[] = {{0, nullptr}};

// The demo's image: the box's and the first queue group's materials as the
// material array's rebuild names their vertex globals, replayed together on
// the demo's device with the program's reader installed.
class DemoReplayBindEffectsTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    Start(test::GuestTestImage(kNoFunctions));
    const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
    // The image goes in first and the materials' globals are patched afterwards, so the copy
    // cannot overwrite the address and the count written below.
    std::memcpy(Host(demo::kDemoImageBase), file.data(), file.size());
    for (const std::uint32_t material : kMaterials) {
      SetWord(material + demo::kDemoStaticMaterialGlobalsOffset, demo::kDemoStaticMaterialParametersAddress);
      SetWord(material + demo::kDemoStaticMaterialGlobalsOffset + 8, demo::kDemoStaticMaterialParameterCount);
    }
    SetNativeBindEffectsReader(&ReadNativeReplayBindEffects);
  }
  // Cached effects were read from this world's memory, so they must not survive into a test that
  // starts another one.
  void TearDown() override {
    ResetNativeBindEffectsCacheForTest();
    Stop();
  }
  // The order matters: the replay test expects the guest's own binding to run for the last
  // material, kMaterials[1].
  static constexpr std::array<std::uint32_t, 2> kMaterials = {
      demo::kDemoBoxQueueMaterialAddress, demo::kDemoStaticGroupsAddress + demo::kStaticGroupMaterial};
  std::shared_ptr<const NativeSceneGroupMaterial> program = std::make_shared<NativeSceneGroupMaterial>();
};

TEST_F(DemoReplayBindEffectsTest, TheStaticGroupsConstantsAndShadersReachTheDevice) {
  const GuestReader reader(base());
  const std::uint32_t device = demo::kDemoDeviceAddress;
  std::vector<NativeHandoffEntry> entries(2);
  for (std::size_t i = 0; i < 2; ++i) {
    entries[i].effects = AcquireNativeBindEffects(reader, kMaterials[i], device, program);
    ASSERT_NE(entries[i].effects, nullptr) << i;
  }
  const NativeReplayBindEffects& box = *entries[0].effects;
  ASSERT_EQ(box.constants.size(), 2u);
  // A dirty bit covers four registers, counted down from the top bit. Register 4 is in group 4 / 4
  // = 1, so it sets bit 63 - 1 = 62, which is 0x4000000000000000.
  EXPECT_EQ(box.constants[1].first_register, 4u);
  EXPECT_EQ(box.constants[1].dirty, 0x4000000000000000ull);
  EXPECT_EQ(box.stages[0].shader, demo::kDemoStaticVertexShader);

  // Registers the replay fills start as something else.
  for (std::uint32_t i = 0; i < 32; ++i) SetWord(device + 0x700 + 4 * i, 0xDEADBEEF);
  // The dirty bits start clear, so the two found set after the replay must come from it.
  SetU64(device, 0);
  std::vector<std::uint32_t> activated;
  std::vector<std::uint32_t> bound;
  // Starts from the guest's set of calls and swaps two of them for recorders. The bind recorder
  // notes r3, which carries the material being bound.
  NativeReplayCalls calls = GuestNativeReplayCalls();
  calls.bind = [&](PPCContext& ctx, std::uint8_t*, std::uint32_t) { bound.push_back(ctx.r3.u32); };
  calls.activate = [&](const PPCContext&, std::uint8_t*, std::uint32_t item, std::uint32_t) {
    activated.push_back(item);
  };
  PPCContext ctx{};
  ctx.r1.u64 = test::kGuestStackTop;
  NativeReplayCounters counters;
  const std::vector<std::uint32_t> items(kMaterials.begin(), kMaterials.end());
  ReplayNativeStaticWorldHandoff(reader, device, NativeMaterialState{}, NativeMaterialSamplerStates{}, entries, items,
                                 ctx, base(), calls, counters);
  // The last item runs the guest's binding; the first is the host's alone.
  EXPECT_EQ(bound, (std::vector<std::uint32_t>{kMaterials[1]}));
  // Both items have effects, so neither falls back to activation.
  EXPECT_TRUE(activated.empty());
  EXPECT_EQ(counters.binds, 0u);
  // c0-c3 the group's world, c4-c7 the camera's view-projection, as the
  // vectors name them; their dirty bits and the shader pair.
  const std::array<std::uint32_t, 2> sources = {demo::kDemoStaticMaterialWorldAddress,
                                                demo::kDemoCameraViewsAddress + demo::kCameraViewMatricesOffset + 128};
  // One matrix is four vectors of 16 bytes, 64 in all, so the second is expected at device +
  // 0x740, where c4 begins. The bytes are compared as they lie in guest memory, without any
  // conversion.
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(Host(device + 0x700 + 64 * i), Host(sources[i]), 64), 0) << i;
  }
  EXPECT_EQ(U64(device) & 0xC000000000000000ull, 0xC000000000000000ull);
  EXPECT_EQ(Word(device + 0x3084), demo::kDemoStaticVertexShader);
  EXPECT_EQ(Word(device + 0x3080), demo::kDemoStaticPixelShader);
}

// Items whose guest words are not a material with lists: no effects and
// nothing cached, whatever the memory holds; the replay activates them.
TEST_F(DemoReplayBindEffectsTest, ItemsWithoutBindingListsFallBack) {
  const GuestReader reader(base());
  // The first two items are bad as addresses: one has no memory behind it, and the other lies so
  // near the top that adding 0x10 to it already wraps to zero. Both must be turned down without a
  // fault.
  const std::uint32_t unmapped = 0x10000000;
  const std::uint32_t wrapping = 0xFFFFFFF0u;
  // Spoils the box material, which yields effects in the test above, so here its binding count is
  // the reason for the refusal.
  SetWord(demo::kDemoStaticGroupBindingListsAddress + 8, 3);  // one binding more than the lists hold
  for (const std::uint32_t item : {unmapped, wrapping, demo::kDemoMaterialAddress, kMaterials[0]}) {
    EXPECT_EQ(AcquireNativeBindEffects(reader, item, demo::kDemoDeviceAddress, program), nullptr) << item;
  }
  EXPECT_EQ(NativeBindEffectsCacheSizeForTest(), 0u);
}

}  // namespace
}  // namespace qel::native
