/*
 * Tests two diagnostic stages that replay an indexed draw to capture its clip positions and write
 * what they find to the log. The fixture installs a fake direct draw that records each replay and
 * returns preset positions, so the tests compare the record and the log lines with known numbers.
 * The clip probe replays a given draw key once and up to a limit; the invalid colour dump also
 * describes state, constants, textures and vertex attributes. The bridge is shared by the whole
 * process, so the fixture takes its lock for each stage call and removes its own entries
 * afterwards.
 */
#include "native_graphics/hooks/draw/native_indexed_probe_dumps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "guest_records.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/log_capture.h"
#include "test_support/recorded_draw_fakes.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kDeclaration = 0x82083100;
constexpr std::uint32_t kVertexShader = 0x82083200;
constexpr std::uint32_t kPixelShader = 0x82083280;
constexpr std::uint32_t kStride = 28;  // position, normal, colour
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// In the order the dump prints them: blend, depth, raster, alpha, write mask and scissor. The four
// state words differ, so a mix-up would show in the log.
const NativeIndexedRenderKey kKey = {0x11, 0x22, 0x33, 0x44, 15, 0};

// The vertex set holds a world matrix and a light vector; the pixel set a
// diffuse texture and its sampler.
std::unique_ptr<ShaderBindings> VertexSet() {
  FakeShaderReflection table;
  // The matrix fills bytes 0 to 63 and the vector bytes 64 to 79, which gives the buffer its 80
  // bytes.
  table.AddBuffer("cb", 0, 80,
                  {FloatVariable("g_mWorld", 0, 64, kClassMatrixRows, 4, 4),
                   FloatVariable("g_LightVector", 64, 16, kClassVector, 1, 4)});
  auto set = std::make_unique<ShaderBindings>(0, "VS_Probe", std::make_unique<FakeShaderReflection>(table));
  std::vector<std::uint8_t> world(64);
  // Row 1 is 0,2,0,0 and row 3 is 4,5,6,1, the rows the log checks look for. Reading the matrix by
  // columns would give other numbers.
  const float rows[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 4, 5, 6, 1};
  std::memcpy(world.data(), rows, 64);
  set->WriteConstantBytes("g_mWorld", world);
  std::vector<std::uint8_t> light(16);
  const float lanes[4] = {0.5f, -1, 0, 0};
  std::memcpy(light.data(), lanes, 16);
  set->WriteConstantBytes("g_LightVector", light);
  return set;
}
std::unique_ptr<ShaderBindings> PixelSet() {
  FakeShaderReflection table;
  // This constant is never written, and the dump is expected to report its lane 3 as 0.
  table.AddBuffer("cb", 0, 16, {FloatVariable("m_MaterialDiffuse", 0, 16, kClassVector, 1, 4)});
  table.AddTexture("m_DiffuseTexture0", 0).AddSampler("m_DiffuseTexture0_Sampler", 0);
  return std::make_unique<ShaderBindings>(1, "PS_Probe", std::make_unique<FakeShaderReflection>(table));
}

// Four vertices with a normal; vertex 3's normal is zero and vertex 2's not
// finite.
struct NormalMesh {
  NormalMesh() {
    // The elements lie at bytes 0, 12 and 24: two vectors of three floats and a four-byte colour,
    // 28 bytes in all, which must agree with kStride.
    demo::BigEndianWriter decl;
    demo::WriteGuestDeclarationElement(decl, 0, demo::kGuestTypeFloat3, demo::kGuestUsagePosition);
    demo::WriteGuestDeclarationElement(decl, 12, demo::kGuestTypeFloat3, 3);
    demo::WriteGuestDeclarationElement(decl, 24, demo::kGuestTypePackedColor, demo::kGuestUsageColor);
    declaration = decl.Take();
    demo::BigEndianWriter out;
    const float normals[4][3] = {{0, 0, 1}, {0, 1, 0}, {kNaN, 0, 0}, {0, 0, 0}};
    for (std::uint32_t i = 0; i < 4; ++i) {
      out.F32(1.0f * i).F32(2.0f * i).F32(3.0f * i);
      out.F32(normals[i][0]).F32(normals[i][1]).F32(normals[i][2]);
      out.U32(0xFF000000u | i);
    }
    vertices = out.Take();
    demo::BigEndianWriter index_out;
    for (std::uint16_t index : {0, 1, 2, 0, 2, 3}) index_out.U16(index);
    indices = index_out.Take();
    // Built last, from byte arrays that are members and so stay in place as long as the mesh does.
    mesh = std::make_unique<NativeIndexedMesh>(backend, shader.View(), declaration, kStride, vertices, indices, 2,
                                               false, nullptr, nullptr, nullptr, 0, nullptr);
  }
  testing::MeshTestBackend backend;
  testing::MeshTestShader shader{
      {testing::FloatInput("POSITION"), testing::FloatInput("NORMAL"), testing::FloatInput("COLOR")}};
  std::vector<std::uint8_t> declaration;
  std::vector<std::uint8_t> vertices;
  std::vector<std::uint8_t> indices;
  // Declared after the backend and the shader, so the mesh is destroyed before them.
  std::unique_ptr<NativeIndexedMesh> mesh;
};

