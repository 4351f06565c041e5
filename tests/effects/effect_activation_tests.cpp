// A full-frame effect draw's technique activated over a guest material the
// program cache builds: the guest sampler words, the refusals in their
// order, the camera constants and the draw's own render state.

#include <gtest/gtest.h>

#include <bit>
#include <deque>
#include <string>

#include "hooks/model_pass_program_fixture.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_effect_draw.h"
#include "native_graphics/hooks/draw/native_full_frame_effect_activation.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"
#include "native_graphics/scene/native_scene_pass_camera.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kOwner = kArea + 0x20000;
constexpr std::uint32_t kSamplerArray = kArea + 0x21000;
constexpr std::uint32_t kSamplers = kArea + 0x22000;
// A fixed guest address, not an offset from kArea, so SetUp commits its page before writing to it.
constexpr std::uint32_t kDeviceHolderWord = 0x8257BFB4;
constexpr std::uint32_t kDeviceHolder = kArea + 0x23000;
constexpr std::uint32_t kGuestDevice = kArea + 0x24000;

// Makes one sampler per description asked for.
class SamplingBackend final : public testing::FakeRenderBackend {
 public:
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override {
    return &samplers.emplace_back();
  }
  // A deque keeps its elements in place when it grows at the end, so the pointers handed out by
  // CreateSampler stay valid; a vector could move them.
  std::deque<testing::TestSampler> samplers;
};

// Each case writes a technique record into guest memory, describes a draw that names it, and
// activates that draw. Refusals are compared by their message, with an empty string for success.
class EffectActivationTest : public ModelPassProgramTest {
 public:
  void SetUp() override {
    // Assigned ahead of the base SetUp, so that whatever it builds from backend_ uses the sampling
    // backend.
    backend_ = std::make_shared<SamplingBackend>();
    ModelPassProgramTest::SetUp();
    // Masking the low 12 bits gives the page start, 0x8257B000; the word at offset 0xFB4 lies
    // inside that one page.
    Commit(kDeviceHolderWord & ~0xFFFu, 0x1000, kReadWrite);
    poker.U32(kDeviceHolderWord, kDeviceHolder);
    // The device is reached in two steps: the fixed word gives the holder, and the word 8 bytes
    // into the holder gives the device.
    poker.U32(kDeviceHolder + 8, kGuestDevice);
    WriteTechnique(2, kMaterial, 3);
  }
  void TearDown() override {
    BridgeLock lock(bridge());
    // The observation is reached without going through the fixture, so linked pairs are cleared
    // here to keep one case from seeing another's.
    ActivationObservationLocked().linked_pairs.clear();
    lock.unlock();
    ModelPassProgramTest::TearDown();
  }

  // The slot's technique record naming `material` and, where the slot has
  // one, a sampler list of `samplers` records.
  void WriteTechnique(std::uint8_t slot, std::uint32_t material, std::uint32_t samplers) {
    const NativeEffectTechniqueOffsets offsets = NativeEffectTechniqueOffsetsOf(slot);
    poker.U32(kOwner + offsets.technique + 16, material);
    // An offset of 0 marks a slot without a sampler list, so nothing more is written for it.
    if (offsets.samplers == 0) return;
    poker.U32(kOwner + offsets.samplers + 4, kSamplerArray);
    // The count word takes the full number even when the loop below stops at 80 records.
    poker.U32(kOwner + offsets.samplers + 12, samplers);
    for (std::uint32_t i = 0; i < samplers && i < 80; ++i) {
      poker.U32(kSamplerArray + 4 * i, kSamplers + 16 * i);
      // Each 16-byte record keeps its texture word at offset 4. The marker differs per record, so
      // a test can tell a word that was left alone from one that was overwritten.
      poker.U32(kSamplers + 16 * i + 4, 0xDEAD0000 + i);
    }
  }
  NativeEffectDraw Draw(std::uint8_t slot, std::uint32_t texture) {
    NativeEffectDraw draw;
    draw.layout = 2;
    draw.techniqueSlot = slot;
    draw.techniqueOwner = kOwner;
    draw.texture = texture;
    return draw;
  }
  NativeFullFrameEffectActivation Activate(const NativeEffectDraw& draw) {
    const NativeSceneCpuWindow<GuestReader> window(reader, kArea, kAreaSize);
    NativeFullFramePassTargets targets;
    targets.color_format = 28;
    // The activation expects its caller to hold the bridge lock, so a test must not hold it when
    // it calls this.
    BridgeLock lock(bridge());
    return ActivateNativeFullFrameEffectLocked(bridge(), reader, window, draw, camera, viewport, targets);
  }
  std::string ActivationError(const NativeEffectDraw& draw) {
    return ErrorOf([&] { Activate(draw); });
  }

