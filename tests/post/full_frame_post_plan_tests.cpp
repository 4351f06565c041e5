// The full-frame post end to end over the runtime's memory: the guest's
// post owner, pool and techniques, the bridge's registered targets and
// shaders, drawn pass by pass into a logging back end; its counters, the
// sampler report and the output left current.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "bridge/guest_memory_fixture.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_post_memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/post/native_bridge_post_sink.h"
#include "native_graphics/hooks/post/native_full_frame_post.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "post/post_guest_fixture.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/log_capture.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kDevice = kArena + 0x30000;
constexpr std::uint32_t kOutputSurface = kArena + 0x3F000;
constexpr std::uint32_t kPairs = kArena + 0x38000;
const char* const kSamplerNames[4] = {"m_DiffuseTexture0_Sampler", "m_DiffuseTexture1_Sampler", "m_Tone_Sampler",
                                      "m_OldTone_Sampler"};

class PostPlanTestBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc&) override {
    return std::make_unique<testing::TestColourTarget>();
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return std::make_unique<testing::TestTexture>();
  }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    return &pipelines.emplace_back(desc, false);
  }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override { return &samplers.emplace_back(); }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }

  testing::StateLogRecorder recorder;
  std::deque<testing::RecordedTestPipeline> pipelines;
  std::deque<testing::TestSampler> samplers;
};

// Big-endian writes into the runtime's memory, as the fixture's builders take them.
struct RuntimeWriter {
  kuv::memory::Memory& memory;
  std::uint8_t* At(std::uint32_t address) { return memory.TranslateVirtual(address); }
  void U32(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(At(address), value); }
  void U8(std::uint32_t address, std::uint8_t value) { *At(address) = value; }
  void F32(std::uint32_t address, float value) { U32(address, std::bit_cast<std::uint32_t>(value)); }
  void Text(std::uint32_t address, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) U8(address + static_cast<std::uint32_t>(i), text[i]);
  }
};

std::unique_ptr<ShaderBindings> Set(std::uint8_t stage) {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("g_PostEffect_MiddleGray", 0, 16, kClassVector, 1, 4)});
  if (stage == 1) {
    for (std::uint32_t slot = 0; slot < 4; ++slot) table.AddTexture(kSamplerNames[slot], slot).AddSampler(kSamplerNames[slot], slot);
  }
  return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS_Main" : "PS_Bloom",
                                          std::make_unique<FakeShaderReflection>(table));
}

class FullFramePostPlanTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArena, kArenaSize, kReadWrite);
    for (std::uint32_t page : {0x8257B000u, 0x82552000u, 0x82009000u, 0x82017000u}) Commit(page, 0x1000, kReadWrite);
    RuntimeWriter w{memory};
    BasicPoolMapBuilder<RuntimeWriter>(w).Balanced(ToneEntries());
    WritePostOwner(w, 3);
    WritePostAssumptions(w);
    w.U32(kScreen + 0x08, kDevice);
    w.U32(kScreen + 0x70, kOutputSurface);
    w.U32(kDevice + 0x2940, 0);  // integer pixel centres
    std::vector<TechniqueRecord> records;
    for (std::uint32_t slot = 0; slot < 4; ++slot) records.push_back({kSamplerNames[slot], slot, 0, 0.0f, 2, 1, 1});
    for (std::uint32_t k = 0; k < 6; ++k) {
      const std::uint32_t technique = kTechniques + kTechniqueSize * k;
      WriteTechnique(w, technique, records);
      const std::uint32_t pair = kPairs + 0x40 * k;
      w.U32(technique + 0x6C, pair);
      w.U32(pair, pair + 0x10);
      w.U32(pair + 0x10, kVertexShader);
      w.U32(pair + 4, pair + 0x20);
      w.U32(pair + 0x24, kPixelShader);
    }
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_seam_draws_storage_() = true;

    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    registries.shaders[kVertexShader].bindings = Set(0);
    NotePostQuadStreamCheckedForTest(*registries.shaders[kVertexShader].bindings, true);
    registries.shaders[kPixelShader].bindings = Set(1);
    const PostFinishInput input =
        ReadPostFinishInput(post_, kOwner, ReadSharedToneConstants(post_));
    std::vector<PostTarget> targets(input.first.begin(), input.first.end());
    targets.insert(targets.end(), input.second.begin(), input.second.end());
    targets.push_back(input.blur);
    targets.push_back(input.blur_vertical);
    for (const PostTarget& t : targets) {
      registries.render_targets.insert_or_assign(
          t.address, NativeRenderTargetEntry{t.texture, t.address + 1,
                                             NativeRenderSurface(*backend_, static_cast<std::uint32_t>(t.width),
                                                                 static_cast<std::uint32_t>(t.height), 10, 1)});
    }
    NativeRenderSurface scene_surface(*backend_, 1280, 720, 10, 1);
    scene_surface.result.valid = true;
    registries.textures.insert_or_assign(kSceneTexture, scene_surface.result);
    registries.surface_descriptions[kOutputSurface] = {1280, 720, 0x18280186, 0};
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    scenes.scenes.insert_or_assign(kScreen, NativeFullScene(std::move(scene_surface),
                                                            NativeDepthTarget(*backend_, 1280, 720, 20, 1, 0.0f, false),
                                                            1));
    RecordedStateLocked(bridge).Forget();
  }
  void TearDown() override {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      bridge.resources = MakeBridgeResources();
      FullSceneStateLocked(bridge).scenes.clear();
      FullSceneStateLocked(bridge).pending_output_owner = 0;
      RecordedStateLocked(bridge).Forget();
      bridge.scene_backend.reset();
    }
    FLAGS_qel_native_shader_bridge_storage_() = false;
    GuestMemoryTest::TearDown();
  }

  static constexpr std::uint32_t kVertexShader = 0x82100100;
  static constexpr std::uint32_t kPixelShader = 0x82100180;
  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel{nullptr, memory, exports};
  GuestPostMemory post_{reader};
  std::shared_ptr<PostPlanTestBackend> backend_ = std::make_shared<PostPlanTestBackend>();
};

TEST_F(FullFramePostPlanTest, TheGuestsChainIsDrawnPassByPassAndTheOutputLeftCurrent) {
  qel::test::LogCapture log;
  const NativeFullFramePostCounters before = NativeFullFramePostCountersNow();
  std::string error;
  ASSERT_TRUE(RecordNativeFullFramePost(memory.virtual_membase(), kOwner, false, &error, false)) << error;
  const NativeFullFramePostCounters after = NativeFullFramePostCountersNow();
  EXPECT_EQ(after.frames, before.frames + 1);
  EXPECT_EQ(after.failures, before.failures);
  // Twelve passes; the fake shaders are not the post effect's, so none counts
  // as covering its target.
  EXPECT_EQ(after.uninitialized, before.uninitialized + 12);
  // One quad draw per pass.
  EXPECT_EQ(std::count(backend_->recorder.calls.begin(), backend_->recorder.calls.end(), "draw"), 12);
  EXPECT_TRUE(log.Contains(fmt::format("Native full-frame post: frames={}, draws=12, owner={:#x}, tone=0.18,1.5,0.8",
                                       after.frames, kScreen)))
      << log.Text();
  if (before.frames == 0) {
    EXPECT_EQ(log.Count("Native full-frame post sampler: pass="), 12u * 4u);
    EXPECT_TRUE(log.Contains("Native full-frame post sampler: pass=11 (Bloom), name=m_Tone_Sampler, slot=2, words="));
  }
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  EXPECT_EQ(scenes.pending_output_owner, kScreen);
  EXPECT_EQ(ResourcesLocked(bridge).registries.current_colour_target, 0u);
  EXPECT_TRUE(ResourcesLocked(bridge).registries.render_target_scopes.empty());
  ASSERT_TRUE(scenes.scenes.at(kScreen).output_surface.has_value());
  EXPECT_EQ(scenes.scenes.at(kScreen).output_surface_address, kOutputSurface);
  EXPECT_EQ(scenes.scenes.at(kScreen).output_surface->Width(), 1280u);
}

