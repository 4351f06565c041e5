// The bridge's post sink on the process bridge over a logging back end: the
// tone history hold, one pass's recording, resolve and publication, the
// screen pass, and the refusals, each leaving the current target as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/post/native_bridge_post_sink.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kDevice = kWritable;
constexpr std::uint32_t kTechnique = kWritable + 0x4000;
constexpr std::uint32_t kShaderPair = kWritable + 0x4100;
constexpr std::uint32_t kVertexShader = 0x82100100;
constexpr std::uint32_t kPixelShader = 0x82100180;
constexpr std::uint32_t kTarget = 0x82096400;
constexpr std::uint32_t kTargetTexture = 0x82096500;
constexpr std::uint32_t kTargetSurface = 0x82096600;
constexpr std::uint32_t kSourceTexture = 0x82096700;
constexpr std::uint32_t kScreenOwner = 0x82096800;
constexpr std::uint32_t kPreviousTarget = 0x82096900;

class PostSinkTestBackend final : public testing::FakeRenderBackend {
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

std::unique_ptr<ShaderBindings> VertexSet() {
  FakeShaderReflection table;
  table.AddBuffer("cbv", 1, 16, {FloatVariable("g_Unused", 0, 16, kClassVector, 1, 4)});
  return std::make_unique<ShaderBindings>(0, "VS_Main", std::make_unique<FakeShaderReflection>(table));
}

// `sampler_suffix` names the sampler after its texture, as a shader of
// separate objects does.
std::unique_ptr<ShaderBindings> PixelSet(const std::string& sampler_suffix = "") {
  FakeShaderReflection table;
  table.AddBuffer("cbp", 0, 32,
                  {FloatVariable("g_PostEffect_MiddleGray", 0, 16, kClassVector, 1, 4),
                   FloatVariable("m_DownsampleUVOffset", 16, 16, kClassVector, 1, 4)});
  table.AddTexture("m_DiffuseTexture0_Sampler", 0).AddSampler("m_DiffuseTexture0_Sampler" + sampler_suffix, 0);
  return std::make_unique<ShaderBindings>(1, "PS_Downsample", std::make_unique<FakeShaderReflection>(table));
}

class BridgePostSinkTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    ResetBridge();
  }
  void ResetBridge() {
    SetWord(kTechnique + 0x6C, kShaderPair);
    SetWord(kShaderPair, kShaderPair + 0x10);
    SetWord(kShaderPair + 0x10, kVertexShader);
    SetWord(kShaderPair + 4, kShaderPair + 0x20);
    SetWord(kShaderPair + 0x24, kPixelShader);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    bridge.frame_open = false;
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    registries.shaders[kVertexShader].bindings = VertexSet();
    // As after the vertex shader's first post pass: its post-quad check done.
    NotePostQuadStreamCheckedForTest(*registries.shaders[kVertexShader].bindings, true);
    registries.shaders[kPixelShader].bindings = PixelSet();
    registries.render_targets.emplace(
        kTarget, NativeRenderTargetEntry{kTargetTexture, kTargetSurface, NativeRenderSurface(*backend_, 80, 45, 10, 1)});
    NativeRenderSurface source(*backend_, 160, 90, 10, 1);
    source.result.valid = true;
    registries.textures.insert_or_assign(kSourceTexture, source.result);
    registries.current_colour_target = kPreviousTarget;
    registries.render_target_scopes.clear();
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    NativeFullScene scene(NativeRenderSurface(*backend_, 1280, 720, 10, 1), NativeDepthTarget(*backend_, 1280, 720, 20, 1, 0.0f, false), 1);
    scene.output_surface.emplace(*backend_, 1280, 720, 28, 1);
    scenes.scenes.insert_or_assign(kScreenOwner, std::move(scene));
    RecordedStateLocked(bridge).Forget();
  }
  void TearDown() override {
    ClearBridge();
    GuestMemoryTest::TearDown();
  }
  void ClearBridge() {
    Bridge& bridge = BridgeInstance();
    {
      BridgeLock lock(bridge);
      NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
      registries.shaders.erase(kVertexShader);
      registries.shaders.erase(kPixelShader);
      registries.render_targets.erase(kTarget);
      registries.textures.erase(kSourceTexture);
      registries.textures.erase(kTargetTexture);
      registries.render_target_scopes.clear();
      registries.current_colour_target = 0;
      FullSceneStateLocked(bridge).scenes.erase(kScreenOwner);
      FullSceneStateLocked(bridge).pending_output_owner = 0;
      RecordedStateLocked(bridge).Forget();
      bridge.scene_backend.reset();
    }
  }

  NativePostPass Pass(PostPassKind kind = PostPassKind::Downsample) {
    NativePostPass pass;
    pass.kind = kind;
    pass.index = 3;
    pass.target_address = kTarget;
    pass.target_texture = kTargetTexture;
    pass.width = 80;
    pass.height = 45;
    pass.technique = kTechnique;
    pass.textures = {{"m_DiffuseTexture0_Sampler", kSourceTexture}};
    pass.constants = {{"m_DownsampleUVOffset", {0.0f, 0.0f, 0.0f, 1.0f}}, {"g_PostEffect_MiddleGray", {0.18f, 0, 0, 0}}};
    pass.technique_samplers = {{"m_DiffuseTexture0_Sampler", 0, {0x4800, 0x01280000, 3, 0}}};
    pass.quad = MakePostQuad(0.5f / 160.0f, 0.5f / 90.0f);
    return pass;
  }
  std::string Draw(const NativePostPass& pass) {
    backend_->recorder.calls.clear();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    BridgePostSink sink(bridge, reader, kScreenOwner, kDevice, 0.5f);
    try {
      sink.Draw(pass);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
  bool Hold(const NativePostPass& pass) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    BridgePostSink sink(bridge, reader, kScreenOwner, kDevice, 0.0f);
    return sink.HoldHistory(pass);
  }
  template <class Change>
  void WithRegistries(Change change) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    change(ResourcesLocked(bridge).registries);
  }

  std::shared_ptr<PostSinkTestBackend> backend_ = std::make_shared<PostSinkTestBackend>();
};

