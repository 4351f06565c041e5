// An effect draw's immediate vertices recorded on the process bridge: the
// vertex-count rules, the bucketed mesh sizes, the generated patterns, the
// recorded-state memory over alike draws, and the guest path's context
// with seam draws off.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/hooks/draw/native_effect_draw.h"
#include "native_graphics/hooks/draw/native_index_patterns.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_recorded_effect_draw.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_immediate_mesh_key.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recorded_draw_fakes.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::test {
namespace {

// The shader and target values serve as identities and registry keys; the shaders themselves come
// from the fixture's fakes, whatever address is asked for.
constexpr std::uint32_t kDevice = kWritable;
constexpr std::uint32_t kTargetOwner = 0x82088000;
constexpr std::uint32_t kVertexShader = 0x82100100;
constexpr std::uint32_t kPixelShader = 0x82100180;

// Buffers that keep their bytes, pipelines by key and a recorder that logs.
class EffectTestBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    return std::make_unique<testing::MeshTestBuffer>(++buffers, desc, initial);
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc&) override {
    return std::make_unique<testing::TestColourTarget>();
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return std::make_unique<testing::TestTexture>();
  }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    ++pipelines_created;
    // The caller keeps this pointer, so the element must never move.
    return &pipelines.emplace_back(desc, false);
  }
  // Every index gets the same recorder, so all calls land in one log in the order they were made.
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }

  testing::StateLogRecorder recorder;
  // A deque, because adding at its end leaves earlier elements where they are; a vector could move
  // them and break the pointers already handed out by CreatePipeline.
  std::deque<testing::RecordedTestPipeline> pipelines;
  int buffers = 0;
  int pipelines_created = 0;
};

// Builds the bindings of one stage, 0 for vertex and 1 for pixel, from a made-up reflection table.
// The pixel stage gets a texture and sampler in any case; the vertex stage gets them on request,
// which is the combination the recorder refuses.
std::unique_ptr<ShaderBindings> Set(std::uint8_t stage, bool vertex_texture = false) {
  FakeShaderReflection table;
  table.AddBuffer("cb", stage == 0 ? 1 : 0, 16, {FloatVariable("g_Value", 0, 16, kClassVector, 1, 4)});
  if (stage == 1 || vertex_texture) table.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0);
  return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS" : "PS",
                                          std::make_unique<FakeShaderReflection>(table));
}

// Only the layout and the number of vertices matter here: the tests look at counts and recorded
// calls, not at vertex contents.
NativeEffectDraw Strip(std::size_t vertices) {
  NativeEffectDraw draw;
  draw.layout = 2;
  draw.ribbonVertices.resize(vertices);
  return draw;
}
NativeEffectDraw Quads(std::size_t vertices) {
  NativeEffectDraw draw;
  draw.layout = 1;
  draw.ribbonVertices.resize(vertices);
  return draw;
}