TEST_F(FullFramePostPlanTest, TheOutputContractAndAnUnresolvedSceneAreRefused) {
  struct Case {
    const char* label;
    std::function<void(NativeResourceRegistries&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"multisampled", [](NativeResourceRegistries& r) { r.surface_descriptions[kOutputSurface].multisample = 1; },
       "unsupported ordinary output surface contract"},
      {"another size", [](NativeResourceRegistries& r) { r.surface_descriptions[kOutputSurface].width = 640; },
       "unsupported ordinary output surface contract"},
      {"a third format", [](NativeResourceRegistries& r) { r.surface_descriptions[kOutputSurface].format = 0x1A2201BF; },
       "unsupported ordinary output surface contract"},
      {"no record", [](NativeResourceRegistries& r) { r.surface_descriptions.erase(kOutputSurface); },
       "invalid unordered_map<K, T> key"},
      {"unresolved scene", [](NativeResourceRegistries& r) { r.textures.at(kSceneTexture).valid = false; },
       fmt::format("HDR scene texture {:#x} is not resolved", kSceneTexture)},
  };
  for (const Case& c : cases) {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      NativeResourceRegistries& r = ResourcesLocked(bridge).registries;
      r.surface_descriptions[kOutputSurface] = {1280, 720, 0x18280186, 0};
      r.textures.at(kSceneTexture).valid = true;
      c.change(r);
    }
    std::string error;
    EXPECT_FALSE(RecordNativeFullFramePost(memory.virtual_membase(), kOwner, false, &error, false)) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    EXPECT_FALSE(FullSceneStateLocked(bridge).scenes.at(kScreen).output_surface.has_value()) << c.label;
  }
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// A pass whose shaders the sink would refuse fails the post before the scene
// is resolved or its owner closed, so the guest's finish stage it falls back
// to finds the scene as the view left it.
TEST_F(FullFramePostPlanTest, UnregisteredPassShadersAreRefusedBeforeTheSceneIsResolved) {
  struct Case {
    const char* label;
    std::function<void(NativeResourceRegistries&, RuntimeWriter&)> change;
    std::string error;
  };
  constexpr std::uint32_t kOtherVertexShader = 0x82100200;
  const Case cases[] = {
      {"the pixel shader", [](NativeResourceRegistries& r, RuntimeWriter&) { r.shaders.erase(kPixelShader); },
       fmt::format("Downsample technique {:#x} shaders {:#x}/{:#x} are not registered natively",
                   kTechniques + kTechniqueSize * 2, kVertexShader, kPixelShader)},
      {"the bloom's vertex shader",
       [](NativeResourceRegistries&, RuntimeWriter& w) { w.U32(kPairs + 0x40 * 5 + 0x10, kOtherVertexShader); },
       fmt::format("Bloom technique {:#x} shaders {:#x}/{:#x} are not registered natively",
                   kTechniques + kTechniqueSize * 5, kOtherVertexShader, kPixelShader)},
  };
  for (const Case& c : cases) {
    RuntimeWriter w{memory};
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      c.change(ResourcesLocked(bridge).registries, w);
      NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
      scenes.open_owner = kScreen;
      NativeFullScene& scene = scenes.scenes.at(kScreen);
      scene.render_surface.written = true;
      scene.render_surface.result.valid = false;
    }
    backend_->recorder.calls.clear();
    const NativeFullFramePostCounters before = NativeFullFramePostCountersNow();
    std::string error;
    EXPECT_FALSE(RecordNativeFullFramePost(memory.virtual_membase(), kOwner, true, &error, false)) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_EQ(NativeFullFramePostCountersNow().failures, before.failures + 1) << c.label;
    EXPECT_TRUE(backend_->recorder.calls.empty()) << c.label;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    EXPECT_EQ(scenes.open_owner, kScreen) << c.label;
    EXPECT_FALSE(scenes.scenes.at(kScreen).render_surface.result.valid) << c.label;
    EXPECT_FALSE(scenes.scenes.at(kScreen).output_surface.has_value()) << c.label;
    scenes.open_owner = 0;
    ResourcesLocked(bridge).registries.shaders[kPixelShader].bindings = Set(1);
    w.U32(kPairs + 0x40 * 5 + 0x10, kVertexShader);
  }
}

}  // namespace
}  // namespace qel::native::test