TEST_F(BridgePostSinkTest, TheToneHistoryIsHeldOnlyWhileItsTargetHoldsTheResolvedTexture) {
  struct Case {
    const char* label;
    std::function<void(NativeResourceRegistries&, NativePostPass&)> change;
    bool held;
  };
  const auto resolved = [](NativeResourceRegistries& registries) {
    NativeRenderSurface& surface = registries.render_targets.at(kTarget).native;
    surface.result.valid = true;
    registries.textures.insert_or_assign(kTargetTexture, surface.result);
  };
  const Case cases[] = {
      {"resolved", [&](NativeResourceRegistries& r, NativePostPass&) { resolved(r); }, true},
      {"not a tone pass",
       [&](NativeResourceRegistries& r, NativePostPass& p) {
         resolved(r);
         p.kind = PostPassKind::Downsample;
       },
       false},
      {"screen",
       [&](NativeResourceRegistries& r, NativePostPass& p) {
         resolved(r);
         p.is_screen = true;
       },
       false},
      {"unwritten, so unresolved", [](NativeResourceRegistries&, NativePostPass&) {}, false},
      {"another planned texture",
       [&](NativeResourceRegistries& r, NativePostPass& p) {
         resolved(r);
         p.target_texture = kSourceTexture;
       },
       false},
      {"another extent",
       [&](NativeResourceRegistries& r, NativePostPass& p) {
         resolved(r);
         p.width = 81;
       },
       false},
      {"the map names another texture",
       [&](NativeResourceRegistries& r, NativePostPass&) {
         resolved(r);
         r.textures.at(kTargetTexture).texture = r.textures.at(kSourceTexture).texture;
       },
       false},
  };
  for (const Case& c : cases) {
    NativePostPass pass = Pass(PostPassKind::DownsampleTone);
    WithRegistries([&](NativeResourceRegistries& r) {
      r.textures.erase(kTargetTexture);
      r.render_targets.at(kTarget).native.result.valid = false;
      c.change(r, pass);
    });
    EXPECT_EQ(Hold(pass), c.held) << c.label;
  }
}

