// The utility draw's immediate paths through the override: Utility 2D quads
// and lines onto the ordinary output or into the open scene, Utility 3D
// strips, quads and particles into the scene, and the post passes (the
// final bloom and passes into guest render targets), on synthetic guest
// memory with a recording fake back end.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "native_graphics/hooks/draw/native_immediate_coverage.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/hooks/draw/native_post_pass.h"
#include "native_graphics/hooks/draw/native_utility2d_draw.h"
#include "native_graphics/hooks/draw/native_utility3d_draw.h"
#include "native_graphics/hooks/frame/native_hold_counters.h"
#include "native_graphics/post/native_post_chain_recorder.h"
#include "native_graphics/resources/native_generated_index_cache.h"
#include "native_graphics/resources/native_gpu_timer.h"
#include "test_support/fake_gpu_sync.h"
#include "test_support/recording_mesh_backend.h"
#include "utility_draw_world.h"

namespace qel::native {
namespace {

using namespace utility_test;

// Register stores one of these as the source hash of both shaders, and the paths recognise their
// draws by it together with the entry names. A hash no path knows, such as 0x1234 in the last
// test, leaves the draw unsubmitted.
constexpr std::uint64_t kUtilityEffect = 0xC885203E230FE745ull;
constexpr std::uint64_t kParticleEffect = 0x777F4CF51FB1B019ull;
constexpr std::uint64_t kPostEffect = 0x6B7926F9747C6933ull;
constexpr std::uint32_t kPixelHandle = 0x82111200;
constexpr std::uint32_t kTarget = 0x82115000;

// Gives each name one 16-byte vector in order, so two names lie at 0 and 16 in a buffer of 32
// bytes.
std::unique_ptr<ShaderBindings> Bindings(std::uint8_t stage, const std::string& entry,
                                         const std::vector<std::string>& constants) {
  std::vector<FakeVariable> variables;
  std::uint32_t offset = 0;
  for (const std::string& name : constants) {
    variables.push_back(FloatVariable(name, offset, 16, kClassVector, 1, 4));
    offset += 16;
  }
  FakeShaderReflection table;
  // With no constants there is no cb0 at all, rather than a buffer of size zero.
  if (!variables.empty()) table.AddBuffer("cb0", 0, offset, std::move(variables));
  return std::make_unique<ShaderBindings>(stage, entry, std::make_unique<FakeShaderReflection>(std::move(table)));
}

std::uint32_t FloatWord(float value) { return std::bit_cast<std::uint32_t>(value); }

// Moves the world from the middleware's shader handles to shaders registered by hash: the
// published vertex shader is the device's own record kShader, and the pixel shader is
// kPixelHandle.
class ImmediateDrawTest : public UtilityDrawWorld {
 protected:
  void SetUp() override {
    // The base comes first: it starts guest memory, which the SetWord below needs, and publishes
    // the shader pair that is replaced further down.
    UtilityDrawWorld::SetUp();
    ResetUtility2dForTest();
    ResetUtility3dForTest();
    ResetPostPassForTest();
    ResetImmediateCoverageForTest();
    backend_->make_buffers = true;
    // Answers every handle with the same mesh shader, whose inputs a test sets through Inputs. The
    // lambda captures this, so TearDown has to clear the source before the fixture goes.
    SetNativeModelVertexShaderSourceForTest([this](std::uint32_t) {
      NativeModelVertexShader shader;
      shader.mesh = mesh_shader_.View();
      return std::optional(shader);
    });
    // Has to equal the pixel handle published below; the paths compare the two and refuse a draw
    // when they differ.
    SetWord(kDevice + 0x3080, kPixelHandle);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.render_state->shader_pairs.clear();
    PublishNativeShaderBinding(bridge.render_state->shader_pairs, kDevice, 0, kShader);
    PublishNativeShaderBinding(bridge.render_state->shader_pairs, kDevice, 1, kPixelHandle);
    // Meshes, generated indices and noted rejections live in the bridge, so they would otherwise
    // carry over from an earlier test and change what is made or logged.
    ResourcesLocked(bridge).immediate_mesh_cache.Clear();
    ResourcesLocked(bridge).generated_indices = NativeGeneratedIndexCache();
    ResourcesLocked(bridge).contract_rejections = NativeContractCoverage{};
  }
  void TearDown() override {
    SetNativeModelVertexShaderSourceForTest({});
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      ResourcesLocked(bridge).registries.shaders.clear();
      ResourcesLocked(bridge).immediate_mesh_cache.Clear();
    }
    // Runs last because it lets go of the back end and stops the guest world, which the steps
    // above still come before.
    UtilityDrawWorld::TearDown();
  }

  // The device's pair registered as entries of one effect source.
  void Register(std::uint64_t identity, const std::string& vertex_entry, const std::string& pixel_entry,
                std::uint64_t length = 0, std::vector<std::string> vertex_constants = {},
                std::vector<std::string> pixel_constants = {}) {
    // Takes the bridge lock, so it must not be called with the lock held. Calling it again
    // replaces both shaders, which is how one test goes through several pairs.
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    auto& shaders = ResourcesLocked(bridge).registries.shaders;
    RegisteredShader vertex;
    vertex.source_hash = identity;
    vertex.source_length = length;
    vertex.bindings = Bindings(0, vertex_entry, vertex_constants);
    // The reversed variant gets the same constants in the same order, which is what makes
    // same_layout true on the next line but one.
    vertex.reversed_bindings = Bindings(0, vertex_entry, vertex_constants);
    vertex.same_layout = true;
    shaders.insert_or_assign(kShader, std::move(vertex));
    RegisteredShader pixel;
    pixel.source_hash = identity;
    pixel.source_length = length;
    pixel.bindings = Bindings(1, pixel_entry, pixel_constants);
    shaders.insert_or_assign(kPixelHandle, std::move(pixel));
    // Raised with every registration, so anything resolved from the old shaders at these addresses
    // can be told from the new.
    ++ResourcesLocked(bridge).registries.shader_generation;
  }
  // Takes the lock itself, unlike SetTextureLocked, whose caller must hold it.
  void DeclareLocked(const std::vector<std::uint32_t>& words) {
    BridgeLock lock(BridgeInstance());
    Declare(words);
  }
  // The inputs have to follow the declaration a test uses: one with a texture coordinate needs a
  // TEXCOORD input between position and colour.
  void Inputs(std::vector<NativeShaderInputParameter> inputs) { mesh_shader_.inputs.parameters = std::move(inputs); }