// Records effect draws on the real process bridge with a fake back end and shader source. The
// vertex and index caches and the recorded-state memory live in the bridge, so they are emptied on
// both sides of a test; otherwise a mesh or binding left by one test would shorten the log of the
// next.
class RecordedEffectDrawTest : public GuestMemoryTest {
 public:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // The same mesh shader is returned for every address. The lambda captures the fixture, so
    // TearDown has to remove it before the fixture goes away.
    SetNativeModelVertexShaderSourceForTest([this](std::uint32_t) {
      NativeModelVertexShader shader;
      shader.mesh = mesh_shader_.View();
      return std::optional(shader);
    });
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    bridge.frame_open = false;
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    registries.render_targets.emplace(kTargetOwner,
                                      NativeRenderTargetEntry{0, 0, NativeRenderSurface(*backend_, 640, 360, 28, 1)});
    registries.render_target_scopes.push_back({kTargetOwner, 0});
    ResourcesLocked(bridge).generated_indices = NativeGeneratedIndexCache();
    ResourcesLocked(bridge).immediate_mesh_cache.Clear();
    // Without this the first draw might be taken as alike to one from an earlier test and leave
    // out its bindings.
    RecordedStateLocked(bridge).Forget();
    InstallNativeDirectDrawForTest(std::make_unique<testing::LoggedDirectDraw>(direct_log_));
  }
  void TearDown() override {
    FLAGS_qel_native_seam_draws_storage_() = true;
    FLAGS_qel_native_effect_mesh_buckets_storage_() = true;
    // An empty source uninstalls the lambda from SetUp, which would otherwise keep a pointer to a
    // destroyed fixture.
    SetNativeModelVertexShaderSourceForTest({});
    Bridge& bridge = BridgeInstance();
    {
      BridgeLock lock(bridge);
      NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
      registries.render_target_scopes.clear();
      registries.render_targets.erase(kTargetOwner);
      ResourcesLocked(bridge).render_state_objects = {};
      ResourcesLocked(bridge).immediate_mesh_cache.Clear();
      ResourcesLocked(bridge).generated_indices = NativeGeneratedIndexCache();
      RecordedStateLocked(bridge).Forget();
      bridge.frame_open = false;
      bridge.scene_backend.reset();
    }
    InstallNativeDirectDrawForTest(nullptr);
    GuestMemoryTest::TearDown();
  }

  // Holds plain pointers to the fixture's bindings, read at the time of the call, so a test that
  // replaces vertex_ must do it before calling Record. The declaration and its identity both
  // follow from the layout and have to be derived from the same one.
  NativeFullFrameEffectActivation Activation(std::uint8_t layout) {
    NativeFullFrameEffectActivation activation;
    activation.vertexBindings = vertex_.get();
    activation.pixelBindings = pixel_.get();
    activation.renderWords = {0x10, 0x20, 0x30, 0x40, 15, 1};
    activation.vertexShader = kVertexShader;
    activation.pixelShader = kPixelShader;
    activation.declaration = NativeEffectDeclaration(layout);
    activation.declarationIdentity = NativeEffectDeclarationIdentity(layout);
    activation.guestDevice = kDevice;
    return activation;
  }
  // The recorder's lines of one draw, or the refusal's text.
  std::string Record(const NativeEffectDraw& draw) {
    // Both logs are cleared, so Lines covers just this draw. The bridge's recorded state is left
    // alone on purpose: it is what lets a second, alike draw skip its bindings.
    backend_->recorder.calls.clear();
    direct_log_.clear();
    viewport_.viewport = {0, 0, 640, 360, 0, 1};
    viewport_.scissor = {0, 0, 640, 360};
    Bridge& bridge = BridgeInstance();
    // The build changes bridge state and must run under the lock, which the helpers below take
    // again for themselves after this returns.
    BridgeLock lock(bridge);
    return ErrorOf([&] { BuildNativeRecordedDraw(bridge, reader, Activation(draw.layout), draw, viewport_); });
  }
  std::vector<std::string> Lines() const { return backend_->recorder.calls; }
  std::string LastDraw() const {
    // Searches from the end for a line that starts with "indexed". An empty result means that no
    // indexed draw reached the recorder, which is how the tests see a refusal.
    for (auto it = backend_->recorder.calls.rbegin(); it != backend_->recorder.calls.rend(); ++it) {
      if (it->rfind("indexed", 0) == 0) return *it;
    }
    return "";
  }
  // Cached index patterns are keyed by kind and vertex count, so finding one at a given count
  // shows which mesh size the draw was rounded to.
  bool PatternKept(NativeIndexPattern kind, std::uint64_t vertices) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return ResourcesLocked(bridge).generated_indices.Find(static_cast<std::uint32_t>(kind), vertices) != nullptr;
  }

  std::shared_ptr<EffectTestBackend> backend_ = std::make_shared<EffectTestBackend>();
  testing::MeshTestShader mesh_shader_{{testing::FloatInput("POSITION"), testing::FloatInput("TEXCOORD"),
                                        testing::FloatInput("COLOR")}};
  std::unique_ptr<ShaderBindings> vertex_ = Set(0);
  std::unique_ptr<ShaderBindings> pixel_ = Set(1);
  std::vector<std::string> direct_log_;
  NativeViewportState viewport_;
};

TEST_F(RecordedEffectDrawTest, VertexCountsByLayout) {
  struct Case {
    const char* name;
    NativeEffectDraw draw;
    const char* error;
    const char* drawn;
  };
  // The vertex count is a valid one for quads, so the 45 encoded bytes, which are not a whole
  // number of vertices, are the sole reason for refusal.
  NativeEffectDraw partial = Quads(4);
  partial.layout = 0;
  partial.quadVertices.resize(4);
  partial.encodedCalls = {std::vector<std::uint8_t>(45)};
  NativeEffectDraw mismatched = Strip(3);
  // Three strip vertices would draw without trouble; it is the two encoded calls for a draw that
  // has one that must be refused.
  mismatched.encodedCalls = {{}, {}};
  const std::vector<Case> cases = {
      {"2 strip vertices", Strip(2), "unsupported native immediate vertex count", ""},
      {"3 strip vertices", Strip(3), "", "indexed 3 0 0"},
      {"6 strip vertices", Strip(6), "", "indexed 12 0 0"},
      {"6 quad vertices", Quads(6), "unsupported native immediate vertex count", ""},
      {"16,384 quad vertices", Quads(16384), "", "indexed 24576 0 0"},
      {"16,385 strip vertices", Strip(16385), "unsupported native immediate vertex count", ""},
      {"45 bytes of particle vertices", partial, "native immediate vertices are not whole vertices", ""},
      {"encoded calls of another count", mismatched, "native effect encoded calls do not match the draw", ""},
  };
  // Strips of n vertices become 3 * (n - 2) indices, so 6 give 12; quads become 6 indices for
  // every 4 vertices, so 16,384 give 24,576. Quad counts must be multiples of 4, strips need at
  // least 3, and 16,384 is the upper limit. A refused draw must leave no draw call behind.
  for (const Case& c : cases) {
    EXPECT_EQ(Record(c.draw), c.error) << c.name;
    EXPECT_EQ(LastDraw(), c.drawn) << c.name;
  }
}