  NativeScenePassCamera camera;
  NativeViewportState viewport;
};

TEST_F(EffectActivationTest, WritesTheTextureIntoEverySamplerAndActivates) {
  const NativeFullFrameEffectActivation activation = Activate(Draw(2, kTextureHeader));
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Word(kSamplers + 16 * i + 4), kTextureHeader) << i;
  EXPECT_EQ(activation.vertexShader, kVertexKey);
  EXPECT_EQ(activation.pixelShader, kPixelKey);
  EXPECT_EQ(activation.guestDevice, kGuestDevice);
  EXPECT_EQ(activation.declarationIdentity, kNativeRibbonDeclarationIdentity);
  ASSERT_TRUE(activation.declaration);
  EXPECT_EQ(activation.declaration->bytes.size(), 36u);
  ASSERT_NE(activation.material, nullptr);

  // Texture 0 clears the samplers and skips the texture checks.
  Activate(Draw(2, 0));
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Word(kSamplers + 16 * i + 4), 0u) << i;
  // Activate has released the lock by now, so it is taken again to read the shared observation.
  BridgeLock lock(bridge());
  EXPECT_TRUE(ActivationObservationLocked().linked_pairs.contains({kVertexKey, kPixelKey}));
}

TEST_F(EffectActivationTest, ActivatesWithReuseOff) {
  // The flag is global to the process. ActivationError turns a refusal into text, so the line that
  // clears the flag is still reached, and the expectations wait until after it.
  FLAGS_qel_native_reuse_off_storage_() = true;
  const std::string first = ActivationError(Draw(2, 0));
  const std::string second = ActivationError(Draw(2, 0));
  FLAGS_qel_native_reuse_off_storage_() = false;
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "");
}

TEST_F(EffectActivationTest, SlotThreeHasNoSamplerListAndItsTechniqueAt160) {
  // With no material in slot 2, reading the wrong slot would be refused, so success shows that
  // slot 3's own record was used.
  WriteTechnique(2, 0, 3);
  WriteTechnique(3, kMaterial, 0);
  EXPECT_EQ(Activate(Draw(3, 0)).vertexShader, kVertexKey);
  // The markers survive because slot 3 has no list through which the texture could be written.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Word(kSamplers + 16 * i + 4), 0xDEAD0000 + i) << i;
}