TEST_F(BridgePostSinkTest, APassRecordsIntoItsTargetResolvesPublishesAndRestoresTheTarget) {
  const std::uint64_t uninitialized = NativePostUninitializedDrawsLocked();
  ASSERT_EQ(Draw(Pass()), "");
  const std::vector<std::string>& calls = backend_->recorder.calls;
  ASSERT_FALSE(calls.empty());
  const auto first = [&](const char* prefix) {
    return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  };
  EXPECT_NE(first("targets"), calls.end()) << ::testing::PrintToString(calls);
  EXPECT_LT(first("targets"), first("pipeline"));
  WithRegistries([&](NativeResourceRegistries& r) {
    // The fake shaders are not the post effect's, so the quad does not count
    // as covering the target: unwritten, unresolved, counted.
    EXPECT_FALSE(r.render_targets.at(kTarget).native.written);
    ASSERT_TRUE(r.textures.contains(kTargetTexture));
    EXPECT_FALSE(r.textures.at(kTargetTexture).valid);
    EXPECT_EQ(r.textures.at(kTargetTexture).texture, r.render_targets.at(kTarget).native.result.texture);
    EXPECT_TRUE(r.render_target_scopes.empty());
    EXPECT_EQ(r.current_colour_target, kPreviousTarget);
    EXPECT_TRUE(HasPostQuadStreamLocked(*r.shaders.at(kVertexShader).bindings));
    EXPECT_NE(r.shaders.at(kPixelShader).bindings->BoundTexture("m_DiffuseTexture0_Sampler"), nullptr);
  });
  EXPECT_EQ(NativePostUninitializedDrawsLocked(), uninitialized + 1);
}

TEST_F(BridgePostSinkTest, TheScreenPassDrawsIntoTheOutputAndLeavesItCurrent) {
  NativePostPass pass = Pass(PostPassKind::Bloom);
  pass.is_screen = true;
  pass.target_address = 0;
  pass.target_texture = 0;
  pass.width = 1280;
  pass.height = 720;
  ASSERT_EQ(Draw(pass), "");
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  EXPECT_EQ(FullSceneStateLocked(bridge).pending_output_owner, kScreenOwner);
  EXPECT_EQ(FullSceneStateLocked(bridge).open_owner, 0u);
  EXPECT_EQ(ResourcesLocked(bridge).registries.current_colour_target, 0u);
  EXPECT_TRUE(ResourcesLocked(bridge).registries.render_target_scopes.empty());
  EXPECT_FALSE(ResourcesLocked(bridge).registries.textures.contains(kTargetTexture));
}

TEST_F(BridgePostSinkTest, RefusalsNameThePassAndLeaveTheCurrentTarget) {
  struct Case {
    const char* label;
    std::function<void(NativePostPass&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"shaders", [this](NativePostPass&) { SetWord(kShaderPair + 0x24, 0x82100200); },
       "Downsample technique 0x104000 shaders 0x82100100/0x82100200 are not registered natively"},
      {"technique overflow", [](NativePostPass& p) { p.technique = 0xFFFFFF94u; }, "guest shader reference overflow"},
      {"target", [](NativePostPass& p) { p.target_address = 0x82097000; },
       "pass 3 (Downsample) target 0x82097000 is not a registered native target"},
      {"texture", [](NativePostPass& p) { p.target_texture = 0x82097100; },
       "pass 3 (Downsample) target 0x82096400 texture 0x82096500, planned 0x82097100"},
      {"extent", [](NativePostPass& p) { p.height = 46; }, "pass 3 (Downsample) target is 80x45, planned 80x46"},
      {"no texture record", [](NativePostPass& p) { p.technique_samplers.clear(); },
       "Downsample technique 0x104000 has no texture record for m_DiffuseTexture0_Sampler"},
      {"own target",
       [this](NativePostPass& p) {
         WithRegistries([](NativeResourceRegistries& r) {
           NativeRenderSurface& surface = r.render_targets.at(kTarget).native;
           surface.result.valid = true;
           r.textures.insert_or_assign(kTargetTexture, surface.result);
         });
         p.kind = PostPassKind::Tone;
         p.textures[0].texture = kTargetTexture;
       },
       "pass 3 (Tone) samples its own target"},
#if defined(_WIN32)
      // A reflection without a compiled program cannot draw post quads.
      {"no native vertex program",
       [this](NativePostPass&) {
         WithRegistries([](NativeResourceRegistries& r) {
           NotePostQuadStreamCheckedForTest(*r.shaders.at(kVertexShader).bindings, false);
         });
       },
       "quad stream requires native vertex shader"},
#endif
      {"screen without a scene",
       [](NativePostPass& p) {
         p.is_screen = true;
         p.kind = PostPassKind::Bloom;
         p.width = 1280;
         p.height = 720;
         BridgeLock lock(BridgeInstance());
         FullSceneStateLocked(BridgeInstance()).scenes.erase(kScreenOwner);
       },
       "invalid unordered_map<K, T> key"},
  };
  for (const Case& c : cases) {
    ResetBridge();
    NativePostPass pass = Pass();
    c.change(pass);
    EXPECT_EQ(Draw(pass), c.expected) << c.label;
    WithRegistries([&](NativeResourceRegistries& r) {
      EXPECT_TRUE(r.render_target_scopes.empty()) << c.label;
      EXPECT_EQ(r.current_colour_target, kPreviousTarget) << c.label;
    });
    ClearBridge();
  }
}

