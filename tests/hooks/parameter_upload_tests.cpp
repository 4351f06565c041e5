// The activation's parameter upload: its two read paths (a group's
// descriptor table read in one piece, or each descriptor through the
// reader), the owned vectors' capacities, unbound parameters, and the
// palette motion trace.

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "material_activation_test_world.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_parameter_upload_cache.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/fake_render_backend.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

using qel::native::test::FakeShaderReflection;
using qel::native::test::FloatVariable;

// The areas are spaced for the largest test, 65 palettes: 65 * 16 = 0x410 bytes of descriptors fit
// in 0x800, and 65 * 64 = 0x1040 bytes of values end well before kLocals.
constexpr std::uint32_t kPalettes = kScratch + 0x8000;  // descriptors, 16 bytes each
constexpr std::uint32_t kVectors = kScratch + 0x8800;   // owned vectors, 16 bytes each
constexpr std::uint32_t kValues = kScratch + 0x9000;    // 64 bytes each
constexpr std::uint32_t kLocals = kScratch + 0xC000;

// Each call builds bindings of its own. The three constants take 64, 48 and 16 bytes, that is
// four, three and one registers of 16 bytes; the sizes decide which parameters fit.
std::unique_ptr<ShaderBindings> VertexBindings() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 176,
                  {FloatVariable("g_mWorldArray", 0, 64, kClassVector, 1, 4, 4),
                   FloatVariable("g_vThree", 64, 48, kClassVector, 1, 4, 3),
                   FloatVariable("g_vLight", 112, 16, kClassVector, 1, 4)});
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}
std::unique_ptr<ShaderBindings> PixelBindings() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4)});
  return std::make_unique<ShaderBindings>(1, "PS", std::make_unique<FakeShaderReflection>(table));
}

class ParameterUploadTest : public MaterialActivationWorld {
 public:
  void SetUp() override {
    MaterialActivationWorld::SetUp();
    ResetNativePaletteTracesForTest();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ActivationObservationLocked() = {};
    // The bridge is shared beyond this fixture, so its frame count is kept here and put back in
    // TearDown.
    frames_ = bridge.frames_begun;
    bridge.scene_backend = backend_;
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    RegisteredShader vertex;
    vertex.bindings = VertexBindings();
    vertex.reversed_bindings = VertexBindings();
    vertex.same_layout = true;
    registries.shaders.insert_or_assign(kDemoMaterialVertexShader, std::move(vertex));
    RegisteredShader pixel;
    pixel.bindings = PixelBindings();
    registries.shaders.insert_or_assign(kDemoMaterialPixelShader, std::move(pixel));
  }
  void TearDown() override {
    // A trace length of 0 turns the palette trace off, so a length set by one test does not reach
    // the next.
    FLAGS_qel_native_instance_motion_trace_storage_() = 0;
    ResetNativePaletteTracesForTest();
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      bridge.frames_begun = frames_;
      bridge.scene_backend.reset();
      ResourcesLocked(bridge).registries.shaders.clear();
      ResourcesLocked(bridge).material_parameters.clear();
      ActivationObservationLocked() = {};
    }
    MaterialActivationWorld::TearDown();
  }

  // `count` global palettes (capacity 4, identity-free values of their
  // own), read through the group's table when `bulk`.
  void Publish(std::uint32_t count, bool bulk, std::uint32_t capacity = 4) {
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    for (std::uint32_t i = 0; i < count; ++i) {
      // Builds the chain that the upload follows for a global: word 0 of the descriptor points to
      // the owned vector, word 0 of the vector to the values, and the word at offset 8 holds the
      // capacity in registers of 16 bytes.
      SetWord(kPalettes + 16 * i, kVectors + 16 * i);
      SetWord(kVectors + 16 * i, kValues + 64 * i);
      SetWord(kVectors + 16 * i + 8, capacity);
      // Gives each palette a different first word. The other words are left alone, so a test that
      // changes one has to restore it itself.
      SetWord(kValues + 64 * i, i + 1);
      // List 1 holds the globals and list 0 the locals. Here 4 is the register count and 12 the
      // first register, as the identity line in the log repeats them.
      groups->parameters[1].push_back({"g_mWorldArray", kPalettes + 16 * i, 4, 12});
    }
    // Without a table address and size the upload falls back to reading each descriptor through
    // the reader.
    if (bulk) {
      groups->table_address[1] = kPalettes;
      groups->table_bytes[1] = 16 * count;
    }
    Publish(std::move(groups));
  }
  // Replaces the material's groups object instead of editing it. Upload values are cached per
  // groups object, so changed parameters need a new one.
  void Publish(std::shared_ptr<NativeMaterialParameters::Groups> groups) {
    BridgeLock lock(BridgeInstance());
    ResourcesLocked(BridgeInstance()).material_parameters[kMaterial] = std::move(groups);
  }
  // Runs one activation as if in the given frame; trace windows and same-frame changes are
  // measured by this number.
  void ObserveAt(std::uint64_t frame) {
    {
      BridgeLock lock(BridgeInstance());
      BridgeInstance().frames_begun = frame;
    }
    ObserveActivation(GuestReader(base()), kMaterial, kDevice);
  }
  NativeShaderBridgeStatistics Statistics() {
    BridgeLock lock(BridgeInstance());
    return ActivationObservationLocked().statistics;
  }
  static std::size_t Count(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    // Stops at npos, so text without the fragment gives 0.
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
    return count;
  }

  std::shared_ptr<testing::FakeRenderBackend> backend_ = std::make_shared<testing::FakeRenderBackend>();
  std::uint64_t frames_ = 0;
};