  struct Result {
    std::string log;
    bool recorded = false;
    std::vector<std::string> calls;
  };
  // Writes count * stride / 4 words and repeats vertex_floats as often as needed; without them the
  // values go 0, 0.25, 0.5, 0.75. Four vertices of 12 bytes make 12 words.
  Result Run(std::uint32_t count, std::uint32_t primitive, std::uint32_t stride,
             const std::vector<float>& vertex_floats = {}, std::uint32_t caller = 0x82300010) {
    for (std::uint32_t i = 0; i < count * stride / 4; ++i) {
      const float value = vertex_floats.empty() ? 0.25f * (i % 4) : vertex_floats[i % vertex_floats.size()];
      SetWord(kVertices + 4 * i, FloatWord(value));
    }
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = primitive;
    ctx.r5.u64 = count;
    ctx.r6.u64 = kVertices;
    ctx.r7.u64 = stride;
    // The return address is what the override's logs report as caller=, so a test can act as
    // several call sites by changing it.
    ctx.lr = caller;
    // Emptied before the call, so the copy in the result holds this run's back end calls alone.
    backend_->recorder.calls.clear();
    qel::test::LogCapture log;
    Call(kGuestUtilityDrawRoutine, ctx);
    Result result;
    result.log = log.Text();
    result.calls = backend_->recorder.calls;
    return result;
  }
  static bool Has(const Result& result, const std::string& text) {
    return result.log.find(text) != std::string::npos;
  }
  // A running total since SetUp's reset, read under the lock; the tests compare it with their own
  // count or with a value taken before the draw.
  std::uint64_t Utility2dSubmitted() {
    BridgeLock lock(BridgeInstance());
    return Utility2dCountersLocked().submitted;
  }
  std::uint64_t Utility3dSubmitted() {
    BridgeLock lock(BridgeInstance());
    return Utility3dSubmittedLockedForTest();
  }
  NativePostPassCounters PostCounters() {
    BridgeLock lock(BridgeInstance());
    return PostPassCountersLockedForTest();
  }

