/*
 * Drives the observation of a material activation over a small guest memory and checks what
 * reaches the shader binding sets, the statistics and the log. The fixture registers a vertex and
 * a pixel shader with fake reflection, publishes one material's parameters, and writes the guest
 * words those parameters point to. A test then changes one of these inputs, observes once or more,
 * and reads the shared observation state back under the bridge lock. Rows that share a test reset
 * that state first, as its counters and repeat record would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "kuv/byte_order.h"
#include "material_activation_test_world.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "scene/scene_test_fixture.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/fake_render_backend.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

using qel::native::test::FakeShaderReflection;
using qel::native::test::FloatVariable;

class SamplerBackend final : public testing::FakeRenderBackend {
 public:
  // Hands out the same member for any description, so a test can tell by address whether the
  // observation bound the back end's sampler.
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override { return &sampler; }
  qel::native::test::SceneTestSampler sampler;
};

// The guest's parameter tables: direct entries {-, data} and an owned vector.
constexpr std::uint32_t kParameters = kScratch + 0x4000;
// For a texture entry the second word is the guest texture and the third its sampler slot.
constexpr std::uint32_t kTextureEntry = kScratch + 0x4100;
constexpr std::uint32_t kWvpEntry = kScratch + 0x4200;

// The 80-byte buffer holds the matrix in bytes 0 to 63 and the light vector in 64 to 79. The
// fixture's material lists no light, which the audit test relies on.
std::unique_ptr<ShaderBindings> VertexBindings() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 80,
                  {FloatVariable("g_mWorldViewProjection", 0, 64, kClassMatrixRows, 4, 4),
                   FloatVariable("g_LightVector", 64, 16, kClassVector, 1, 4)});
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}
// Texture and sampler share the name g_Texture and slot 0, so one entry in the material's texture
// list leads to both.
std::unique_ptr<ShaderBindings> PixelBindings() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4)});
  table.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0);
  return std::make_unique<ShaderBindings>(1, "PS", std::make_unique<FakeShaderReflection>(table));
}

class ActivationObservationTest : public MaterialActivationWorld {
 public:
  // The guest memory has to exist before SetWord, so the base set-up runs first. The observation
  // state is shared by the whole process and is emptied here, so the counters start at zero in
  // each test.
  void SetUp() override {
    MaterialActivationWorld::SetUp();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ActivationObservationLocked() = {};
    bridge.scene_backend = backend_;
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    RegisteredShader vertex;
    vertex.bindings = VertexBindings();
    // A second set of its own with the same layout, not a pointer to the first.
    vertex.reversed_bindings = VertexBindings();
    vertex.same_layout = true;
    registries.shaders.insert_or_assign(kDemoMaterialVertexShader, std::move(vertex));
    RegisteredShader pixel;
    pixel.bindings = PixelBindings();
    registries.shaders.insert_or_assign(kDemoMaterialPixelShader, std::move(pixel));
    // Direct parameters: the entry's second word is the data address.
    SetWord(kWvpEntry + 4, kDemoMaterialWvpAddress);
    SetWord(kParameters + 4, kDemoMaterialTintAddress);
    // A zero texture address; the observation still counts one texture binding for it, and it
    // still binds the sampler.
    SetWord(kTextureEntry + 4, 0);
    SetWord(kTextureEntry + 8, 0);
    groups_ = std::make_shared<NativeMaterialParameters::Groups>();
    // The last two numbers are the register count and the first register: the matrix takes
    // registers 0 to 3. Group 0 feeds the vertex shader and group 2 the pixel shader.
    groups_->parameters[0].push_back({"g_mWorldViewProjection", kWvpEntry, 4, 0});
    groups_->parameters[2].push_back({"g_Tint", kParameters, 1, 0});
    groups_->textures[0].push_back({"g_Texture", kTextureEntry});
    ResourcesLocked(bridge).material_parameters[kMaterial] = groups_;
  }
  // The process-wide state must not keep this test's back end, shaders or parameters. The inner
  // block gives the lock back before the base class takes its world down.
  void TearDown() override {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      bridge.scene_backend.reset();
      ResourcesLocked(bridge).registries.shaders.clear();
      ResourcesLocked(bridge).material_parameters.clear();
      ActivationObservationLocked() = {};
    }
    MaterialActivationWorld::TearDown();
  }
  // Called without the bridge lock: the tests close their lock scopes before they observe.
  void Observe() { ObserveActivation(GuestReader(base()), kMaterial, kDevice); }
  // Returns a copy taken under the lock, so the caller can compare it afterwards without holding
  // the lock.
  NativeShaderBridgeStatistics Statistics() {
    BridgeLock lock(BridgeInstance());
    return ActivationObservationLocked().statistics;
  }
  // Takes no lock itself. The reference points into the registry, so the caller holds the bridge
  // lock while using it, and the pixel shader must still be registered or at() throws.
  ShaderBindings& Pixel() {
    return *ResourcesLocked(BridgeInstance()).registries.shaders.at(kDemoMaterialPixelShader).bindings;
  }

  std::shared_ptr<SamplerBackend> backend_ = std::make_shared<SamplerBackend>();
  std::shared_ptr<NativeMaterialParameters::Groups> groups_;
};

TEST_F(ActivationObservationTest, TheMaterialsConstantsAndSamplerReachTheBindings) {
  Observe();
  const NativeShaderBridgeStatistics stats = Statistics();
  EXPECT_EQ(stats.activation, 1u);
  EXPECT_EQ(stats.misses, 0u);
  EXPECT_EQ(stats.parameter_errors, 0u);
  // One upload for the vertex matrix and one for the pixel tint.
  EXPECT_EQ(stats.uploads, 2u);
  EXPECT_EQ(stats.sampler_bindings, 1u);
  EXPECT_EQ(stats.texture_bindings, 1u);
  BridgeLock lock(BridgeInstance());
  float tint[4];
  // The image holds floats the host can read, although the guest's words are big-endian, so they
  // compare directly with the expected tint.
  std::memcpy(tint, Pixel().ConstantBuffers()[0].image.data(), 16);
  EXPECT_EQ(tint[1], kDemoMaterialTint[1]);
  EXPECT_EQ(Pixel().BoundSampler("g_Texture"), &backend_->sampler);
  EXPECT_EQ(ActivationObservationLocked().active_vertex_shader, kDemoMaterialVertexShader);
  ASSERT_TRUE(ActivationObservationLocked().vertex_plan);
  // The plan has one entry because the material lists one vertex parameter; the light vector the
  // shader also declares gets none.
  EXPECT_EQ(ActivationObservationLocked().vertex_plan->entries.size(), 1u);
}

TEST_F(ActivationObservationTest, AnUnregisteredShaderIsAMiss) {
  {
    BridgeLock lock(BridgeInstance());
    ResourcesLocked(BridgeInstance()).registries.shaders.erase(kDemoMaterialPixelShader);
  }
  qel::test::LogCapture log;
  Observe();
  EXPECT_EQ(Statistics().misses, 1u);
  // The activation is counted even when it does not resolve; the zero vertex shader below then
  // says that there is no current one.
  EXPECT_EQ(Statistics().activation, 1u);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(ActivationObservationLocked().active_vertex_shader, 0u);
  EXPECT_TRUE(log.Contains("Native shader bridge: activation=1, VS=0x82028500, PS=0x82028580, resolved=false, "
                           "misses=1,"))
      << log.Text();
}

// With no shader registered each of the 10000 observations is a miss, which does not keep the log
// line from appearing at its set counts.
TEST_F(ActivationObservationTest, StatisticsAtOneToFiveAndEachTenThousandth) {
  {
    BridgeLock lock(BridgeInstance());
    ResourcesLocked(BridgeInstance()).registries.shaders.clear();
  }
  qel::test::LogCapture log;
  for (int i = 0; i < 10000; ++i) Observe();
  const std::string text = log.Text();
  for (int shown : {1, 5, 10000}) {
    // The comma ends the number; without it a search for activation=1 would also match
    // activation=10000.
    EXPECT_NE(text.find("activation=" + std::to_string(shown) + ","), std::string::npos) << shown;
  }
  for (int hidden : {6, 9999}) EXPECT_EQ(text.find("activation=" + std::to_string(hidden) + ","), std::string::npos);
}

// The shaders stay registered, so the observation gets past the shader lookup and fails only where
// it needs the material's parameters.
TEST_F(ActivationObservationTest, UnpublishedParametersAreAParameterError) {
  {
    BridgeLock lock(BridgeInstance());
    ResourcesLocked(BridgeInstance()).material_parameters.clear();
  }
  qel::test::LogCapture log;
  Observe();
  EXPECT_EQ(Statistics().parameter_errors, 1u);
  EXPECT_TRUE(log.Contains("Native parameter bridge: unpublished native material parameters (instance=0x82028000)"));
}

TEST_F(ActivationObservationTest, VertexRegisterRanges) {
  const struct {
    std::uint32_t count;
    std::uint64_t errors;
  } rows[] = {{6, 0}, {7, 1}};
  for (const auto& row : rows) {
    {
      BridgeLock lock(BridgeInstance());
      // A fresh state for each row, so that the error count is this row's alone and no repeat
      // record is left from the row before.
      ActivationObservationLocked() = {};
      // Changes the published groups in place, as the fixture and the bridge share the same
      // object. The vertex set does not declare g_Extra, and the row of six shows that this alone
      // is no error.
      groups_->parameters[0].push_back({"g_Extra", kWvpEntry, row.count, 250});
    }
    qel::test::LogCapture log;
    Observe();
    EXPECT_EQ(Statistics().parameter_errors, row.errors) << row.count;
    if (row.errors != 0) {
      EXPECT_TRUE(log.Contains("invalid vertex parameter register range"));
    }
    // Takes the extra entry out again, or the second row would be tested with both.
    groups_->parameters[0].pop_back();
  }
}

// The first observation binds the sampler at slot 0, so the null found afterwards shows that the
// bad slot cleared it. The activation itself stays current: a texture error does not undo the
// shader pair.
TEST_F(ActivationObservationTest, SlotSixteenClearsTexturesAndSamplers) {
  Observe();
  SetWord(kTextureEntry + 8, 16);
  qel::test::LogCapture log;
  Observe();
  EXPECT_EQ(Statistics().texture_binding_errors, 1u);
  EXPECT_TRUE(log.Contains("Native texture binding: invalid guest pixel sampler slot (instance=0x82028000)"));
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(Pixel().BoundSampler("g_Texture"), nullptr);
  EXPECT_EQ(ActivationObservationLocked().active_vertex_shader, kDemoMaterialVertexShader);
}

// Two observations of the same material make one repeat, and the pair is linked a single time.
TEST_F(ActivationObservationTest, RepeatsAndTheLinkageOncePerPair) {
  Observe();
  Observe();
  EXPECT_EQ(Statistics().repeats_of_previous, 1u);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(ActivationObservationLocked().linked_pairs.size(), 1u);
}

}  // namespace
}  // namespace qel::native::material_test

namespace qel::native::material_test {
namespace {

// A repeated observation takes the short way only while nothing it read
// has changed: each change below must reach the bindings or the statistics
// exactly as a first observation would.
TEST_F(ActivationObservationTest, ARepeatSeesEveryChange) {
  struct Case {
    const char* name;
    // Plain function pointers, so the lambdas in the table can capture nothing and get the fixture
    // as an argument.
    void (*change)(ActivationObservationTest&);
    void (*check)(ActivationObservationTest&);
  };
  const auto tint = [](ActivationObservationTest& t) {
    float value[4];
    BridgeLock lock(BridgeInstance());
    std::memcpy(value, t.Pixel().ConstantBuffers()[0].image.data(), 16);
    return value[0];
  };
  // Static, so that the captureless check lambdas can name it; the plus sign turns the lambda into
  // a function pointer.
  static float (*read_tint)(ActivationObservationTest&) = +tint;
  const Case cases[] = {
      {"a new tint", [](ActivationObservationTest& t) { t.SetWord(kDemoMaterialTintAddress, std::bit_cast<std::uint32_t>(0.75f)); },
       [](ActivationObservationTest& t) { EXPECT_EQ(read_tint(t), 0.75f); }},
      {"the tint's data pointer moved",
       [](ActivationObservationTest& t) { t.SetWord(kParameters + 4, kDemoMaterialLightAddress); },
       [](ActivationObservationTest& t) { EXPECT_EQ(read_tint(t), kDemoMaterialLight[0]); }},
      {"another writer changed the tint in the pixel set",
       [](ActivationObservationTest& t) {
         // The bytes 3F 40 00 00 are 0.75 as a big-endian float. The guest's own word does not
         // change here, so the next observation must notice that the set differs and write the
         // tint again.
         std::uint8_t registers[16] = {0x3F, 0x40, 0, 0};
         BridgeLock lock(BridgeInstance());
         t.Pixel().UploadGuestConstants("g_Tint", registers);
       },
       [](ActivationObservationTest& t) { EXPECT_EQ(read_tint(t), kDemoMaterialTint[0]); }},
      {"the pixel shader unregistered",
       [](ActivationObservationTest&) {
         // The registry changes while a valid repeat record is held, so shader_generation goes up
         // along with the erase.
         BridgeLock lock(BridgeInstance());
         ResourcesLocked(BridgeInstance()).registries.shaders.erase(kDemoMaterialPixelShader);
         ++ResourcesLocked(BridgeInstance()).registries.shader_generation;
       },
       [](ActivationObservationTest& t) { EXPECT_EQ(t.Statistics().misses, 1u); }},
      {"the chain names another pixel shader",
       [](ActivationObservationTest& t) { t.SetWord(kDemoMaterialPixelObjectAddress + 4, kDemoMaterialPixelShader + 4); },
       [](ActivationObservationTest& t) { EXPECT_EQ(t.Statistics().misses, 1u); }},
      {"the texture's slot out of range",
       [](ActivationObservationTest& t) { t.SetWord(kTextureEntry + 8, 16); },
       [](ActivationObservationTest& t) { EXPECT_EQ(t.Statistics().texture_binding_errors, 1u); }},
      {"another sampler bound to the pixel set",
       [](ActivationObservationTest& t) {
         // Static because the binding set keeps the pointer after this lambda has returned.
         static qel::native::test::SceneTestSampler other;
         BridgeLock lock(BridgeInstance());
         t.Pixel().BindNamedSampler("g_Texture", &other);
       },
       [](ActivationObservationTest& t) {
         BridgeLock lock(BridgeInstance());
         EXPECT_EQ(t.Pixel().BoundSampler("g_Texture"), &t.backend_->sampler);
       }},
      {"the parameters published again",
       [](ActivationObservationTest& t) {
         // A copy under a new pointer; groups_ keeps its pixel parameter for the cases that
         // follow.
         auto groups = std::make_shared<NativeMaterialParameters::Groups>(*t.groups_);
         groups->parameters[2].clear();
         BridgeLock lock(BridgeInstance());
         ResourcesLocked(BridgeInstance()).material_parameters[kMaterial] = groups;
       },
       [](ActivationObservationTest& t) { EXPECT_EQ(t.Statistics().uploads, 2u + 2u + 1u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's world again: its words, registries and observation.
    SetWord(kDemoMaterialTintAddress, std::bit_cast<std::uint32_t>(kDemoMaterialTint[0]));
    SetWord(kParameters + 4, kDemoMaterialTintAddress);
    SetWord(kDemoMaterialPixelObjectAddress + 4, kDemoMaterialPixelShader);
    SetWord(kTextureEntry + 8, 0);
    {
      BridgeLock lock(BridgeInstance());
      ActivationObservationLocked() = {};
      RegisteredShader pixel;
      // A new pixel set removes the sampler or tint a former case left in the old one, and brings
      // the shader back after it was unregistered.
      pixel.bindings = PixelBindings();
      ResourcesLocked(BridgeInstance()).registries.shaders.insert_or_assign(kDemoMaterialPixelShader, std::move(pixel));
      ResourcesLocked(BridgeInstance()).material_parameters[kMaterial] = groups_;
    }
    Observe();
    Observe();
    const NativeShaderBridgeStatistics repeated = Statistics();
    EXPECT_EQ(repeated.activation, 2u);
    EXPECT_EQ(repeated.repeats_of_previous, 1u);
    // A repeat counts its uploads and bindings like a first observation: two of each kind of
    // upload pair up to four, and one binding each to two.
    EXPECT_EQ(repeated.uploads, 4u);
    EXPECT_EQ(repeated.sampler_bindings, 2u);
    EXPECT_EQ(repeated.texture_bindings, 2u);
    EXPECT_EQ(read_tint(*this), kDemoMaterialTint[0]);
    {
      BridgeLock lock(BridgeInstance());
      // If the record were not valid, the observation after the change would take the long way,
      // and the case would show nothing about repeats.
      EXPECT_TRUE(ActivationObservationLocked().repeat.valid);
    }
    c.change(*this);
    Observe();
    c.check(*this);
  }
}

}  // namespace
}  // namespace qel::native::material_test

namespace qel::native::material_test {
namespace {

// The utility effect's 2D canvas constants: the guest writes them for a
// 1280x720 canvas; the upload scales x and y to the render size.
constexpr std::uint32_t kScaleEntry = kScratch + 0x4300;
constexpr std::uint32_t kOffsetEntry = kScratch + 0x4310;
constexpr std::uint32_t kScaleData = kScratch + 0x4400;
constexpr std::uint32_t kOffsetData = kScratch + 0x4410;
constexpr std::uint64_t kUtilitySource = 0xC885203E230FE745ull;

// Two four-float vectors in one 32-byte buffer, scale at 0 and offset at 16. The entry name is a
// parameter because it decides, along with the source hash, whether the constants are scaled.
std::unique_ptr<ShaderBindings> CanvasBindings(const std::string& entry) {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 32,
                  {FloatVariable("_g_DX2DScale", 0, 16, kClassVector, 1, 4),
                   FloatVariable("_g_DX2DOffset", 16, 16, kClassVector, 1, 4)});
  return std::make_unique<ShaderBindings>(0, entry, std::make_unique<FakeShaderReflection>(table));
}

// Each axis is scaled by its own ratio to 1280 or 720. At 1920 x 1080 both ratios are 1.5, so the
// scale 0.5, 0.25 becomes 0.75, 0.375 and the offset -1, 1 becomes -1.5, 1.5. A size of 0 x 0,
// another source hash or a 3D entry leaves the values as the guest wrote them.
TEST_F(ActivationObservationTest, CanvasConstantsFollowTheRenderSize) {
  const struct Row {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    const char* entry;
    std::uint64_t source;
    float scale_x, scale_y, offset_x, offset_y;
    // Bit 0 marks a stored scale and bit 1 a stored offset. In the row without a height the error
    // comes at the scale, so only bit 0 is set.
    std::uint32_t presence;
    std::uint64_t errors;
  } rows[] = {
      {"the guest's own size", 1280, 720, "VS_2D", kUtilitySource, 0.5f, 0.25f, -1.0f, 1.0f, 3, 0},
      {"twice as large", 2560, 1440, "VS_2D", kUtilitySource, 1.0f, 0.5f, -2.0f, 2.0f, 3, 0},
      {"1920 x 1080", 1920, 1080, "VS_2D", kUtilitySource, 0.75f, 0.375f, -1.5f, 1.5f, 3, 0},
      {"twice as wide, textured", 2560, 720, "VS_2DTex", kUtilitySource, 1.0f, 0.25f, -2.0f, 1.0f, 3, 0},
      {"the engine's own set-up", 0, 0, "VS_2D", kUtilitySource, 0.5f, 0.25f, -1.0f, 1.0f, 0, 0},
      {"another effect", 2560, 1440, "VS_2D", kUtilitySource + 1, 0.5f, 0.25f, -1.0f, 1.0f, 0, 0},
      {"a 3D entry", 2560, 1440, "VS_3D", kUtilitySource, 0.5f, 0.25f, -1.0f, 1.0f, 0, 0},
      {"no height", 1280, 0, "VS_2D", kUtilitySource, 0.0f, 0.0f, 0.0f, 0.0f, 1, 1},
  };
  const float scale[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  const float offset[4] = {-1.0f, 1.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    SetWord(kScaleData + 4 * i, std::bit_cast<std::uint32_t>(scale[i]));
    SetWord(kOffsetData + 4 * i, std::bit_cast<std::uint32_t>(offset[i]));
  }
  SetWord(kScaleEntry + 4, kScaleData);
  SetWord(kOffsetEntry + 4, kOffsetData);
  // Copies the fixture's groups and replaces only the vertex list, so the pixel tint and the
  // texture are still observed.
  auto groups = std::make_shared<NativeMaterialParameters::Groups>(*groups_);
  // One register each: the scale in register 0 and the offset in register 1, matching bytes 0 and
  // 16 of the buffer.
  groups->parameters[0] = {{"_g_DX2DScale", kScaleEntry, 1, 0}, {"_g_DX2DOffset", kOffsetEntry, 1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      BridgeLock lock(BridgeInstance());
      ActivationObservationLocked() = {};
      // Must follow the reset above, which would wipe the render size.
      ActivationObservationLocked().render_size = std::pair{row.width, row.height};
      RegisteredShader vertex;
      vertex.bindings = CanvasBindings(row.entry);
      vertex.reversed_bindings = CanvasBindings(row.entry);
      vertex.same_layout = true;
      // The row for another effect passes a hash that differs by one, which is enough to turn the
      // scaling off.
      vertex.source_hash = row.source;
      ResourcesLocked(BridgeInstance()).registries.shaders.insert_or_assign(kDemoMaterialVertexShader,
                                                                            std::move(vertex));
      ++ResourcesLocked(BridgeInstance()).registries.shader_generation;
      ResourcesLocked(BridgeInstance()).material_parameters[kMaterial] = groups;
    }
    qel::test::LogCapture log;
    // Twice: a repeat must scale as the first observation did.
    Observe();
    Observe();
    // The row was observed twice, and a failing row fails both times.
    EXPECT_EQ(Statistics().parameter_errors, 2 * row.errors);
    BridgeLock lock(BridgeInstance());
    const RegisteredShader& vertex =
        ResourcesLocked(BridgeInstance()).registries.shaders.at(kDemoMaterialVertexShader);
    EXPECT_EQ(vertex.canvas_presence, row.presence);
    if (row.errors != 0) {
      EXPECT_TRUE(log.Contains("Native parameter bridge: invalid native canvas constant (instance=0x82028000)"))
          << log.Text();
      // No upload is compared after an error, so the zeros in that row's scale and offset columns
      // are placeholders.
      continue;
    }
    // Elements 0 to 3 are the scale and 4 to 7 the offset. Element 2 shows that the scaling leaves
    // z alone.
    float uploaded[8];
    std::memcpy(uploaded, vertex.bindings->ConstantBuffers()[0].image.data(), sizeof(uploaded));
    EXPECT_EQ(uploaded[0], row.scale_x);
    EXPECT_EQ(uploaded[1], row.scale_y);
    EXPECT_EQ(uploaded[2], 1.0f);
    EXPECT_EQ(uploaded[4], row.offset_x);
    EXPECT_EQ(uploaded[5], row.offset_y);
    if (row.presence == 3) {
      // The slots keep what the guest wrote, unscaled and big-endian.
      EXPECT_EQ(kuv::LoadBE32(vertex.canvas_constants[0].data()), std::bit_cast<std::uint32_t>(scale[0]));
      EXPECT_EQ(kuv::LoadBE32(vertex.canvas_constants[1].data() + 4), std::bit_cast<std::uint32_t>(offset[1]));
    }
  }
}

}  // namespace
}  // namespace qel::native::material_test

namespace qel::native::material_test {
namespace {

// The audit runs inside the observation only when asked for, once per pair;
// a failure in it is a parameter error like the uploads'.
TEST_F(ActivationObservationTest, TheSharedConstantAuditSamplesEachPairWhenAskedFor) {
  // The flag is shared by the whole process, so its value is kept here and put back at the end of
  // the test.
  const std::int32_t saved = FLAGS_qel_native_shared_constant_audit_storage_();
  const struct {
    std::int32_t limit;
    std::uint64_t pairs;
  } rows[] = {{0, 0}, {4, 1}};
  for (const auto& row : rows) {
    {
      BridgeLock lock(BridgeInstance());
      // The audit's count is part of this state, so each row starts with no pair sampled.
      ActivationObservationLocked() = {};
    }
    FLAGS_qel_native_shared_constant_audit_storage_() = row.limit;
    qel::test::LogCapture log;
    Observe();
    // The second observation meets the same pair, so with a limit of 4 the count must still be 1.
    Observe();
    EXPECT_EQ(Statistics().parameter_errors, 0u);
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(ActivationObservationLocked().audit.pairs, row.pairs) << row.limit;
    // The vertex set uses the light the fixture's material does not list.
    EXPECT_EQ(log.Contains("Native shared constant audit: pairs=1, unsupplied_uses=1"), row.pairs == 1) << log.Text();
    EXPECT_EQ(log.Contains("Native shared constant unsupplied: name=g_LightVector, VS=0x82028500 VS uses=true "
                           "supplied=false"),
              row.pairs == 1);
  }
  FLAGS_qel_native_shared_constant_audit_storage_() = saved;
}

}  // namespace
}  // namespace qel::native::material_test