TEST_F(ParameterUploadTest, WithoutATraceLengthNoPaletteLineIsLogged) {
  for (const bool bulk : {false, true}) {
    Publish(1, bulk);
    const qel::test::LogCapture log;
    // Frames 1, 101, 201 and 301, a span that would complete a trace of 300 frames if one were
    // running.
    for (std::uint64_t frame = 1; frame < 400; frame += 100) ObserveAt(frame);
    EXPECT_FALSE(log.Contains("Native palette")) << log.Text();
    EXPECT_EQ(Statistics().parameter_errors, 0u);
  }
}

TEST_F(ParameterUploadTest, EachReadPathTracesItsPalettesOnceOverTheWindow) {
  FLAGS_qel_native_instance_motion_trace_storage_() = 300;
  // Nothing resets the traces between the two passes, so the table path has to log its own
  // identity line although the record and data addresses are the same.
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "the table" : "each descriptor");
    Publish(1, bulk);
    const qel::test::LogCapture log;
    ObserveAt(10);
    ObserveAt(11);
    // The only change in the window, first seen at frame 200, hence changes=1.
    SetWord(kValues + 4, 7);
    ObserveAt(200);
    // The trace starts at frame 10, so 309 is the last frame before the summary is due at 10 + 300
    // = 310.
    ObserveAt(309);
    EXPECT_EQ(Count(log.Text(), "Native palette identity: record=0x82108000 data=0x82109000 registers=4 first=12 "
                                "global=1 bytes=64"),
              1u)
        << log.Text();
    EXPECT_FALSE(log.Contains("Native palette motion"));
    // The first upload at or after the start + 300 summarises, once.
    ObserveAt(310);
    ObserveAt(311);
    EXPECT_EQ(Count(log.Text(), "Native palette motion: record=0x82108000 data=0x82109000 registers=4 samples=4 "
                                "changes=1 same_frame_changes=0"),
              1u)
        << log.Text();
    EXPECT_EQ(Count(log.Text(), "Native palette motion: complete frames=300 sources=1"), 1u);
    // Publish does not write this word. Left at 7, the second pass would write the same value
    // again and report changes=0.
    SetWord(kValues + 4, 0);
  }
  EXPECT_EQ(Statistics().parameter_errors, 0u);
}

TEST_F(ParameterUploadTest, APaletteChangedWithinAFrameCountsASameFrameChangeAndNoSample) {
  FLAGS_qel_native_instance_motion_trace_storage_() = 300;
  Publish(1, true);
  const qel::test::LogCapture log;
  ObserveAt(5);
  // Falls between two uploads of frame 5, so it counts as a same-frame change. Frame 6 then finds
  // the values already known, which keeps changes at 0.
  SetWord(kValues + 8, 3);
  ObserveAt(5);
  ObserveAt(6);
  // 5 + 300 ends the window and brings out the summary.
  ObserveAt(305);
  EXPECT_TRUE(log.Contains("registers=4 samples=2 changes=0 same_frame_changes=1")) << log.Text();
}