  testing::MeshTestShader mesh_shader_{
      {testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
  testing::FakeQueryControl control_;
};

// Untextured Utility 2D: position (declared three floats) and packed colour.
const std::vector<std::uint32_t> kFlatDeclaration = {0, 0x002A23B9, 0, 8, 0x00182886, 0x000A0000};
// Triples of offset, type and semantic: position at 0 and texture coordinate at 8, eight bytes
// each, and the packed colour at 16, which makes vertices of 20 bytes.
const std::vector<std::uint32_t> kTexturedDeclaration = {0, 0x002C23A5, 0,          8, 0x002C23A5,
                                                         0x00050000, 16, 0x00182886, 0x000A0000};

TEST_F(ImmediateDrawTest, Utility2dContract) {
  Register(kUtilityEffect, "VS_2D", "PS_Main");
  DeclareLocked(kFlatDeclaration);
  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t primitive;
    std::uint32_t stride;
    bool drawn;
  };
  // Primitive 13 is quads and needs a multiple of four vertices; 2 is lines and needs an even
  // number. The count runs from 1 to 16384 and the stride has to be 12, so the pairs of cases sit
  // on both sides of each limit.
  const Case cases[] = {
      {"one quad", 4, 13, 12, true},
      {"two lines", 4, 2, 12, true},
      {"16384 vertices", 16384, 13, 12, true},
      {"no vertices", 0, 13, 12, false},
      {"16385 vertices", 16385, 13, 12, false},
      {"six quad vertices", 6, 13, 12, false},
      {"three line vertices", 3, 2, 12, false},
      {"stride 16", 4, 13, 16, false},
      {"a strip", 4, 6, 12, false},
  };
  // The counter is not reset between cases: a refused draw must leave the total where the last
  // drawn case put it.
  std::uint64_t submitted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = Run(c.count, c.primitive, c.stride);
    if (c.drawn) ++submitted;
    EXPECT_EQ(Utility2dSubmitted(), submitted);
    EXPECT_EQ(Has(result, "Native Utility quad: unsupported Utility output/binding/topology"), !c.drawn) << result.log;
  }
  // This is the fourth submission, after the three drawn cases, and still among the first draws
  // that are logged.
  EXPECT_NE(Run(4, 13, 12).log.find("Native Utility draw"), std::string::npos);
}

TEST_F(ImmediateDrawTest, Utility2dLogsItsFirstDrawsAndEachShape) {
  Register(kUtilityEffect, "VS_2D", "PS_Main");
  DeclareLocked(kFlatDeclaration);
  const Result first = Run(8, 13, 12);
  EXPECT_TRUE(Has(first, "Native Utility draw: submitted=1, VS=VS_2D, PS=PS_Main, vertices=8, lines=false, "
                         "scene=false, reverse_depth=false"))
      << first.log;
  // These are submissions 2 to 5. The sixth, another quad draw, is silent; the seventh is logged
  // again because it is the first with lines, and the eighth is silent once more.
  for (int i = 0; i < 4; ++i) Run(4, 13, 12);
  EXPECT_FALSE(Has(Run(4, 13, 12), "Native Utility draw:"));
  const Result lines = Run(2, 2, 12);
  EXPECT_TRUE(Has(lines, "Native Utility draw: submitted=7, VS=VS_2D, PS=PS_Main, vertices=2, lines=true")) << lines.log;
  EXPECT_FALSE(Has(Run(2, 2, 12), "Native Utility draw:"));
}

// The untextured quads drawn onto the output are kept for the frame's
// read-back: each quad's centre in clip space and its first colour word;
// lines are not, at most eight quads are, and a take empties the list.
TEST_F(ImmediateDrawTest, Utility2dKeepsItsOutputQuadsForTheReadBack) {
  Register(kUtilityEffect, "VS_2D", "PS_Main");
  DeclareLocked(kFlatDeclaration);
  // Run stores the bits of each float, so a packed colour can travel in the float list unchanged.
  // The values mean nothing as numbers; red's bits are even a NaN.
  const float red = std::bit_cast<float>(0xFFF04080u);
  const float green = std::bit_cast<float>(0xFF40F080u);
  // The first quad spans x from -1 to 0 and y from 1 to 0.5, so its centre is (-0.5, 0.75); the
  // second spans 0 to 1 and 0 to -1, so its centre is (0.5, -0.5).
  const std::vector<float> two_quads = {-1.0f, 1.0f, red,   0.0f,  1.0f, red,   0.0f,  0.5f, red,   -1.0f,
                                        0.5f,  red,  0.0f,  0.0f,  green, 1.0f, 0.0f, green, 1.0f, -1.0f,
                                        green, 0.0f, -1.0f, green};
  Run(8, 13, 12, two_quads);
  // Lines over the same vertices, which must add nothing: two quads are expected below.
  Run(4, 2, 12, two_quads);
  std::vector<NativeUtilityQuadProbe> quads;
  {
    BridgeLock lock(BridgeInstance());
    quads = TakeUtilityOutputQuadsLocked();
    // The second take happens under the same lock, so no draw can have come between and the empty
    // list is the first take's doing.
    EXPECT_TRUE(TakeUtilityOutputQuadsLocked().empty());
  }
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_DOUBLE_EQ(quads[0].x, -0.5);
  EXPECT_DOUBLE_EQ(quads[0].y, 0.75);
  EXPECT_EQ(quads[0].argb, 0xFFF04080u);
  EXPECT_DOUBLE_EQ(quads[1].x, 0.5);
  EXPECT_DOUBLE_EQ(quads[1].y, -0.5);
  EXPECT_EQ(quads[1].argb, 0xFF40F080u);
  // Forty vertices are ten quads, more than the list keeps.
  Run(40, 13, 12, two_quads);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(TakeUtilityOutputQuadsLocked().size(), kUtilityQuadProbes);
}

// A quad or a line drawn onto the ordinary output leaves it written, so a
// frame whose only picture is a Utility copy of its scene is shown; a
// refused draw leaves it as it was, and a draw into the open scene leaves
// the output alone.
TEST_F(ImmediateDrawTest, Utility2dLeavesTheOutputItDrewWritten) {
  Register(kUtilityEffect, "VS_2DTex", "PS_Tex");
  DeclareLocked(kTexturedDeclaration);
  Inputs({testing::FloatInput("POSITION"), testing::FloatInput("TEXCOORD"), testing::FloatInput("COLOR")});
  // Locks for the length of one read, so that the bridge is free again when Run enters the
  // override.
  const auto written = [] {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullScene& scene = FullSceneStateLocked(bridge).scenes.at(kOwner);
    return scene.output_surface->written;
  };
  const auto reset = [] {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    FullSceneStateLocked(bridge).scenes.at(kOwner).output_surface->written = false;
  };
  struct Case {
    const char* name;
    bool in_scene;
    std::uint32_t count;
    std::uint32_t primitive;
    bool drawn;
    bool written;
  };
  // Six vertices are not a whole number of quads, hence the refusal. The last case separates the
  // two results: the draw is submitted, yet the output's flag stays false because the pixels went
  // into the scene.
  const Case cases[] = {
      {"a quad onto the output", false, 4, 13, true, true},
      {"lines onto the output", false, 2, 2, true, true},
      {"a refused quad", false, 6, 13, false, false},
      {"a quad into the scene", true, 4, 13, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag stays set once a draw has written the output, so without this a refused draw would
    // appear to have written it.
    reset();
    OpenScene(c.in_scene);
    const std::uint64_t before = Utility2dSubmitted();
    const Result result = Run(c.count, c.primitive, 20);
    EXPECT_EQ(Utility2dSubmitted(), before + (c.drawn ? 1 : 0)) << result.log;
    EXPECT_EQ(written(), c.written);
  }
}

TEST_F(ImmediateDrawTest, Utility2dOutputPairAndSurface) {
  Register(kUtilityEffect, "VS_2D", "PS_Main");
  DeclareLocked(kFlatDeclaration);
  SetWord(kDevice + 0x3080, kPs);  // another pixel shader than the published one
  EXPECT_TRUE(Has(Run(4, 13, 12), "unsupported Utility output/binding/topology"));
  SetWord(kDevice + 0x3080, kPixelHandle);
  // An address the scene knows neither as its output nor as its guest surface; the pixel handle
  // has been put back, so the surface alone causes this refusal.
  SetWord(kDevice + 0x2F88, kSurface + 0x100);
  EXPECT_TRUE(Has(Run(4, 13, 12), "unsupported Utility output/binding/topology"));
  SetWord(kDevice + 0x2F88, kSurface);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // With no open scene and no pending output there is nothing to draw into, so the path passes
    // the call by without a message instead of refusing it.
    FullSceneStateLocked(bridge).pending_output_owner = 0;
  }
  const Result none = Run(4, 13, 12);
  EXPECT_FALSE(Has(none, "Native Utility")) << none.log;
  EXPECT_EQ(Utility2dSubmitted(), 0u);
}

TEST_F(ImmediateDrawTest, Utility2dDepthOutsideAndInsideAScene) {
  Register(kUtilityEffect, "VS_2D", "PS_Main");
  DeclareLocked(kFlatDeclaration);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.render_state->publications = {};
    // Differs from the world's kWords in the second word alone, 3 for 0. That turns depth on,
    // which the ordinary output refuses and the open scene accepts.
    bridge.render_state->publications.PublishNativeRenderState(kDevice, {0x10, 3, 0x30, 0x40, 15, 0}, 0x82139638, 63);
  }
  EXPECT_TRUE(Has(Run(4, 13, 12), "Native Utility quad: unsupported Utility output depth contract"));
  OpenScene(true);
  const Result inside = Run(4, 13, 12);
  EXPECT_TRUE(Has(inside, "scene=true")) << inside.log;
  EXPECT_EQ(Utility2dSubmitted(), 1u);
}

TEST_F(ImmediateDrawTest, Utility2dDeclarationFailuresLogTheirElementsTenTimes) {
  Register(kUtilityEffect, "VS_2D", "PS_Main");
  // The four-float colour type stands where the packed colour belongs, in a vertex of 12 bytes.
  DeclareLocked({0, 0x002A23B9, 0, 8, 0x001A23A6, 0x000A0000});  // colour of four floats
  // Twelve equal failures: runs 0 to 9 log both the element and the refusal, and runs 10 and 11
  // log neither, so a bad draw repeated in each frame cannot flood the log.
  for (int i = 0; i < 12; ++i) {
    const Result result = Run(4, 13, 12);
    EXPECT_EQ(Has(result, "Native Utility element: stride=12, element=1, offset=0x8, type=0x1a23a6, semantic=0xa0000"),
              i < 10)
        << i;
    EXPECT_EQ(Has(result, "Native Utility quad: unsupported Utility vertex elements"), i < 10) << i;
  }
  DeclareLocked({0, 0x002A23B9, 0});
  // The left operand is evaluated first, so the draw has been made when the counter is read. A
  // position without a colour submits nothing.
  EXPECT_TRUE(Has(Run(4, 13, 12), "") && Utility2dSubmitted() == 0);
}

