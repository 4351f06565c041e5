/*
 * Runs the activation through its override functions and checks what a caller sees when the native
 * path works, fails or is switched off. The usual pattern is to change a guest word, take Oracle's
 * bytes from the translated activation, run the override from the same memory and compare; after a
 * native failure the translated code runs instead, so the bytes must still agree. Other tests read
 * the log, the audit counters and the shader pairs in the bridge, which is shared by the process.
 * Where the exception itself matters, the native activation is called directly, past the fallback.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "demo_scene_queue.h"
#include "guest_records_scene_queue.h"
#include "material_activation_test_world.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_device_stores.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

using MaterialActivationOverrideTest = MaterialActivationWorld;

// Oracle calls the global function of this name, the translated code; the one in qel::native is
// the override. The context is returned so that a test can look at the registers afterwards.
PPCContext RunOverride(MaterialActivationWorld& world) {
  PPCContext ctx{};
  ctx.r1.u64 = qel::test::kGuestStackTop;
  ctx.r3.u64 = kMaterial;
  ctx.r4.u64 = kDevice;
  qel::native::sub_821B8E48(ctx, world.base());
  return ctx;
}

// The technique step takes only its technique in r3 (the post chain's
// loops leave r4 holding a parameter name): it activates on the device of
// the renderer named at 0x8257BFB4, whatever r4 holds.
TEST_F(MaterialActivationOverrideTest, TheTechniqueStepActivatesOnTheRenderersDeviceWhateverR4Holds) {
  constexpr std::uint32_t kRenderer = kScratch + 0x5000;
  const std::uint32_t stale_r4[] = {0, qel::test::kGuestStackTop - 0x1B0, kScratch + 0x6000};
  for (const std::uint32_t r4 : stale_r4) {
    SCOPED_TRACE(r4);
    const std::vector<std::uint8_t> start = Snapshot();
    // Two steps lead to the device: the holder word names the renderer, and the renderer's word at
    // +8 names the device.
    SetWord(kRenderer + 8, kDevice);
    SetWord(kGuestSceneDeviceHolderWord, kRenderer);
    // Cleared first, so that the shader addresses found below were written by this call.
    SetWord(kDevice + kDevicePixelShaderOffset, 0);
    SetWord(kDevice + kDeviceVertexShaderOffset, 0);
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kMaterial;
    ctx.r4.u64 = r4;
    ::sub_821B94E8(ctx, base());
    EXPECT_EQ(Word(kDevice + kDeviceVertexShaderOffset), kDemoMaterialVertexShader);
    EXPECT_EQ(Word(kDevice + kDevicePixelShaderOffset), kDemoMaterialPixelShader);
    // With 0x82106000 in r4, an activation on r4 would have left a shader address here.
    if (r4 >= kScratch) {
      EXPECT_EQ(Word(r4 + kDevicePixelShaderOffset), 0u);
    }
    Restore(start);
    // Restore covers 0x82000000 up to 0x82110000; the holder word lies beyond that and is cleared
    // by hand.
    SetWord(kGuestSceneDeviceHolderWord, 0);
  }
}

TEST_F(MaterialActivationOverrideTest, ASecondFailureMidActivationLeavesTheOraclesBytes) {
  // The colour scale fails the first state operation, after constants and
  // textures were written.
  SetWord(kGuestColorScale, 0x3F800000);
  // Taken after the scale is changed, and Oracle puts the memory back, so both runs start from the
  // same bytes.
  const std::vector<std::uint8_t> expected = Oracle();
  qel::test::LogCapture log;
  const PPCContext ctx = RunOverride(*this);
  EXPECT_EQ(FirstDifference(expected), 0u);
  EXPECT_EQ(ctx.r1.u64, qel::test::kGuestStackTop);
  EXPECT_TRUE(log.Contains("error=native material color scale changed failures=1 (translated activation runs)"))
      << log.Text();
  EXPECT_EQ(MaterialActivationAuditsForTest().native_failures, 1u);
}

// Both stages' 256 registers: more old bytes than the undo log keeps in its
// fixed arrays. The activation fails at its first state operation and must
// leave every byte as it found it.
TEST_F(MaterialActivationOverrideTest, ALateFailureAfterLongUploadsPutsEveryRegisterBack) {
  // 256 registers of 16 bytes make 4096 bytes for a stage: the vertex source takes the first half,
  // the pixel source the second.
  for (std::uint32_t i = 0; i < 2 * 4096; i += 4) SetWord(kScratch + i, 0x3F000000 + i);
  // An item holds its first register at +0, its source address at +4 and its register count at
  // +12.
  SetWord(kDemoMaterialVertexItemsAddress, 0);
  SetWord(kDemoMaterialVertexItemsAddress + 4, kScratch);
  SetWord(kDemoMaterialVertexItemsAddress + 12, 256);
  SetWord(kMaterial + 8, 1);
  SetWord(kDemoMaterialPixelItemsAddress, 0);
  SetWord(kDemoMaterialPixelItemsAddress + 4, kScratch + 4096);
  SetWord(kDemoMaterialPixelItemsAddress + 12, 256);
  SetWord(kGuestColorScale, 0x3F800000);
  const std::vector<std::uint8_t> start = Snapshot();
  try {
    // Called without the override, which would catch the failure and run the translated code over
    // the restored bytes.
    ActivateNativeMaterial(Context(), base(), kMaterial, kDevice, true);
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "native material color scale changed");
  }
  EXPECT_EQ(FirstDifference(start), 0u);
}

TEST_F(MaterialActivationOverrideTest, FailuresAreLoggedTenTimesThenAtPowersOfTwo) {
  SetWord(kGuestColorScale, 0x3F800000);
  qel::test::LogCapture log;
  for (int i = 0; i < 40; ++i) RunOverride(*this);
  const std::string text = log.Text();
  // The blank after the number keeps failures=1 from matching failures=10.
  for (int shown : {1, 10, 16, 32}) {
    EXPECT_NE(text.find("failures=" + std::to_string(shown) + " "), std::string::npos) << shown;
  }
  for (int hidden : {11, 12, 17, 33}) {
    EXPECT_EQ(text.find("failures=" + std::to_string(hidden) + " "), std::string::npos) << hidden;
  }
}

TEST_F(MaterialActivationOverrideTest, BadRecordsTakeTheGuestPath) {
  // Slot 15 is the last one accepted, so 16 is refused. The device's setter table starts at +56
  // and is indexed by the state's offset: 56 + 52 is the entry of state 52, here pointed at
  // another function.
  const struct {
    const char* text;
    std::uint32_t address;
    std::uint32_t value;
  } rows[] = {
      {"native activation sampler slot", kDemoMaterialTextureItemsAddress + 8, 16},
      {"native activation state setter changed", kDevice + 56 + 52, 0x82134EB8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::vector<std::uint8_t> start = Snapshot();
    SetWord(row.address, row.value);
    const std::vector<std::uint8_t> expected = Oracle();
    qel::test::LogCapture log;
    RunOverride(*this);
    EXPECT_EQ(FirstDifference(expected), 0u);
    // Equal bytes alone would also follow from a native run that accepted the record; the text
    // shows that it was refused.
    EXPECT_TRUE(log.Contains(std::string("error=") + row.text)) << log.Text();
    Restore(start);
  }
}

// The native activation's shader setters publish the device's pair, which
// the instance setup then reads; the translated activation's own setters
// (no setter override stands here) publish nothing, so its run drops the
// pair and the readers find no binding for the device, whatever its words.
TEST_F(MaterialActivationOverrideTest, TheNativeActivationPublishesTheShaderPairAndTheGuestPathDropsIt) {
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    // The bridge outlives a test, so pairs left by an earlier one are dropped first.
    bridge.render_state->shader_pairs.clear();
  }
  RunOverride(*this);
  {
    BridgeLock lock(bridge);
    const NativeShaderPairAddresses pair = FindPublishedNativeShaderPair(bridge.render_state->shader_pairs, kDevice);
    EXPECT_EQ(pair.vertex_shader, kDemoMaterialVertexShader);
    EXPECT_EQ(pair.pixel_shader, kDemoMaterialPixelShader);
    // The device's word is changed under the publication: the reader takes
    // the published shader.
    SetWord(kDevice + kNativeDeviceVertexShaderOffset, 0x82028600);
    EXPECT_EQ(FindPublishedVertexShaderBinding(bridge.render_state->shader_pairs, kDevice), kDemoMaterialVertexShader);
  }
  FLAGS_qel_native_material_activation_storage_() = false;
  RunOverride(*this);
  BridgeLock lock(bridge);
  EXPECT_FALSE(bridge.render_state->shader_pairs.contains(kDevice));
  SetWord(kDevice + kNativeDeviceVertexShaderOffset, 0x82028600);
  EXPECT_THROW(FindPublishedVertexShaderBinding(bridge.render_state->shader_pairs, kDevice), std::out_of_range);
}

TEST_F(MaterialActivationOverrideTest, AnUndecodedOffsetIsSaidOncePerOffset) {
  // The state items name offsets 132 and 136, which no setter row has.
  SetWord(kDevice + 56 + 132, kGuestRasterSetter52);
  SetWord(kDevice + 56 + 136, kGuestAlphaSetter104);
  qel::test::LogCapture log;
  // 132 comes back both at once and after 136, so remembering just the last offset would log it
  // twice.
  for (const std::uint32_t offset : {132u, 132u, 136u, 132u}) {
    SetWord(kDemoMaterialStateItemsAddress, offset);
    const std::vector<std::uint8_t> expected = Oracle();
    RunOverride(*this);
    EXPECT_EQ(FirstDifference(expected), 0u) << offset;
  }
  const std::string text = log.Text();
  const std::string line = "error=native material state override is not decoded: 132 (translated activation runs)";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line));
  EXPECT_TRUE(log.Contains("error=native material state override is not decoded: 136"));
}

struct AuditCase {
  const char* name;
  bool native;
};

TEST_F(MaterialActivationOverrideTest, BothAuditsPassOnBothPaths) {
  for (const AuditCase c : {AuditCase{"native", true}, AuditCase{"translated", false}}) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for both cases, so the counters are reset here.
    ResetMaterialActivationAuditsForTest();
    FLAGS_qel_native_material_activation_storage_() = c.native;
    FLAGS_qel_native_material_state_audit_storage_() = true;
    FLAGS_qel_native_material_sampler_audit_storage_() = true;
    // Compared by difference, as this count runs on from earlier activations.
    const std::uint64_t activations = NativeMaterialActivationCountForTest();
    qel::test::LogCapture log;
    RunOverride(*this);
    RunOverride(*this);
    const MaterialActivationAuditCounts counts = MaterialActivationAuditsForTest();
    EXPECT_EQ(counts.state_checked, 2u);
    EXPECT_EQ(counts.state_mismatches, 0u);
    EXPECT_EQ(counts.sampler_checked, 2u);
    EXPECT_EQ(counts.sampler_mismatches, 0u);
    EXPECT_EQ(NativeMaterialActivationCountForTest() - activations, c.native ? 2u : 0u);
    // Two runs were checked, yet the line sought is the first one's, written at checked=1.
    EXPECT_TRUE(log.Contains("Native material state audit: checked=1 mismatches=0")) << log.Text();
    EXPECT_TRUE(log.Contains("Native material sampler audit: checked=1 mismatches=0")) << log.Text();
  }
}

TEST_F(MaterialActivationOverrideTest, ADifferenceOutsideTheSamplerMasksPasses) {
  FLAGS_qel_native_material_sampler_audit_storage_() = true;
  // A guest texture setter that also changes fetch word 0's address bits.
  kuv::runtime::InstallOverride(0x8213BA98, +[](PPCContext& ctx, std::uint8_t* base) {
    ::sub_8213BA98(ctx, base);
    std::uint8_t* word = PPCHostAddress(base, ctx.r3.u32 + 0x400);
    // The exclusive or turns over the top ten bits whatever they were, so the word surely differs
    // from what the real setter wrote.
    kuv::StoreBE32(word, kuv::LoadBE32(word) ^ 0xFFC00000u);
  });
  FLAGS_qel_native_material_activation_storage_() = false;
  RunOverride(*this);
  EXPECT_EQ(MaterialActivationAuditsForTest().sampler_mismatches, 0u);
  EXPECT_EQ(MaterialActivationAuditsForTest().sampler_checked, 1u);
}

TEST_F(MaterialActivationOverrideTest, AnAuditMismatchIsLoggedAndCountedAndTheResultStands) {
  FLAGS_qel_native_material_state_audit_storage_() = true;
  FLAGS_qel_native_material_activation_storage_() = false;
  // A raster setter that writes another word than the state decodes.
  kuv::runtime::InstallOverride(kGuestRasterSetter52, +[](PPCContext& ctx, std::uint8_t* base) {
    // The setter gets 0x99 in place of the item's value and stores it shifted: 0x99 << 3 is 0x4C8.
    ctx.r4.u64 = 0x99;
    ::sub_82134EE8(ctx, base);
  });
  qel::test::LogCapture log;
  RunOverride(*this);
  EXPECT_EQ(MaterialActivationAuditsForTest().state_mismatches, 1u);
  // The audit counts and logs but repairs nothing: the setter's word stays.
  EXPECT_EQ(Word(kDevice + 0x28C8), 0x99u << 3);
  EXPECT_TRUE(log.Contains("Native material state mismatch: material=0x82028000 expected=")) << log.Text();
}

TEST_F(MaterialActivationOverrideTest, TheStateOracleRunsOncePerOffsetAndValue) {
  FLAGS_qel_native_material_state_audit_storage_() = true;
  // The plus sign turns the lambda into a plain function pointer, so it can capture nothing and
  // counts in a static; that outlives a run of the test and is set back to zero.
  static int raster_calls = 0;
  raster_calls = 0;
  kuv::runtime::InstallOverride(kGuestRasterSetter52, +[](PPCContext& ctx, std::uint8_t* base) {
    ++raster_calls;
    ::sub_82134EE8(ctx, base);
  });
  qel::test::LogCapture log;
  Native();
  Native();
  EXPECT_EQ(raster_calls, 1);
  EXPECT_TRUE(log.Contains("Native activation state oracle: offset=0x34 value=0x0 words_and_dirty_match=true"))
      << log.Text();
  // The same offset with a new value is a new pair, so the setter is asked again.
  SetWord(kDemoMaterialStateItemsAddress + 4, 5);
  Native();
  EXPECT_EQ(raster_calls, 2);
}

TEST_F(MaterialActivationOverrideTest, AStateOracleDifferenceFailsTheActivation) {
  FLAGS_qel_native_material_state_audit_storage_() = true;
  kuv::runtime::InstallOverride(kGuestRasterSetter52, +[](PPCContext& ctx, std::uint8_t* base) {
    PPC_STORE_U32(ctx.r3.u32 + 0x28C8, ctx.r4.u32);
  });
  try {
    Native();
    FAIL();
  } catch (const std::runtime_error& error) {
    // Byte 20 is the low half of the 64-bit dirty mask at device + 16, where state 52 raises 0x40.
    EXPECT_STREQ(error.what(), "native material CPU state word differs from original at 20");
  }
}

}  // namespace
}  // namespace qel::native::material_test