TEST_F(ParameterUploadTest, TheSixtyFifthPaletteSourceIsNotTraced) {
  FLAGS_qel_native_instance_motion_trace_storage_() = 300;
  Publish(65, true);
  const qel::test::LogCapture log;
  ObserveAt(1);
  ObserveAt(301);
  EXPECT_EQ(Count(log.Text(), "Native palette identity: "), 64u);
  // Palette 64, counted from 0, has its values at 0x82109000 + 64 * 64 = 0x8210a000.
  EXPECT_FALSE(log.Contains("data=0x8210a000")) << "the 65th palette's values";
  EXPECT_EQ(Count(log.Text(), "Native palette motion: complete frames=300 sources=64"), 1u);
  // Being left out of the trace is not an error for the upload itself.
  EXPECT_EQ(Statistics().parameter_errors, 0u);
}

// One row of the bounds test. A null error means the upload must succeed; otherwise exactly one
// parameter error is counted and its text logged.
struct UploadFailure {
  const char* what;
  std::uint32_t capacity;
  std::uint32_t table_bytes;
  const char* error;
};

TEST_F(ParameterUploadTest, OwnedVectorsAndTablesBoundTheReads) {
  // The parameter needs four registers, 64 bytes. Capacity 2 covers only 32 and is refused, but so
  // is the far too large 4,097. In the last row 0x82108000 + 0x7EF00000 = 0x101008000, which lies
  // beyond the 32-bit guest address space.
  const UploadFailure cases[] = {
      {"capacity 4", 4, 16, nullptr},
      {"capacity 4,097", 4097, 16, "native global constant exceeds owned vector: g_mWorldArray"},
      {"capacity 2 for 64 bytes", 2, 16, "native global constant exceeds owned vector: g_mWorldArray"},
      {"a table past 2^32", 4, 0x7EF00000, "invalid guest read window"},
  };
  for (const UploadFailure& c : cases) {
    SCOPED_TRACE(c.what);
    Publish(1, true, c.capacity);
    {
      BridgeLock lock(BridgeInstance());
      // Works on a copy and publishes that, leaving the groups object already handed over
      // unchanged.
      auto groups = std::make_shared<NativeMaterialParameters::Groups>(
          *ResourcesLocked(BridgeInstance()).material_parameters.at(kMaterial));
      groups->table_bytes[1] = c.table_bytes;
      ResourcesLocked(BridgeInstance()).material_parameters[kMaterial] = groups;
      // Clears the statistics, so each case counts its errors from zero.
      ActivationObservationLocked() = {};
    }
    const qel::test::LogCapture log;
    ObserveAt(1);
    EXPECT_EQ(Statistics().parameter_errors, c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_TRUE(log.Contains(std::string("Native parameter bridge: ") + c.error)) << log.Text();
    }
  }
}

TEST_F(ParameterUploadTest, UnboundParametersCountAsOptimizedOutAtEveryActivation) {
  auto groups = std::make_shared<NativeMaterialParameters::Groups>();
  for (std::uint32_t i = 0; i < 3; ++i) {
    // A local's descriptor holds the address of its values in the second word, with no owned
    // vector in between.
    SetWord(kLocals + 16 * i + 4, kValues);
    groups->parameters[0].push_back({"g_vNotDeclared" + std::to_string(i), kLocals + 16 * i, 1, i});
  }
  Publish(groups);
  ObserveAt(1);
  ObserveAt(2);
  const NativeShaderBridgeStatistics stats = Statistics();
  // Three undeclared parameters over two activations: the count grows each time, not just when the
  // binding is first looked up.
  EXPECT_EQ(stats.optimized_out, 6u);
  EXPECT_EQ(stats.uploads, 0u);
  EXPECT_EQ(stats.parameter_errors, 0u);
}