// Compares the two ways of recording the same two quads: expanded to a plain list of triangles
// when batching, or drawn with 12 generated indices.
TEST_F(ImmediateDrawTest, Utility2dRecordsTheExpandedTrianglesWhenBatching) {
  Register(kUtilityEffect, "VS_2DTex", "PS_Tex");
  DeclareLocked(kTexturedDeclaration);
  Inputs({testing::FloatInput("POSITION"), testing::FloatInput("TEXCOORD"), testing::FloatInput("COLOR")});
  FLAGS_qel_native_transient_batching_storage_() = true;
  Run(8, 13, 20);  // the pipeline made, not yet known to append
  // The pipelines exist only after the run above, so their answer on append batching can be set
  // only here, before the second run asks for it.
  for (auto& pipeline : backend_->pipelines) {
    pipeline.append_batching_known = true;
    pipeline.append_batching = true;
  }
  const Result batched = Run(8, 13, 20);
  // Put back here because neither TearDown resets this flag, and because the last run has to go
  // without batching.
  FLAGS_qel_native_transient_batching_storage_() = false;
  EXPECT_TRUE(Has(batched, "PS=PS_Tex, vertices=8")) << batched.log;
  bool drew = false;
  std::string calls;
  for (const std::string& call : batched.calls) {
    drew = drew || call == "draw";
    calls += call + "\n";
  }
  EXPECT_TRUE(drew) << calls;
  const Result indexed = Run(8, 13, 20);
  bool indexed_draw = false;
  // Compares the start of the recorded call: two quads of two triangles are 2 * 6 = 12 indices,
  // and the remaining arguments do not matter here.
  for (const std::string& call : indexed.calls) indexed_draw = indexed_draw || call.rfind("indexed 12", 0) == 0;
  EXPECT_TRUE(indexed_draw);
}

TEST_F(ImmediateDrawTest, Utility2dOnTheDirectPath) {
  Register(kUtilityEffect, "VS_2D", "PS_Main");
  DeclareLocked(kFlatDeclaration);
  // Turns off the recorded draws, so the calls show up in direct_log_ instead of the back end's
  // recorder. The world's TearDown turns the flag on again.
  FLAGS_qel_native_seam_draws_storage_() = false;
  direct_log_.clear();
  const Result lines = Run(4, 2, 12);
  EXPECT_TRUE(Has(lines, "lines=true")) << lines.log;
  // Outside a scene the direct path draws into the output surface.
  EXPECT_EQ(direct_log_, (std::vector<std::string>{"colour target", "state", "viewport", "set", "set", "lines"}));
  direct_log_.clear();
  Run(4, 13, 12);
  // An ASSERT, since back() on an empty list would be undefined.
  ASSERT_FALSE(direct_log_.empty());
  EXPECT_EQ(direct_log_.back(), "draw");
  // Nothing went to the recording back end: Run emptied its list just before this quad, so it
  // speaks for the quad draw alone.
  EXPECT_TRUE(backend_->recorder.calls.empty());
}

// Calls the resolver directly on hand-made bytes; no guest draw is involved.
TEST_F(ImmediateDrawTest, Utility2dCanvas) {
  RegisteredShader shader;
  // The first constant starts with (1, 1) and the second with (0, 0), both big-endian as in guest
  // memory. canvas_presence has a bit for each.
  for (std::size_t i = 0; i < 2; ++i) {
    kuv::StoreBE32(shader.canvas_constants[i].data(), FloatWord(i == 0 ? 1.0f : 0.0f));
    kuv::StoreBE32(shader.canvas_constants[i].data() + 4, FloatWord(i == 0 ? 1.0f : 0.0f));
  }
  const NativeUiCanvasTransform wide{0.75f, 0.0f, 1.0f, 0.0f};
  // Four 12-byte vertices, of which the position is filled in and the last word stays zero. The
  // height is fixed at -0.5 to 0.5, so the width alone decides the cases below.
  auto quad = [](float x0, float x1) {
    std::vector<std::uint8_t> bytes(4 * 12);
    const float xs[4] = {x0, x1, x1, x0};
    for (int v = 0; v < 4; ++v) {
      kuv::StoreBE32(bytes.data() + 12 * v, FloatWord(xs[v]));
      kuv::StoreBE32(bytes.data() + 12 * v + 4, FloatWord(v < 2 ? -0.5f : 0.5f));
    }
    return bytes;
  };
  // One bit of the two: a shader with just one of the constants gets no canvas.
  shader.canvas_presence = 1;
  const std::vector<std::uint8_t> full = quad(-1.0f, 1.0f);
  EXPECT_FALSE(ResolveNativeUtilityCanvas(shader, false, 1.0f, 1.0f, wide, full, 12));
  // Nor a textured one: a copy whose material sets no canvas constant
  // covers the whole output at any width.
  EXPECT_FALSE(ResolveNativeUtilityCanvas(shader, true, 1.0f, 1.0f, wide, full, 12));
  shader.canvas_presence = 3;
  // The identity transform changes nothing, so there is no result to apply even with both
  // constants present.
  EXPECT_FALSE(ResolveNativeUtilityCanvas(shader, false, 1.0f, 1.0f, NativeUiCanvasTransform{}, full, 12));
  // An untextured quad across the full width keeps the identity canvas and so still reaches both
  // edges. The textured one takes the wide canvas, and its scale becomes 1.0 * 0.75 = 0.75.
  const auto flat = ResolveNativeUtilityCanvas(shader, false, 1.0f, 1.0f, wide, full, 12);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->canvas, NativeUiCanvasTransform{});
  const auto textured = ResolveNativeUtilityCanvas(shader, true, 1.0f, 1.0f, wide, full, 12);
  ASSERT_TRUE(textured);
  EXPECT_EQ(textured->canvas, wide);
  EXPECT_EQ(std::bit_cast<float>(kuv::LoadBE32(textured->scale.data())), 0.75f);
  // Reaching 0.98 on both sides still counts as the full width, so the scale stays 1. In the next
  // case the left edge stops at -0.97, and that one side is enough to narrow the quad to 0.75.
  const auto edge = ResolveNativeUtilityCanvas(shader, false, 1.0f, 1.0f, wide, quad(-0.98f, 0.98f), 12);
  EXPECT_EQ(edge->canvas.scale_x, 1.0f);
  const auto inner = ResolveNativeUtilityCanvas(shader, false, 1.0f, 1.0f, wide, quad(-0.97f, 0.98f), 12);
  EXPECT_EQ(inner->canvas.scale_x, 0.75f);
  // A scale of zero or NaN throws, unlike the cases above that simply give no result.
  EXPECT_THROW(ResolveNativeUtilityCanvas(shader, false, 0.0f, 1.0f, wide, full, 12), std::runtime_error);
  EXPECT_THROW(ResolveNativeUtilityCanvas(shader, false, NAN, 1.0f, wide, full, 12), std::runtime_error);
}