TEST_F(EffectActivationTest, RefusesInTheOrderTheStepsMeetThem) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::uint32_t texture;
    const char* error;
  };
  // The limit is inclusive: 64 samplers pass and 65 do not. Cases that aim at later steps use
  // texture 0, which skips the texture checks that would otherwise refuse first. The sampler at
  // 0xFFFFFFFE fails because adding 4 for its texture word goes past 32 bits.
  const std::vector<Case> cases = {
      {"64 samplers", [&] { WriteTechnique(2, kMaterial, 64); }, kTextureHeader, ""},
      {"65 samplers", [&] { WriteTechnique(2, kMaterial, 65); }, kTextureHeader,
       "native effect sampler list is too long"},
      {"an undecoded texture", [] {}, kTextureHeader + 0x40, "native effect texture is not decoded"},
      {"no material", [&] { WriteTechnique(2, 0, 1); }, 0, "native effect technique has no material"},
      {"a sampler past the address space",
       [&] { WriteTechnique(2, kMaterial, 1), poker.U32(kSamplerArray, 0xFFFFFFFE); }, 0,
       "guest shader reference overflow"},
      {"a technique without program", [&] { poker.U32(kMaterial + 108, 0); }, 0, ""},
  };
  for (const Case& c : cases) {
    // Undoes the previous case's change, such as the cleared program word in the material, before
    // the default technique is written again.
    Restore();
    WriteTechnique(2, kMaterial, 3);
    c.change();
    const std::string error = ActivationError(Draw(2, c.texture));
    // The name is turned into a string because comparing two const char pointers would compare
    // addresses, not text.
    if (std::string(c.name) == "a technique without program") {
      // The build's own message, else the fixed one.
      EXPECT_FALSE(error.empty()) << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST_F(EffectActivationTest, ATextureTheTechniqueDoesNotSampleIsRefused) {
  BridgeLock lock(bridge());
  NativeBridgeTexture other;
  other.texture = texture_;
  other.valid = true;
  // The same address is refused as "not decoded" when unregistered. Registering it gets the draw
  // past that check and on to the one for textures the technique samples.
  ResourcesLocked(bridge()).registries.textures.insert_or_assign(kTextureHeader + 0x40, std::move(other));
  // Activate takes the bridge lock itself, so it has to be free before the call below.
  lock.unlock();
  EXPECT_EQ(ActivationError(Draw(2, kTextureHeader + 0x40)), "native effect texture is not sampled by its technique");
}

// The vertex shader declares a three-register "g_mView".
std::unique_ptr<ShaderBindings> ThreeRowViewSet() {
  // g_mView covers bytes 16 to 64, which is three 16-byte registers, one fewer than the camera's
  // matrix needs.
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 256,
                  {FloatVariable("g_vTint", 0, 16, kClassVector, 1, 4),
                   FloatVariable("g_mView", 16, 48, kClassMatrixRows, 3, 4),
                   FloatVariable("g_mLocalWorld", 176, 64, kClassMatrixRows, 4, 4)});
  // Copies the table to the heap for the bindings to own, so each call returns a separate set.
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}

TEST_F(EffectActivationTest, GlobalCameraConstantsNeedFourRegisters) {
  struct Case {
    const char* name;
    bool global;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a global of 48 bytes", true, "native pass camera requires four registers"},
      // A local constant of that name keeps its captured bytes.
      {"a local of 48 bytes", false, ""},
  };
  std::uint64_t tick = 2;
  for (const Case& c : cases) {
    Restore();
    Tick(tick++);
    {
      // The inner scope ends the lock before ActivationError, which needs to take it.
      BridgeLock lock(bridge());
      RegisteredShader& vs = ResourcesLocked(bridge()).registries.shaders.at(kVertexKey);
      // Both sets are replaced, so the three-register matrix is met whichever of the two the
      // activation uses.
      vs.bindings = ThreeRowViewSet();
      vs.reversed_bindings = ThreeRowViewSet();
    }
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    groups->parameters[0] = {Local(0, "g_vTint", 1, 4)};
    // The same name and size go into group 1 as a global or into group 0 as a local; just the
    // global is filled from the camera and so meets the register check.
    if (c.global) {
      groups->parameters[1] = {Global(1, "g_mView", 3, 200)};
    } else {
      groups->parameters[0].push_back(Local(1, "g_mView", 3, 20));
    }
    groups->parameters[2] = {Local(3, "g_vColour", 1)};
    groups->textures[0] = {{"g_Texture", kTextureEntry}};
    Publish(groups);
    EXPECT_EQ(ActivationError(Draw(2, 0)), c.error) << c.name;
  }
}

TEST(EffectDrawState, TheDrawsBlendAndDepthWrite) {
  struct Case {
    std::uint32_t blend;
    std::uint32_t flags;
    std::uint32_t requested;
    std::uint32_t control;
  };
  // The top flag bit must be set for the draw's blend to take effect: the last row lacks it and
  // keeps 0x5555. Blend 2 also leaves the control alone. In the third row the upper half matches
  // the requested control, 0x0020, and the lower half is still blend 0's 0x0706.
  const std::vector<Case> cases = {
      {0, 0x80000000u, 0, 0x07060706u},
      {1, 0x80000000u, 0, 0x01010101u},
      {0, 0xC0000000u, 0x00200000u, 0x00200706u},
      {2, 0x80000000u, 0x1234u, 0x5555u},
      {0, 0, 0, 0x5555u},
  };
  for (const Case& c : cases) {
    NativeMaterialState state;
    state.blend_flags = c.flags;
    state.requested_blend_control = c.requested;
    // A marker that none of the blend values produce, so finding it afterwards means the control
    // was not touched.
    state.blend_control = 0x5555u;
    NativeEffectDraw draw;
    draw.blend = c.blend;
    ApplyNativeEffectDrawState(state, draw);
    EXPECT_EQ(state.blend_control, c.control) << c.blend << " " << std::hex << c.flags;
  }
  NativeMaterialState state;
  state.depth_stencil_control = 0x7;
  NativeEffectDraw draw;
  draw.blend = 5;
  draw.depthWriteOverride = 1;
  draw.depthWrite = 0;
  ApplyNativeEffectDrawState(state, draw);
  // 0x7 becomes 0x3: just bit 2, the depth write, is cleared and the other bits stay.
  EXPECT_EQ(state.depth_stencil_control, 0x3u);
  // With the override off, depthWrite is ignored, so asking for writes leaves the control at 0.
  draw.depthWriteOverride = 0;
  draw.depthWrite = 1;
  state.depth_stencil_control = 0;
  ApplyNativeEffectDrawState(state, draw);
  EXPECT_EQ(state.depth_stencil_control, 0u);
}

}  // namespace
}  // namespace qel::native::test