// A blend state that reports its render target 0.
class DescribedState final : public NativeD3D11StateObject {
 public:
  bool UsesBlendFactor() const override { return false; }
  void Bind() override {}
  void BindWithBlendFactor(const std::array<float, 4>&) override {}
  std::optional<NativeD3D11BlendTarget> BlendTarget() const override {
    // These values come back in the same order in the dump's blend line, from enabled=true to
    // replicate_alpha=true.
    return NativeD3D11BlendTarget{true, 5, 6, 1, 2, 1, 1, 15, false, true};
  }
};

class IndexedProbeDumpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIndexedClipProbeForTest();
    auto direct = std::make_unique<testing::LoggedDirectDraw>(direct_log_);
    // Installing hands over ownership, so this plain pointer is only usable while the fake stays
    // installed.
    direct_ = direct.get();
    // The fake repeats these three for longer draws. Their w values are one positive, one negative
    // and one infinite, to cover each class the dump counts.
    direct_->clip_positions = {{0.5f, 0.25f, 0.75f, 1.0f}, {0, 0, 0, -2.0f}, {0, 0, 0, kInf}};
    InstallNativeDirectDrawForTest(std::move(direct));
    pixel_->BindNamedTexture("m_DiffuseTexture0", std::make_shared<testing::TestTexture>());
    FLAGS_qel_native_scene_capture_storage_().Set("capture");
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).declarations[kDeclaration] = MakeNativeDeclaration(NativeByteSpan(mesh_.declaration));
  }
  // The blend state has to go as well: a later test expects no blend line, and a state object left
  // under the same key would produce one.
  void TearDown() override {
    FLAGS_qel_native_scene_capture_storage_().Set("");
    InstallNativeDirectDrawForTest(nullptr);
    ResetIndexedClipProbeForTest();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).declarations.erase(kDeclaration);
    ResourcesLocked(bridge).render_state_objects = {};
  }

  // The sets and the mesh are plain pointers into the fixture, so a call must not outlive the
  // test.
  NativeIndexedCall Call(std::uint32_t count = 6) {
    NativeIndexedCall call;
    call.args = {0x82080000, 4, 0, 0, count, 0x821A8340};
    call.vertex_shader = kVertexShader;
    call.pixel_shader = kPixelShader;
    call.input.declaration = kDeclaration;
    call.input.stride = kStride;
    call.render_state = kKey;
    call.seam = false;
    call.vertex_set = vertex_.get();
    call.pixel_set = pixel_.get();
    call.mesh = mesh_.mesh.get();
    return call;
  }
  // The lock is taken here, so a test that has locked the bridge itself must release it before
  // probing or dumping.
  void Probe(NativeIndexedCall call) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    IndexedClipProbeStage(bridge, call);
  }
  void Dump(const NativeIndexedCall& call) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    IndexedInvalidColourDumpStage(bridge, call);
  }
  std::size_t Captures() const {
    std::size_t n = 0;
    // Searching backwards from position 0 can only match at the start of the line, so this counts
    // lines that begin with the prefix.
    for (const std::string& line : direct_log_) n += line.rfind("clip ", 0) == 0 ? 1 : 0;
    return n;
  }

  std::vector<std::string> direct_log_;
  testing::LoggedDirectDraw* direct_ = nullptr;
  std::unique_ptr<ShaderBindings> vertex_ = VertexSet();
  std::unique_ptr<ShaderBindings> pixel_ = PixelSet();
  NormalMesh mesh_;
};