// Utility 3D kind 1: three-float position and packed colour, 16 bytes.
const std::vector<std::uint32_t> kStripDeclaration = {0, 0x002A23B9, 0, 12, 0x00182886, 0x000A0000};
// Position at 0, texture coordinate at 12 and a colour of four floats at 20, which takes 16 bytes
// and makes a stride of 36.
const std::vector<std::uint32_t> kTexturedStripDeclaration = {0,  0x002A23B9, 0,          12, 0x002C23A5,
                                                              0x00050000, 20, 0x001A23A6, 0x000A0000};

// The expected index counts follow from the shape: a strip of n vertices has n - 2 triangles, so 5
// give 9 indices and 16384 give 49146; n quad vertices give n / 4 * 6, so 8 give 12.
TEST_F(ImmediateDrawTest, Utility3dStripsAndQuads) {
  OpenScene(true);
  struct Case {
    const char* name;
    const char* vertex;
    const char* pixel;
    std::uint64_t identity;
    const std::vector<std::uint32_t>* declaration;
    std::uint32_t count;
    std::uint32_t primitive;
    std::uint32_t stride;
    std::uint32_t indices;  // 0: refused
  };
  // A second texture coordinate at 20 moves the colour to 28, and its 16 bytes end at the stride
  // of 44.
  const std::vector<std::uint32_t> particles = {0,  0x002A23B9, 0,          12, 0x002C23A5, 0x00050000,
                                                20, 0x002C23A5, 0x00050100, 28, 0x001A23A6, 0x000A0000};
  // The same offsets as the textured strip, but with the packed colour type. It runs with the
  // accepted stride of 36, so the refusal comes from the element type.
  const std::vector<std::uint32_t> packed_textured = {0,  0x002A23B9, 0,          12, 0x002C23A5,
                                                      0x00050000, 20, 0x00182886, 0x000A0000};
  const Case cases[] = {
      {"strip of 3", "VS_3D", "PS_Main", kUtilityEffect, &kStripDeclaration, 3, 6, 16, 3},
      {"strip of 16384", "VS_3D", "PS_Main", kUtilityEffect, &kStripDeclaration, 16384, 6, 16, 49146},
      {"strip of 2", "VS_3D", "PS_Main", kUtilityEffect, &kStripDeclaration, 2, 6, 16, 0},
      {"strip of 16385", "VS_3D", "PS_Main", kUtilityEffect, &kStripDeclaration, 16385, 6, 16, 0},
      {"kind 1 quads", "VS_3D", "PS_Main", kUtilityEffect, &kStripDeclaration, 4, 13, 16, 0},
      {"kind 2 strip of 5", "VS_3DTex", "PS_Tex", kUtilityEffect, &kTexturedStripDeclaration, 5, 6, 36, 9},
      {"kind 2 quads of 8", "VS_3DTex", "PS_Tex", kUtilityEffect, &kTexturedStripDeclaration, 8, 13, 36, 12},
      {"kind 2 quads of 6", "VS_3DTex", "PS_Tex", kUtilityEffect, &kTexturedStripDeclaration, 6, 13, 36, 0},
      {"kind 2 packed colour", "VS_3DTex", "PS_Tex", kUtilityEffect, &packed_textured, 4, 13, 36, 0},
      {"particles", "Vs_Particle", "Ps_Particle", kParticleEffect, &particles, 4, 13, 44, 6},
      {"particle strip", "Vs_Particle", "Ps_ZParticle", kParticleEffect, &particles, 4, 6, 44, 0},
  };
  std::uint64_t submitted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Register(c.identity, c.vertex, c.pixel);
    DeclareLocked(*c.declaration);
    // The particle layout is the starting point; the two tests below compare the declaration's
    // address and narrow the inputs for the shorter layouts.
    Inputs({testing::FloatInput("POSITION"), testing::FloatInput("TEXCOORD"), testing::FloatInput("TEXCOORD", 1),
            testing::FloatInput("COLOR")});
    if (c.declaration == &kStripDeclaration) Inputs({testing::FloatInput("POSITION"), testing::FloatInput("COLOR")});
    if (c.declaration == &kTexturedStripDeclaration || c.declaration == &packed_textured) {
      Inputs({testing::FloatInput("POSITION"), testing::FloatInput("TEXCOORD"), testing::FloatInput("COLOR")});
    }
    const Result result = Run(c.count, c.primitive, c.stride);
    if (c.indices != 0) ++submitted;
    EXPECT_EQ(Utility3dSubmitted(), submitted) << result.log;
    if (c.indices != 0) {
      bool drew = false;
      for (const std::string& call : result.calls) {
        // The space after the number is part of the match, so "indexed 3 " does not accept a call
        // with 30 indices.
        drew = drew || call.rfind("indexed " + std::to_string(c.indices) + " ", 0) == 0;
      }
      EXPECT_TRUE(drew) << result.log;
    } else {
      EXPECT_TRUE(Has(result, "Native Utility 3D strip: unsupported")) << result.log;
    }
  }
}