TEST_F(ParameterUploadTest, ALocalOfFourRegistersDoesNotFitAConstantOfThree) {
  SetWord(kLocals + 4, kValues);
  auto groups = std::make_shared<NativeMaterialParameters::Groups>();
  // Four registers are 64 bytes, but g_vThree has 48. The upload is refused as a whole rather than
  // cut to fit.
  groups->parameters[0].push_back({"g_vThree", kLocals, 4, 0});
  Publish(groups);
  ObserveAt(1);
  EXPECT_EQ(Statistics().parameter_errors, 1u);
  EXPECT_EQ(Statistics().uploads, 0u);
  groups = std::make_shared<NativeMaterialParameters::Groups>();
  groups->parameters[0].push_back({"g_vThree", kLocals, 3, 0});
  Publish(groups);
  ObserveAt(2);
  // Still the one error from the first groups: three registers fit exactly and upload.
  EXPECT_EQ(Statistics().parameter_errors, 1u);
  EXPECT_EQ(Statistics().uploads, 1u);
}

// The cache keeps one value per groups object and binding role: the same
// value for the same groups, each group's bindings built once, a plan that
// counts every unbound side, and the values of released groups pruned at the
// role's next insertion (or when asked).
TEST(ParameterUploadCacheTest, OneValuePerGroupsAndRoleBuiltOnceAndPrunedAfterRelease) {
  NativeParameterUploadCache cache;
  const std::unique_ptr<ShaderBindings> main = VertexBindings();
  const std::unique_ptr<ShaderBindings> paired = PixelBindings();
  auto made = std::make_shared<NativeMaterialParameters::Groups>();
  made->parameters[0] = {{"g_vLight", 0x1000, 1, 0}, {"g_vMissing", 0x1010, 1, 1}};
  // Moving leaves this as the only owner in the test, so the reset further down really releases
  // the groups.
  std::shared_ptr<const NativeMaterialParameters::Groups> groups = std::move(made);
  NativeParameterUploadValue& value = cache.Lookup(groups, 0);
  EXPECT_EQ(&cache.Lookup(groups, 0), &value);
  EXPECT_NE(&cache.Lookup(groups, 1), &value) << "each role has its own";
  const std::vector<NativeParameterBinding>& bindings = cache.Bindings(groups, 0, 0, *main, 0);
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].handle.registers, 1u);
  // A parameter without a constant keeps its place in the list with zero registers, so the
  // bindings stay in step with the parameters by index.
  EXPECT_EQ(bindings[1].handle.registers, 0u);
  EXPECT_EQ(&cache.Bindings(groups, 0, 0, *main, 0), &bindings) << "built once";

  const NativeParameterUploadPlan& alone = cache.Plan(groups, 0, *main, nullptr, 0);
  EXPECT_EQ(alone.unbound, 1u);
  // Only bound parameters become steps; the index says which parameter a step belongs to.
  ASSERT_EQ(alone.steps.size(), 1u);
  EXPECT_EQ(alone.steps[0].index, 0u);
  EXPECT_EQ(alone.steps[0].main, &bindings[0]);
  EXPECT_EQ(alone.steps[0].main_bytes, 16u);
  EXPECT_EQ(alone.steps[0].paired, nullptr);
  // The paired set declares neither: both of its sides count.
  const NativeParameterUploadPlan& both = cache.Plan(groups, 0, *main, paired.get(), 0);
  // The main set misses g_vMissing and the paired set misses both names: 1 + 2 = 3.
  EXPECT_EQ(both.unbound, 3u);
  ASSERT_EQ(both.steps.size(), 1u);
  // One side still needs the value, so the step remains and reads one register, 16 bytes.
  EXPECT_EQ(both.steps[0].read_bytes, 16u);
  EXPECT_EQ(&cache.Plan(groups, 0, *main, nullptr, 0), &alone) << "plans are kept";

  // Expiry depends on the cache holding no ownership of the groups; otherwise the value could
  // never be pruned.
  groups.reset();
  const auto next = std::make_shared<const NativeMaterialParameters::Groups>();
  cache.Lookup(next, 0);
  // Inserting the new groups pruned the released one first or along with it, so one value remains
  // instead of two.
  EXPECT_EQ(cache.size(0), 1u);
  EXPECT_EQ(cache.size(1), 1u) << "role 1 prunes at its own insertion";
  cache.PruneExpired();
  EXPECT_EQ(cache.size(1), 0u);
}

}  // namespace
}  // namespace qel::native::material_test