TEST_F(IndexedProbeDumpsTest, TheClipProbeReplaysANewKeyOnce) {
  qel::test::LogCapture log;
  Probe(Call());
  EXPECT_EQ(direct_log_, (std::vector<std::string>{"clip 0 6 0"}));
  EXPECT_TRUE(
      log.Contains("Native clip probe: VS=0x82083200 VS_Probe, PS=0x82083280 PS_Probe, raster=0x33, "
                   "depth=0x22, first=0, base=0, vertices=6"));
  EXPECT_TRUE(log.Contains("Native clip matrix: name=g_mWorld, row=3, values=4,5,6,1"));
  // The vertex set has no matrix of this name, and the probe must leave the line out instead of
  // printing made-up values.
  EXPECT_FALSE(log.Contains("name=g_mView,"));
  // The position element: vertex i at (i, 2i, 3i), indices 0 1 2 0 2 3.
  EXPECT_TRUE(log.Contains("Native clip input: index=2, xyz=2,4,6 (native draw snapshot)"));
  // The logged index is the position in the draw, not the vertex number: position 5 holds index 3,
  // and vertex 3 lies at 3,6,9.
  EXPECT_TRUE(log.Contains("Native clip input: index=5, xyz=3,6,9 (native draw snapshot)"));
  EXPECT_TRUE(log.Contains("Native clip vertex: index=1, xyzw=0,0,0,-2"));
  EXPECT_EQ(log.Count("Native clip vertex:"), 6u);
  // The same key again, and again with another path's words for the key.
  Probe(Call());
  EXPECT_EQ(Captures(), 1u);
  NativeIndexedCall other = Call();
  // Changes only the raster word, which is enough to make the key new.
  other.render_state[2] = 0x34;
  Probe(other);
  EXPECT_EQ(Captures(), 2u);
}

// A replay is cut to nine indices, so 36 becomes 9 while 3 stays 3. Both cases have the same
// shaders and states, so the probe is reset in between or the second would be skipped as known.
TEST_F(IndexedProbeDumpsTest, TheClipProbeTakesAtMostNineIndicesAndTwentyFourKeys) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::string line;
  };
  for (const Case& c : {Case{"short", 3, "clip 0 3 0"}, Case{"long", 36, "clip 0 9 0"}}) {
    ResetIndexedClipProbeForTest();
    direct_log_.clear();
    Probe(Call(c.count));
    EXPECT_EQ(direct_log_, std::vector<std::string>{c.line}) << c.name;
  }
  ResetIndexedClipProbeForTest();
  direct_log_.clear();
  for (std::uint32_t shader = 0; shader < 30; ++shader) {
    NativeIndexedCall call = Call();
    // Each step makes a new key. Of the 30 keys the first 24 are replayed and the last six are
    // ignored.
    call.vertex_shader = kVertexShader + shader;
    Probe(call);
  }
  EXPECT_EQ(Captures(), 24u);
}

TEST_F(IndexedProbeDumpsTest, TheClipProbeIsOffWithoutACapturePrefixAndSurvivesItsFailure) {
  FLAGS_qel_native_scene_capture_storage_().Set("");
  Probe(Call());
  EXPECT_TRUE(direct_log_.empty());
  FLAGS_qel_native_scene_capture_storage_().Set("capture");
  direct_->clip_positions.clear();
  qel::test::LogCapture log;
  // The same call as above still reaches the capture, so a probe that was turned off does not use
  // up its key. The capture now fails, which is logged and must not stop the draw.
  EXPECT_NO_THROW(Probe(Call()));
  EXPECT_TRUE(log.Contains("Native clip probe: clip capture readback failed"));
  EXPECT_FALSE(log.Contains("Native clip vertex:"));
}