TEST_F(ImmediateDrawTest, Utility3dNeedsAnOpenSceneAndItsSurface) {
  Register(kUtilityEffect, "VS_3D", "PS_Main");
  DeclareLocked(kStripDeclaration);
  // With no scene open the path does not take the draw at all, so there is no message. With an
  // open scene, a surface mismatch is reported as a refusal.
  const Result closed = Run(3, 6, 16);
  EXPECT_FALSE(Has(closed, "Native Utility 3D strip")) << closed.log;
  EXPECT_EQ(Utility3dSubmitted(), 0u);
  OpenScene(true);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The device still names kSurface, so the two no longer agree. Putting the value back below
    // and drawing again shows that this was the only obstacle.
    FullSceneStateLocked(bridge).scenes.at(kOwner).guest_surface = 0;
  }
  EXPECT_TRUE(Has(Run(3, 6, 16), "Native Utility 3D strip: native scene immediate surface mismatch"));
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    FullSceneStateLocked(bridge).scenes.at(kOwner).guest_surface = kSurface;
  }
  const Result drawn = Run(3, 6, 16);
  // submitted=1 also shows that the two earlier attempts were not counted.
  EXPECT_TRUE(Has(drawn, "Native scene immediate: submitted=1, vertices=3, reverse_depth=false, scene=0x82200000, "
                         "VS=VS_3D, PS=PS_Main, stride=16"))
      << drawn.log;
}

// Post effect: VS_Main and a post pixel entry, quads of 16-byte vertices.
const std::vector<std::uint32_t> kPostDeclaration = {0, 0x002C23A5, 0, 8, 0x002C23A5, 0x00050000};
// Four vertices of x, y, u, v that go round the whole of clip space, with u and v from 0 to 1.
// This is the exact quad of the tests below.
const std::vector<float> kFullQuad = {-1, 1, 0, 0, 1, 1, 1, 0, 1, -1, 1, 1, -1, -1, 0, 1};

// Adds the state a post pass expects to the immediate fixture. Whether a pass goes to the ordinary
// output or a guest target depends on whether the test calls BeginTarget.
class PostPassTest : public ImmediateDrawTest {
 protected:
  void SetUp() override {
    ImmediateDrawTest::SetUp();
    Inputs({testing::FloatInput("POSITION"), testing::FloatInput("TEXCOORD")});
    DeclareLocked(kPostDeclaration);
    // The word the centre test reads back as PA_SU_VTX_CNTL; zero gives integer centres.
    SetWord(kDevice + 0x2940, 0);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.render_state->publications = {};
    bridge.render_state->publications.PublishNativeRenderState(kDevice, {0x10001, 0, 0, 0, 15, 0}, 0x82139638, 63);
  }
  // Draws with this pair count as the final bloom when they go to the ordinary output, so the test
  // must not call BeginTarget.
  void Bloom() {
    Register(kPostEffect, "VS_Main", "PS_Bloom", 6292, {},
             {"g_PostEffect_MiddleGray", "g_PostEffect_LuminanceWhite"});
  }
  // A guest render target of 1280x720 the chain draws into.
  void BeginTarget() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    auto& registries = ResourcesLocked(bridge).registries;
    // A fresh target: the bridge outlives the test.
    registries.render_targets.insert_or_assign(
        kTarget, NativeRenderTargetEntry{kTarget, 0, NativeRenderSurface(*backend_, 1280, 720, 28, 1)});
    // Stays open for the rest of the test, so later passes go to this target and not the output.
    // The world's TearDown clears the scopes.
    registries.render_target_scopes.push_back({kTarget, 0});
  }
  // contents_valid is stricter than written: an inexact quad leaves a target written but not
  // valid.
  bool OutputValid() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return FullSceneStateLocked(bridge).scenes.at(kOwner).output_surface->contents_valid;
  }
  bool TargetValid() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return ResourcesLocked(bridge).registries.render_targets.at(kTarget).native.contents_valid;
  }
  bool TargetWritten() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return ResourcesLocked(bridge).registries.render_targets.at(kTarget).native.written;
  }
};

// The target's end resolves only a written surface into the texture the
// next passes sample: every drawn pass, exact or not, leaves it written.
TEST_F(PostPassTest, ADrawnPassLeavesItsTargetWritten) {
  Register(kPostEffect, "VS_Main", "PS_Downsample", 6292);
  BeginTarget();
  struct Case {
    const char* name;
    std::uint32_t stride;
    std::vector<float> quad;
    bool written;
  };
  // The inexact quad ends at x = 0.5 and so leaves part of the target uncovered. The refused one
  // has a full quad but a stride of 20, and no pass is drawn.
  const Case cases[] = {
      {"refused", 20, kFullQuad, false},
      {"inexact", 16, {-1, 1, 0, 0, 0.5f, 1, 1, 0, 0.5f, -1, 1, 1, -1, -1, 0, 1}, true},
      {"exact", 16, kFullQuad, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      // Cleared before each case, so a true value has to come from this case's pass.
      ResourcesLocked(bridge).registries.render_targets.at(kTarget).native.written = false;
    }
    Run(4, 13, c.stride, c.quad);
    EXPECT_EQ(TargetWritten(), c.written);
  }
}

TEST_F(PostPassTest, TheFinalBloom) {
  Bloom();
  const Result bloom = Run(4, 13, 16, kFullQuad);
  EXPECT_TRUE(Has(bloom, "Native final bloom: draws=1, initialized=true, frame_complete=false")) << bloom.log;
  EXPECT_TRUE(Has(bloom, "Native bloom constant: g_PostEffect_MiddleGray="));
  EXPECT_TRUE(Has(bloom, "Native immediate draw: submitted=1, errors=0, contents_valid=true"));
  EXPECT_TRUE(OutputValid());
  // The pair is still the bloom's, but a stride of 20 keeps it from being handled. The first five
  // such draws are logged and all seven are counted.
  for (int i = 0; i < 7; ++i) {
    const Result unhandled = Run(4, 13, 20, kFullQuad);
    EXPECT_EQ(Has(unhandled, "Native ordinary output unhandled draw: caller=0x82300010, primitive=13, stride=20"),
              i < 5)
        << i;
  }
  EXPECT_EQ(PostCounters().final_bloom, 1u);
  EXPECT_EQ(PostCounters().unhandled_output, 7u);
}

// A post pass takes the render-state objects' map and reports each object
// it makes; the same key again makes none.
TEST_F(PostPassTest, APassReportsTheRenderStateItMakes) {
  Register(kPostEffect, "VS_Main", "PS_Downsample", 6292);
  BeginTarget();
  const char* made =
      "Native render state: cached=1, blend=0x10001, depth=0x0, raster=0x0, alpha=0x0, write_mask=15, scissor=0";
  // cached=1 means that the map was empty before: the world's TearDown discards the objects. The
  // six values are the words that SetUp published, in their order.
  const Result first = Run(4, 13, 16, kFullQuad);
  EXPECT_TRUE(Has(first, made)) << first.log;
  const Result second = Run(4, 13, 16, kFullQuad);
  EXPECT_FALSE(Has(second, "Native render state: cached=")) << second.log;
}