TEST_F(BridgePostSinkTest, ATexturesSamplerMayBeNamedAfterItWithTheSamplerSuffix) {
  const struct {
    const char* suffix;
    std::string expected;
  } cases[] = {{"_sampler", ""}, {"_state", "native post sampler has no binding: m_DiffuseTexture0_Sampler"}};
  for (const auto& c : cases) {
    ResetBridge();
    WithRegistries([&](NativeResourceRegistries& r) { r.shaders[kPixelShader].bindings = PixelSet(c.suffix); });
    EXPECT_EQ(Draw(Pass()), c.expected) << c.suffix;
    if (c.expected.empty()) {
      WithRegistries([](NativeResourceRegistries& r) {
        EXPECT_NE(r.shaders.at(kPixelShader).bindings->BoundTexture("m_DiffuseTexture0_Sampler"), nullptr);
      });
    }
    ClearBridge();
  }
}

// The tone pass reads its own target's previous content, which the first
// frame has not made yet: the pass still defines its whole target, else
// its target would never be written, resolved, or become that history.
TEST_F(BridgePostSinkTest, OnlyAToneHistoryNotYetMadeMayBeMissing) {
  FakeShaderReflection table;
  table.AddTexture("m_DiffuseTexture0_Sampler", 0).AddSampler("m_DiffuseTexture0_Sampler_sampler", 0);
  table.AddTexture("m_OldTone_Sampler", 1).AddSampler("m_OldTone_Sampler_sampler", 1);
  ShaderBindings pixel(1, "PS_Downsample_Tone", std::make_unique<FakeShaderReflection>(table));
  pixel.BindNamedTexture("m_DiffuseTexture0_Sampler", std::make_shared<testing::TestTexture>());
  testing::TestSampler sampler;
  pixel.BindNamedSampler("m_DiffuseTexture0_Sampler_sampler", &sampler);
  pixel.BindNamedSampler("m_OldTone_Sampler_sampler", &sampler);
  ASSERT_FALSE(pixel.IsComplete());

  NativePostPass tone = Pass(PostPassKind::DownsampleTone);
  tone.textures = {{"m_DiffuseTexture0_Sampler", kSourceTexture}, {"m_OldTone_Sampler", kTargetTexture}};
  EXPECT_TRUE(PostPassBindingsComplete(tone, pixel));
  const struct {
    const char* label;
    PostPassKind kind;
    std::uint32_t old_tone;
  } incomplete[] = {{"another kind", PostPassKind::Tone, kTargetTexture},
                    {"another texture", PostPassKind::DownsampleTone, kSourceTexture}};
  for (const auto& c : incomplete) {
    NativePostPass pass = tone;
    pass.kind = c.kind;
    pass.textures[1].texture = c.old_tone;
    EXPECT_FALSE(PostPassBindingsComplete(pass, pixel)) << c.label;
  }
  NativePostPass screen = tone;
  screen.is_screen = true;
  EXPECT_FALSE(PostPassBindingsComplete(screen, pixel));
  ShaderBindings unsampled(1, "PS_Downsample_Tone", std::make_unique<FakeShaderReflection>(table));
  unsampled.BindNamedTexture("m_DiffuseTexture0_Sampler", std::make_shared<testing::TestTexture>());
  EXPECT_FALSE(PostPassBindingsComplete(tone, unsampled)) << "samplers are never excused";
}

}  // namespace
}  // namespace qel::native::test