TEST_F(IndexedProbeDumpsTest, TheColourDumpReportsTheDirectDraw) {
  {
    // The block releases the bridge before Dump locks it.
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).render_state_objects.Find(
        kKey, NativeRenderStateUser::kMap, false,
        [](const NativeRenderStateKey&) { return std::make_unique<DescribedState>(); });
  }
  direct_->texture_description = NativeD3D11TextureDescription{28, 27, 64, 32, 7};
  qel::test::LogCapture log;
  Dump(Call());
  EXPECT_EQ(direct_log_, (std::vector<std::string>{"clip 0 6 0"}));
  // w over the six positions 1, -2, inf, 1, -2, inf.
  EXPECT_TRUE(log.Contains("Native invalid RGB clip: sampled=6, min_w=-2, max_w=1, nonpositive_w=2, nonfinite_w=2"));
  // One line for each of the six positions, including those with an infinite w, although infinity
  // is left out of max_w above.
  EXPECT_EQ(log.Count("Native invalid RGB clip vertex:"), 6u);
  EXPECT_TRUE(
      log.Contains("Native invalid RGB texture: name=m_DiffuseTexture0_Sampler, view_format=28, "
                   "resource_format=27, 64x32, mips=7"));
  EXPECT_TRUE(
      log.Contains("Native invalid RGB state: blend=0x11, depth=0x22, raster=0x33, alpha=0x44, write_mask=15, "
                   "scissor=0"));
  EXPECT_TRUE(
      log.Contains("Native invalid RGB blend: enabled=true, src=5, dest=6, op=1, src_alpha=2, dest_alpha=1, "
                   "alpha_op=1, mask=15, needs_factor=false, replicate_alpha=true"));
  EXPECT_TRUE(log.Contains("Native invalid RGB constant: stage=VS name=g_LightVector lane=1 value=-1"));
  EXPECT_TRUE(log.Contains("Native invalid RGB constant: stage=PS name=m_MaterialDiffuse lane=3 value=0"));
  EXPECT_TRUE(log.Contains("Native invalid RGB matrix: stage=VS name=g_mWorld row=1 values=0,2,0,0"));
  EXPECT_TRUE(log.Contains("Native invalid RGB mesh: declaration=0x82083100 stride=28 first=0 base=0 count=6"));
  // The normal was declared with usage 3, which shows up above the low 16 bits of the semantic
  // word.
  EXPECT_TRUE(log.Contains("Native invalid RGB attribute: offset=12 type=0x2a23b9 semantic=0x30000"));
  EXPECT_EQ(log.Count("Native invalid RGB attribute: "), 3u);
  // The normals of indices 0 1 2 0 2 3: the third and fifth not finite, the last zero.
  EXPECT_TRUE(log.Contains("Native invalid RGB attribute sample: usage=3 index_position=1 xyz=0,1,0"));
  // Three of the six samples are printed, while the summary below covers all six: vertex 3 with
  // its zero normal is used once and vertex 2 with its NaN twice.
  EXPECT_EQ(log.Count("Native invalid RGB attribute sample:"), 3u);
  EXPECT_TRUE(log.Contains("Native invalid RGB attribute summary: usage=3 indexed_samples=6 zero=1 nonfinite=2"));
}

// The capture is one part of the dump, and its failure is logged in place; the mesh lines that
// follow must still appear.
TEST_F(IndexedProbeDumpsTest, AFailedClipCaptureLeavesTheRestOfTheDump) {
  direct_->clip_positions.clear();
  qel::test::LogCapture log;
  Dump(Call(6));
  EXPECT_TRUE(log.Contains("Native invalid RGB clip capture: clip capture readback failed"));
  EXPECT_FALSE(log.Contains("Native invalid RGB clip: sampled"));
  // No texture description and no state object with a blend: neither line.
  EXPECT_FALSE(log.Contains("Native invalid RGB texture:"));
  EXPECT_FALSE(log.Contains("Native invalid RGB blend:"));
  EXPECT_TRUE(log.Contains("Native invalid RGB mesh: declaration=0x82083100"));
}

// Unlike a failed capture, a missing direct context ends the dump with an exception.
TEST_F(IndexedProbeDumpsTest, TheDumpNeedsTheDirectContext) {
  InstallNativeDirectDrawForTest(nullptr);
  EXPECT_THROW(Dump(Call()), std::runtime_error);
}

}  // namespace
}  // namespace qel::native::test