TEST_F(PostPassTest, TheContractOfAPass) {
  Register(kPostEffect, "VS_Main", "PS_Downsample");
  BeginTarget();
  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t primitive;
    std::uint32_t stride;
    bool three_elements;
    bool drawn;
  };
  const Case cases[] = {
      {"one quad", 4, 13, 16, false, true},
      {"two quads", 8, 13, 16, false, true},
      {"six vertices", 6, 13, 16, false, false},
      {"stride 20", 4, 13, 20, false, false},
      {"a strip", 4, 6, 16, false, false},
      {"three elements", 4, 13, 16, true, false},
  };
  // A running total; refused cases must not move it.
  std::uint64_t drawn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> declaration = kPostDeclaration;
    // A third element at offset 16 in a copy of the declaration. The stride stays at 16, so the
    // number of elements is what gets refused.
    if (c.three_elements) declaration.insert(declaration.end(), {16, 0x00182886, 0x000A0000});
    DeclareLocked(declaration);
    const Result result = Run(c.count, c.primitive, c.stride, kFullQuad);
    if (c.drawn) ++drawn;
    // The refused cases share one message although count, stride, topology and declaration fail
    // for different reasons, so it cannot tell which rule was broken.
    EXPECT_EQ(PostCounters().drawn, drawn);
    EXPECT_EQ(Has(result, "Native immediate draw: unsupported native immediate vertex declaration/topology"), !c.drawn)
        << result.log;
  }
}

TEST_F(PostPassTest, HalfPixelCentresOnlyForExactQuads) {
  Register(kPostEffect, "VS_Main", "PS_Downsample", 6292);
  BeginTarget();
  const Result exact = Run(4, 13, 16, kFullQuad);
  EXPECT_TRUE(Has(exact, "Native guest vertex centers: PA_SU_VTX_CNTL=0x0, integer_centers=true, rounding=0, "
                         "quantization=0, enabled=true"))
      << exact.log;
  EXPECT_TRUE(TargetValid());
  // The same control word again is not reported; the line returns when the word changes.
  EXPECT_FALSE(Has(Run(4, 13, 16, kFullQuad), "Native guest vertex centers"));
  // 0x13 is binary 010011: bit 0 is set, so integer centres are off; bits 1 and 2 give rounding 1;
  // bits 3 to 5 give quantization 2.
  SetWord(kDevice + 0x2940, 0x13);
  EXPECT_TRUE(Has(Run(4, 13, 16, kFullQuad), "PA_SU_VTX_CNTL=0x13, integer_centers=false, rounding=1, quantization=2"));
  const Result inexact = Run(4, 13, 16, {-1, 1, 0, 0, 0.5f, 1, 1, 0, 0.5f, -1, 1, 1, -1, -1, 0, 1});
  EXPECT_TRUE(Has(inexact, "contents_valid=false")) << inexact.log;
  // The exact passes had made the target valid, so an inexact one takes that away and does not
  // just leave it as it was.
  EXPECT_FALSE(TargetValid());
}

TEST_F(PostPassTest, AHeldTonePassAndAFailureClearsTheFlag) {
  Register(kPostEffect, "VS_Main", "PS_Downsample_Tone", 6292);
  BeginTarget();
  NativeToneTally tally;
  {
    // The tally is active for this scope alone; the last line of the test checks that the pointer
    // to a local is gone afterwards.
    const ActiveToneTallyScope scope(&tally);
    Run(4, 13, 16, kFullQuad);
    EXPECT_EQ(tally.held, 0u);
    EXPECT_TRUE(TargetValid());
    // The target is valid now, so the tone pass is held and not drawn again. The drawn counter
    // still rises to 2, since a held pass counts as handled.
    Run(4, 13, 16, kFullQuad);
    EXPECT_EQ(tally.held, 1u);
    EXPECT_EQ(PostCounters().drawn, 2u);
    // The device now names another pixel shader than the published one. The failure clears the
    // target's valid flag, so the next good pass has to draw and held stays at 1.
    SetWord(kDevice + 0x3080, kPs);
    EXPECT_TRUE(Has(Run(4, 13, 16, kFullQuad), "Native immediate draw: native immediate shader pair differs"));
    EXPECT_FALSE(TargetValid());
    SetWord(kDevice + 0x3080, kPixelHandle);
    Run(4, 13, 16, kFullQuad);
    EXPECT_EQ(tally.held, 1u);
  }
  EXPECT_EQ(ActiveToneTally(), nullptr);
}

// A shadow render's guest route draws no tone pass at all, valid target or
// not, and counts it in its own holds rather than in a chain's tally.
TEST_F(PostPassTest, AShadowRendersGuestRouteHoldsEveryTonePass) {
  Register(kPostEffect, "VS_Main", "PS_Downsample_Tone", 6292);
  BeginTarget();
  NativeToneTally tally;
  NativeHoldCounters holds;
  {
    const ActiveToneTallyScope scope(&tally);
    // A per-thread pointer to a local, so it has to go back to null before holds is destroyed.
    // While it is set, tone passes are held from the first one on, even with a fresh target.
    ThisThreadHoldCounters() = &holds;
    Run(4, 13, 16, kFullQuad);
    Run(4, 13, 16, kFullQuad);
    ThisThreadHoldCounters() = nullptr;
  }
  EXPECT_EQ(holds.tone, 2u);
  EXPECT_EQ(tally.held, 0u);
  EXPECT_FALSE(TargetValid());
  EXPECT_FALSE(TargetWritten()) << "a held pass writes nothing";
  // Held passes are counted as drawn here as well, although the target stays unwritten.
  EXPECT_EQ(PostCounters().drawn, 2u);
}

// Timer queries whose ending fails once the span began.
class FailingEndQueries final : public NativeGpuTimerQueries {
 public:
  std::unique_ptr<NativeGpuEventQuery> CreateDomain() override { return testing::CreateFakeQuery(control_); }
  std::unique_ptr<NativeGpuEventQuery> CreateTimestamp() override { return testing::CreateFakeQuery(control_); }
  void Begin(NativeGpuEventQuery&) override {}
  void End(NativeGpuEventQuery&) override {
    // The first End goes through, so the test can begin a span; the second, which comes when the
    // bloom closes it, throws.
    if (++ends_ > 1) throw std::runtime_error("timestamp end refused");
  }
  void Flush() override {}
  NativeGpuEventState ReadDomain(NativeGpuEventQuery&, bool, NativeGpuTimestampDomain&) override {
    // Results stay pending for ever, so a test sees how spans begin and end without any time being
    // read.
    return NativeGpuEventState::Pending;
  }
  NativeGpuEventState ReadTimestamp(NativeGpuEventQuery&, bool, std::uint64_t&) override {
    return NativeGpuEventState::Pending;
  }