TEST_F(RecordedEffectDrawTest, BucketedMeshesTakePowersOfTwoOnlyWithSeamDraws) {
  EXPECT_EQ(Record(Strip(3)), "");
  EXPECT_TRUE(PatternKept(NativeIndexPattern::kTriangleStrip, 64));
  // One vertex over the 64 bucket moves the mesh to 128, but the draw still uses the indices of
  // its real vertices: 3 * (65 - 2) = 189.
  EXPECT_EQ(Record(Strip(65)), "");
  EXPECT_TRUE(PatternKept(NativeIndexPattern::kTriangleStrip, 128));
  EXPECT_EQ(LastDraw(), "indexed 189 0 0");

  // With buckets off the pattern is kept at the draw's own count, 8, not at 64.
  FLAGS_qel_native_effect_mesh_buckets_storage_() = false;
  EXPECT_EQ(Record(Quads(8)), "");
  EXPECT_TRUE(PatternKept(NativeIndexPattern::kQuadList, 8));

  // Buckets are on again here, yet the pattern for 5 vertices is kept at exactly 5: with seam
  // draws off the bucket option has no effect. The draw also goes through the direct path, so its
  // steps appear in direct_log_ and the recorder stays empty.
  FLAGS_qel_native_effect_mesh_buckets_storage_() = true;
  FLAGS_qel_native_seam_draws_storage_() = false;
  EXPECT_EQ(Record(Strip(5)), "");
  EXPECT_TRUE(PatternKept(NativeIndexPattern::kTriangleStrip, 5));
  EXPECT_EQ(direct_log_, (std::vector<std::string>{"targets", "state", "viewport", "set", "set", "draw"}));
  EXPECT_TRUE(Lines().empty());
}

// The first draw must bind everything, including the pipeline. An alike second draw records just
// its draw call, 3 * (4 - 2) = 6 indices, because the bridge remembers what is bound.
TEST_F(RecordedEffectDrawTest, AlikeDrawsBindOnceUntilTheGuestRestoresItsTargets) {
  EXPECT_EQ(Record(Strip(4)), "");
  const std::vector<std::string> first = Lines();
  EXPECT_NE(std::find(first.begin(), first.end(), "pipeline"), first.end());
  EXPECT_EQ(Record(Strip(4)), "");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"indexed 6 0 0"}));
  // A guest-path restoration in between: everything again.
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // A new epoch tells the recorder that its memory of the bound state no longer holds. The next
    // draw must then repeat the full first sequence; leaving something out would draw with
    // whatever the guest path had bound.
    ++bridge.bound_state_epoch;
  }
  EXPECT_EQ(Record(Strip(4)), "");
  EXPECT_EQ(Lines(), first);
}

TEST_F(RecordedEffectDrawTest, AVertexShaderWithTexturesIsRefusedBeforeAnyPipeline) {
  // Replaced before Record, because the activation takes its pointer from vertex_ when the draw is
  // built.
  vertex_ = Set(0, true);
  EXPECT_EQ(Record(Strip(4)),
            "a vertex shader with textures or samplers cannot be recorded: no backend root signature declares them");
  // The refusal has to come before pipeline creation, so a rejected shader leaves nothing behind
  // in the back end.
  EXPECT_EQ(backend_->pipelines_created, 0);
}

// Checks the size and key helpers directly, without a bridge. Strips and quads, and normal and
// reversed depth, must get different key words, or one cached mesh would be used for a draw that
// needs another.
TEST(RecordedEffectDrawSizes, PrimitiveCodesMeshSizesAndIndexCounts) {
  // The immediate mesh key's last word: 12 for strips, 26 for quads, plus 1
  // with reversed depth.
  const auto code = [](std::uint8_t layout, bool reversed) {
    return MakeImmediateMeshKey(0, 0, 0, reversed, NativeImmediatePrimitive(layout)).words[4];
  };
  // Several layouts share a primitive: 2 and 3 are strips, 0 and 4 are quads, so the code depends
  // on the primitive and the depth direction, not on the layout number itself.
  EXPECT_EQ(code(2, false), 12u);
  EXPECT_EQ(code(3, true), 13u);
  EXPECT_EQ(code(0, false), 26u);
  EXPECT_EQ(code(4, true), 27u);
  // With buckets a count rises to the next power of two and to no less than 64: 3 gives 64, an
  // exact 64 stays, and 65 gives 128.
  EXPECT_EQ(NativeImmediateMeshVertices(3, true), 64u);
  EXPECT_EQ(NativeImmediateMeshVertices(64, true), 64u);
  EXPECT_EQ(NativeImmediateMeshVertices(65, true), 128u);
  // The largest accepted count is itself a power of two, so rounding up never passes the limit.
  EXPECT_EQ(NativeImmediateMeshVertices(16384, true), 16384u);
  EXPECT_EQ(NativeImmediateMeshVertices(65, false), 65u);
  // The first argument is the layout: 16,384 quad vertices are 4,096 quads of 6 indices, and a
  // strip of 3 vertices is one triangle.
  EXPECT_EQ(NativeImmediateIndexCount(1, 16384), 24576u);
  EXPECT_EQ(NativeImmediateIndexCount(3, 3), 3u);
}

}  // namespace
}  // namespace qel::native::test