 private:
  testing::FakeQueryControl control_;
  int ends_ = 0;
};

TEST_F(PostPassTest, TheFrameSpanEndsAtTheBloomAndATimerFailureStopsTiming) {
  Bloom();
  // Builds a new timer each time, with a span already open in the name of kOwner, so that the next
  // bloom is the draw that ends it.
  const auto open_span = [this](bool failing) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    std::unique_ptr<NativeGpuTimerQueries> queries;
    if (failing) {
      queries = std::make_unique<FailingEndQueries>();
    } else {
      queries = std::make_unique<testing::FakeTimerQueries>(control_);
    }
    scenes.gpu_timer = std::make_unique<NativeGpuTimer>(NativeGpuTimer::ConstructOnQueries(std::move(queries), 4));
    scenes.gpu_timer->BeginSpan(1);
    scenes.span_owner = kOwner;
  };
  // Gives back whether the timer still exists and who owns the span; an owner of 0 means that no
  // span is open.
  const auto timer_state = [] {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    const NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    return std::pair(scenes.gpu_timer != nullptr, scenes.span_owner);
  };
  open_span(false);
  Run(4, 13, 16, kFullQuad);
  // A normal end closes the span and keeps the timer.
  EXPECT_EQ(timer_state(), std::pair(true, std::uint32_t{0}));
  open_span(true);
  const Result failed = Run(4, 13, 16, kFullQuad);
  EXPECT_TRUE(Has(failed, "Native frame GPU timing end: timestamp end refused")) << failed.log;
  // The failing timer costs the timing and not the picture: the bloom is still counted as the
  // second draw. The timer itself is dropped, so the third bloom has nothing to end and logs no
  // failure.
  EXPECT_TRUE(Has(failed, "Native final bloom: draws=2"));
  EXPECT_EQ(timer_state(), std::pair(false, std::uint32_t{0}));
  EXPECT_FALSE(Has(Run(4, 13, 16, kFullQuad), "Native frame GPU timing end"));
}

TEST_F(PostPassTest, TheRecorderObservesTheDrawnTarget) {
  Register(kPostEffect, "VS_Main", "PS_Downsample_Tone", 6292, {}, {"g_PostEffect_MiddleGray"});
  BeginTarget();
  PostChainRecorder recorder;
  recorder.Activate(0x82400000);
  {
    // The recorder is a local, so the scope bounds the time it can be reached through
    // ActivePostRecorder.
    const ActivePostRecorderScope scope(&recorder);
    Run(4, 13, 16, kFullQuad);
  }
  // An ASSERT because the lines below index the first entry.
  ASSERT_EQ(recorder.observed.size(), 1u);
  EXPECT_TRUE(recorder.observed[0].native_observed);
  EXPECT_EQ(recorder.observed[0].native_width, 1280);
  EXPECT_EQ(recorder.observed[0].native_height, 720);
  // Only g_PostEffect_MiddleGray was registered, so the first tone value is a number, while the
  // second, whose constant the shader does not have, stays NaN.
  EXPECT_FALSE(std::isnan(recorder.observed[0].live_tone[0]));
  EXPECT_TRUE(std::isnan(recorder.observed[0].live_tone[1]));
  EXPECT_FALSE(recorder.awaiting_draw);
  EXPECT_EQ(ActivePostRecorder(), nullptr);
}

TEST_F(ImmediateDrawTest, TheAccountingOfUnsubmittedDraws) {
  // A pair no path knows, onto the ordinary output.
  Register(0x1234, "VS_Other", "PS_Other");
  DeclareLocked(kFlatDeclaration);
  // Goes first on purpose of order: the unsupported pair is reported once, so this empty draw
  // takes that message and the first real draw below no longer shows it.
  const Result empty = Run(0, 13, 12);
  Result first = Run(4, 13, 12, {}, 0x82300100);
  EXPECT_TRUE(Has(first, "Native immediate unsubmitted path: caller=0x82300100, primitive=13, stride=12, vertices=4"))
      << first.log;
  // The empty draw counts as empty, but its pair is still unsupported.
  EXPECT_TRUE(Has(empty, "Native unsupported output shader pair: caller=0x82300010")) << empty.log;
  EXPECT_TRUE(Has(empty, "Native contract rejected: path=output"));
  EXPECT_FALSE(Has(empty, "Native immediate unsubmitted path"));
  EXPECT_FALSE(Has(first, "Native unsupported output shader pair"));
  EXPECT_TRUE(Has(first, "Native contract rejected: path=immediate"));
  EXPECT_TRUE(Has(first, "Native unsubmitted target: guest_surface=0x82114000, registered_surface=false, "
                         "known_output_owner=0x82200000, scene_count=1"));
  // The same caller and shape again is counted but not logged.
  EXPECT_FALSE(Has(Run(4, 13, 12, {}, 0x82300100), "Native immediate unsubmitted path"));
  // Sixty-three further callers, four bytes apart, bring the distinct paths to 64. The next one,
  // at i = 64, is over the limit and stays silent.
  for (std::uint32_t i = 1; i < 64; ++i) {
    EXPECT_TRUE(Has(Run(4, 13, 12, {}, 0x82300100 + 4 * i), "Native immediate unsubmitted path")) << i;
  }
  const Result sixty_fifth = Run(4, 13, 12, {}, 0x82300100 + 4 * 64);
  EXPECT_FALSE(Has(sixty_fifth, "Native immediate unsubmitted path"));
  BridgeLock lock(BridgeInstance());
  const NativeImmediateCoverageCounters counters = ImmediateCoverageCountersLockedForTest();
  // One empty draw, the first real one, its repeat, 63 callers and the last one make 67. Without
  // the empty one that leaves 66 unsubmitted, of which 64 paths were sampled.
  EXPECT_EQ(counters.requests, 67u);
  EXPECT_EQ(counters.empty, 1u);
  EXPECT_EQ(counters.unsubmitted, 66u);
  EXPECT_EQ(counters.sampled_paths, 64u);
  EXPECT_EQ(counters.unsupported_pairs, 1u);
}

}  // namespace
}  // namespace qel::native
