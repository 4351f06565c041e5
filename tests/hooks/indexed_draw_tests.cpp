#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kuv/kernel/kernel.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "hooks/indexed_draw_world.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/draw/native_indexed_geometry_stages.h"
#include "native_graphics/hooks/draw/native_indexed_probes.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "qelvane_image.h"
#include "resources/surface_recording_backend.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82080000;
constexpr std::uint32_t kVertexBuffer = 0x82083800;
constexpr std::uint32_t kIndexBuffer = 0x82083900;
constexpr std::uint32_t kVertexData = 0x82083A00;
constexpr std::uint32_t kIndexData = 0x82083C00;
constexpr std::uint32_t kDeclaration = 0x82083D00;
constexpr std::uint32_t kOwner = 0x82083E00;
constexpr std::uint32_t kTarget = 0x82083F00;
constexpr std::uint32_t kVertexShader = 0x82083F40;
constexpr std::uint32_t kPixelShader = 0x82083F80;

// What the fake stages saw and answer.
struct StageLog {
  int geometry = 0;
  int record = 0;
  int queued = 0;
  int dumps = 0;
  bool record_answer = true;
  bool seam = true;
  bool throw_geometry = false;
};
StageLog g_stage;

void FakeGeometry(Bridge&, NativeIndexedCall& call) {
  ++g_stage.geometry;
  if (g_stage.throw_geometry || call.args.count == 0 || call.args.count % 3 != 0) {
    throw std::runtime_error("invalid native mesh index range/topology");
  }
}
bool FakeRecord(Bridge&, NativeIndexedCall& call) {
  ++g_stage.record;
  call.seam = g_stage.seam;
  return g_stage.record_answer;
}
void FakeDump(Bridge&, const NativeIndexedCall&) { ++g_stage.dumps; }
bool FakeQueued(Bridge&, NativeIndexedCall&) {
  ++g_stage.queued;
  return true;
}

// A probe surface of one colour.
std::array<float, 4> g_colour{};
class OneColour final : public NativeColourProbeSurface {
 public:
  std::array<float, 4> ReadPixel(std::uint32_t, std::uint32_t) override { return g_colour; }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> FindInvalid(std::uint32_t x, std::uint32_t y, std::uint32_t,
                                                                     std::uint32_t, bool) override {
    return std::pair{x, y};
  }
};
std::unique_ptr<NativeColourProbeSurface> OneColourSource(Bridge&, std::uint32_t) {
  return std::make_unique<OneColour>();
}

class IndexedDrawTest : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  void SetUp() override {
    Start(qel::test::GuestTestImage(PPCFuncMappings));
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    ResetNativeOverridesStoppedForTest();
    ASSERT_TRUE(InstallIndexedDrawOverride());
    ResetIndexedDrawForTest();
    saved_stages_ = IndexedDrawStages();
    IndexedDrawStages() = NativeIndexedDrawStages{};
    IndexedDrawStages().coverage_accounting = &IndexedOwnershipStage;
    IndexedDrawStages().geometry = &FakeGeometry;
    IndexedDrawStages().record = &FakeRecord;
    IndexedDrawStages().record_queued = &FakeQueued;
    IndexedDrawStages().invalid_colour_dump = &FakeDump;
    g_stage = StageLog{};
    SetIndexedColourProbeSource(&OneColourSource);
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_owned_render_state_storage_() = false;
    LayOutGuest(3);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    testing::BindIndexedDrawLocked(bridge, surfaces_,
                                   {kDevice, kVertexBuffer, 16, kIndexBuffer, kDeclaration, kVertexShader,
                                    kPixelShader, kOwner},
                                   std::vector<std::uint8_t>(36, 0));
  }
  void TearDown() override {
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_owned_render_state_storage_() = true;
    FLAGS_qel_native_probe_x_storage_() = -1;
    FLAGS_qel_native_probe_y_storage_() = -1;
    FLAGS_qel_native_probe_negative_storage_() = false;
    FLAGS_qel_native_host_storage_() = true;
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      bridge.render_state->shader_pairs.clear();
      ActivationObservationLocked().active_vertex_shader = 0;
      ActivationObservationLocked().active_pixel_shader = 0;
      ProcessGeometryBindings() = NativeGeometryBindings{};
      ResourcesLocked(bridge).declarations.clear();
      ResourcesLocked(bridge).registries.render_target_scopes.clear();
      NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
      scenes.scenes.clear();
      scenes.open_owner = 0;
    }
    IndexedDrawStages() = saved_stages_;
    SetIndexedColourProbeSource(nullptr);
    Stop();
  }

  void Declare(std::uint32_t elements) {
    Bridge& bridge = BridgeInstance();
    const std::vector<std::uint8_t> bytes(12 * elements, 0);
    ResourcesLocked(bridge).declarations[kDeclaration] = MakeNativeDeclaration(NativeByteSpan(bytes));
  }
  // Vertex and index headers of 3 vertices of 16 bytes and 3 indices.
  void LayOutGuest(std::uint32_t) {
    SetWord(kVertexBuffer + 0x18, kVertexData | 3);
    SetWord(kVertexBuffer + 0x1C, 48);
    SetWord(kIndexBuffer, 0);
    SetWord(kIndexBuffer + 24, kIndexData);
    SetWord(kIndexBuffer + 28, 6);
  }
  void SetActiveTarget(std::uint32_t target) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    auto& scopes = ResourcesLocked(bridge).registries.render_target_scopes;
    scopes.clear();
    if (target != 0) scopes.push_back(NativeRenderTargetScope{target, 0});
  }
  PPCContext Draw(std::uint32_t primitive = 4, std::uint32_t count = 3, std::uint32_t caller = 0x82080100) {
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = primitive;
    ctx.r7.u64 = count;
    ctx.lr = caller;
    return Call(kGuestIndexedDrawRoutine, ctx);
  }
  bool FrameComplete() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return FullSceneStateLocked(bridge).scenes.at(kOwner).frame_complete;
  }
  void SetFrameComplete() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    FullSceneStateLocked(bridge).scenes.at(kOwner).frame_complete = true;
  }

  testing::SurfaceBackend surfaces_;
  NativeIndexedDrawStages saved_stages_;
};

TEST_F(IndexedDrawTest, WithTheGateOffOnlyTheCompletionRunsAndNoLockIsTaken) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  SetU64(kDevice + 8, 5);
  Bridge& bridge = BridgeInstance();
  bridge.mutex.lock();
  auto done = std::async(std::launch::async, [&] { Draw(); });
  const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  bridge.mutex.unlock();
  ASSERT_TRUE(returned);
  done.get();
  EXPECT_EQ(IndexedDrawCounters().requests, 0u);
  EXPECT_EQ(U64(kDevice + 8), 0u);
}

TEST_F(IndexedDrawTest, AnInSceneDrawIsRecordedCountedAndLeavesTheFrameIncomplete) {
  qel::test::LogCapture log;
  SetFrameComplete();
  Draw();
  EXPECT_EQ(g_stage.geometry, 1);
  EXPECT_EQ(g_stage.record, 1);
  EXPECT_EQ(IndexedDrawCounters().uploaded, 1u);
  EXPECT_EQ(IndexedDrawCounters().submitted, 1u);
  EXPECT_EQ(IndexedDrawCounters().covered, 1u);
  EXPECT_FALSE(FrameComplete());
  EXPECT_TRUE(log.Contains("Native indexed input: draw=1, primitive=4, base=0, first=0, count=3, stride=16, "
                           "vertex_bytes=48, index_bytes=6, index_width=2, elements=3, target=0x0, native_vb=false, "
                           "native_ib=false"))
      << log.Text();
  EXPECT_TRUE(log.Contains("Native indexed routing: retained CPU state; omitted Xbox draw packets (submitted=true, "
                           "geometry_rejected=false)"));
}

TEST_F(IndexedDrawTest, AnUnsubmittedDrawLeavesTheFrameAsItWas) {
  g_stage.record_answer = false;
  SetFrameComplete();
  Draw();
  EXPECT_TRUE(FrameComplete());
  EXPECT_EQ(IndexedDrawCounters().unsubmitted, 1u);
}

// An unsubmitted draw is missing from the frame: its contract is told
// once, and its first 64 call paths are described; the 65th is counted.
TEST_F(IndexedDrawTest, UnsubmittedDrawsReportTheirContractAndTheirFirstPaths) {
  g_stage.record_answer = false;
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).contract_rejections = NativeContractCoverage{};
  }
  std::string text;
  for (std::uint32_t i = 0; i < 65; ++i) {
    qel::test::LogCapture log;
    Draw(4, 3, 0x82080100 + 4 * i);
    text = log.Text();
    EXPECT_EQ(text.find("Native indexed unsubmitted path: caller=") != std::string::npos, i < 64) << i;
    EXPECT_EQ(text.find("Native contract rejected: path=indexed") != std::string::npos, i == 0) << i;
  }
  EXPECT_EQ(IndexedDrawCounters().unsubmitted, 65u);
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  const NativeContractCoverage& ledger = ResourcesLocked(bridge).contract_rejections;
  EXPECT_EQ(ledger.rejected_draws, 65u);
  EXPECT_EQ(ledger.distinct_rejected, 1u);
  EXPECT_EQ(ledger.rejected.begin()->second.reason, "indexed draw not submitted natively");
}

TEST_F(IndexedDrawTest, AnActiveRenderTargetPutsTheDrawOutsideAndTheTwentyFirstDoesNothingNative) {
  qel::test::LogCapture log;
  SetActiveTarget(kTarget);
  for (int i = 0; i < 21; ++i) Draw();
  EXPECT_EQ(IndexedDrawCounters().outside, 21u);
  EXPECT_EQ(g_stage.record, 0);
  EXPECT_EQ(g_stage.geometry, 20);  // the first 20 are checked, never drawn
  EXPECT_EQ(IndexedDrawCounters().submitted, 0u);
  EXPECT_TRUE(log.Contains("Native indexed outside scene: draw=10, scene=0x82083e00, target=0x82083f00, "
                           "caller=0x82080100, primitive=4, count=3"))
      << log.Text();
  EXPECT_FALSE(log.Contains("Native indexed outside scene: draw=11,"));
  EXPECT_FALSE(log.Contains("Native indexed input: draw=21,"));
}

TEST_F(IndexedDrawTest, TheRoutingLineIsLoggedThreeTimesPerThread) {
  qel::test::LogCapture log;
  for (int i = 0; i < 5; ++i) Draw();
  std::size_t lines = 0;
  const std::string text = log.Text();
  for (std::size_t at = text.find("Native indexed routing:"); at != std::string::npos;
       at = text.find("Native indexed routing:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);
}

TEST_F(IndexedDrawTest, TheTranslatedRoutineRunsWithTheNativeHostOff) {
  qel::test::LogCapture log;
  FLAGS_qel_native_host_storage_() = false;
  SetU64(kDevice + 32, 7);
  Draw();
  EXPECT_EQ(U64(kDevice + 32), 0u);
  EXPECT_FALSE(log.Contains("Native indexed routing:"));
  EXPECT_EQ(IndexedDrawCounters().submitted, 1u);
}

// Refusals of the native section: the text, a counted error, the draw
// unsubmitted, the completion run.
struct RefusalCase {
  const char* name;
  std::uint32_t primitive;
  std::uint32_t count;
  std::uint32_t elements;
  const char* text;
};
class IndexedDrawRefusalTest : public IndexedDrawTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(IndexedDrawRefusalTest, IsCountedAndTheCompletionRuns) {
  const RefusalCase& c = GetParam();
  qel::test::LogCapture log;
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // More than 64 elements: the declaration the publication refused.
    if (c.elements > 64) {
      ResourcesLocked(bridge).declarations.erase(kDeclaration);
    } else {
      Declare(c.elements);
    }
  }
  SetU64(kDevice, 9);
  Draw(c.primitive, c.count);
  EXPECT_EQ(IndexedDrawCounters().errors, 1u) << c.name;
  EXPECT_EQ(IndexedDrawCounters().submitted, 0u) << c.name;
  EXPECT_EQ(U64(kDevice), 0u) << c.name;
  EXPECT_TRUE(log.Contains(std::string("Native indexed upload: ") + c.text + " (VS=0x82083f40, PS=0x82083f80, "
                           "caller=0x82080100)"))
      << c.name << "\n"
      << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexedDrawRefusalTest,
    ::testing::Values(RefusalCase{"count0", 4, 0, 3, "invalid native mesh index range/topology"},
                      RefusalCase{"count7", 4, 7, 3, "invalid native mesh index range/topology"},
                      RefusalCase{"primitive5", 5, 3, 3, "unsupported indexed geometry bounds/topology"},
                      RefusalCase{"noElements", 4, 3, 0, "unsupported indexed geometry bounds/topology"},
                      RefusalCase{"unpublished65", 4, 3, 65, "unsupported indexed geometry bounds/topology"}));

TEST_F(IndexedDrawTest, ADeviceWithoutAStreamBindingFailsWithTheMapText) {
  qel::test::LogCapture log;
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ProcessGeometryBindings().streams.clear();
  }
  Draw();
  EXPECT_TRUE(log.Contains("Native indexed upload: invalid map<K, T> key (VS="));
}

TEST_F(IndexedDrawTest, AnotherActivePairIsRefusedWithTheDecimalText) {
  qel::test::LogCapture log;
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ActivationObservationLocked().active_vertex_shader = 16;
  }
  Draw();
  EXPECT_TRUE(log.Contains("indexed shader changed outside material activation: guestVS=2181578560 nativeVS=16 "
                           "guestPS=2181578624 nativePS=2181578624"))
      << log.Text();
}

TEST_F(IndexedDrawTest, AVertexBufferAtTheTopOfMemoryIsAnOverflowNotACrash) {
  qel::test::LogCapture log;
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ProcessGeometryBindings().streams[{kDevice, 0}].buffer = 0xFFFFFFE8;
  }
  Draw();
  EXPECT_TRUE(log.Contains("Native indexed upload: guest shader reference overflow"));
}

struct SupportCase {
  std::uint32_t primitive, elements, offset, vertex_bytes, index_bytes;
  bool refused;
};
TEST(IndexedSupportTest, RefusesWhatTheNativeDrawCannotTake) {
  const SupportCase cases[] = {
      {4, 1, 0, 16, 6, false},         {4, 64, 0, 16, 6, false},       {5, 3, 0, 16, 6, true},
      {4, 65, 0, 16, 6, true},         {4, 0, 0, 16, 6, true},         {4, 3, 16, 16, 6, true},
      {4, 3, 0, 0x8000001, 6, true},   {4, 3, 0, 16, 0x8000001, true}, {4, 3, 0, 0x8000000, 0x8000000, false},
  };
  for (const SupportCase& c : cases) {
    NativeIndexedDrawArgs args;
    args.primitive = c.primitive;
    NativeIndexedInput input;
    input.elements = c.elements;
    input.offset = c.offset;
    input.vertex_bytes = c.vertex_bytes;
    input.index_bytes = c.index_bytes;
    EXPECT_EQ(!IndexedSupportRefusal(args, input).empty(), c.refused)
        << c.primitive << " " << c.elements << " " << c.offset << " " << c.vertex_bytes << " " << c.index_bytes;
  }
}

TEST_F(IndexedDrawTest, TheQueuedGroupSiteWithoutAnOpenGroupTakesThePlainRecording) {
  Draw(4, 3, kQueuedGroupDrawSite);
  EXPECT_EQ(g_stage.record, 1);
  EXPECT_EQ(g_stage.queued, 0);
}

// The queued line counts the submissions before the draw: the first queued
// draw reports, later ones do not, and a draw outside a group never does.
TEST_F(IndexedDrawTest, TheFirstQueuedGroupDrawReportsTheQueuedScene) {
  FLAGS_qel_native_scene_queued_storage_() = true;
  qel::test::LogCapture log;
  Draw(4, 3, kQueuedGroupDrawSite);
  EXPECT_EQ(log.Count("Native scene queued: objects="), 0u);
  NativeQueuedSceneGroup group;
  NativeQueuedSceneGroup* previous = CurrentQueuedSceneGroup();
  CurrentQueuedSceneGroup() = &group;
  ResetIndexedDrawForTest();
  Draw(4, 3, kQueuedGroupDrawSite);
  Draw(4, 3, kQueuedGroupDrawSite);
  CurrentQueuedSceneGroup() = previous;
  FLAGS_qel_native_scene_queued_storage_() = false;
  EXPECT_EQ(g_stage.queued, 2);
  EXPECT_EQ(IndexedDrawCounters().submitted, 2u);
  EXPECT_EQ(log.Count("Native scene queued: objects="), 1u) << log.Text();
}

// The colour probe: off for x = -1; its first finding stops it.
struct ProbeCase {
  const char* name;
  std::int32_t x;
  std::array<float, 4> colour;
  bool negative;
  bool seam;
  const char* expected;  // null: no frame line
};
class IndexedProbeTest : public IndexedDrawTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(IndexedProbeTest, ReportsOnlyAnInvalidColour) {
  const ProbeCase& c = GetParam();
  qel::test::LogCapture log;
  FLAGS_qel_native_probe_x_storage_() = c.x;
  FLAGS_qel_native_probe_y_storage_() = 0;
  FLAGS_qel_native_probe_negative_storage_() = c.negative;
  g_colour = c.colour;
  g_stage.seam = c.seam;
  SetFrameComplete();
  Draw();
  if (c.expected == nullptr) {
    EXPECT_FALSE(log.Contains("Native invalid RGB frame")) << c.name;
  } else {
    EXPECT_TRUE(log.Contains(c.expected)) << c.name << "\n" << log.Text();
  }
  EXPECT_EQ(log.Contains("Native invalid RGB probe: clip positions cannot be replayed for a draw recorded through "
                         "the backend; run with --qel_native_seam_draws=false to diagnose this"),
            c.expected != nullptr && c.seam)
      << c.name;
  // Only a direct draw's finding is replayed.
  EXPECT_EQ(g_stage.dumps, c.expected != nullptr && !c.seam ? 1 : 0) << c.name;
  EXPECT_FALSE(FrameComplete()) << c.name;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexedProbeTest,
    ::testing::Values(
        ProbeCase{"off", -1, {0, 0, kInf, 1}, false, true, nullptr},
        ProbeCase{"blueInfinity", 0, {0, 0, kInf, 1}, false, true,
                  "Native invalid RGB frame: next_output_candidate=1, kind=nonfinite, scans=1"},
        ProbeCase{"negativeAllowed", 0, {-5, 0, 0, 1}, false, true, nullptr},
        ProbeCase{"negativeRefused", 0, {-5, 0, 0, 1}, true, true,
                  "Native invalid RGB frame: next_output_candidate=1, kind=negative, scans=1"},
        ProbeCase{"direct", 0, {0, 0, kInf, 1}, false, false, "Native invalid RGB origin: pixel=0,0 draw=1"}));

TEST(IndexedCaptureTest, TheSampledCandidates) {
  struct Case {
    std::uint64_t candidate;
    std::int32_t start, interval;
    bool selected;
  } cases[] = {{1, 0, 0, true},    {30, 0, 0, true},  {31, 0, 0, false}, {1800, 0, 0, true}, {1801, 0, 0, false},
               {10, 0, 5, true},   {11, 0, 5, false}, {9, 10, 3, false}, {10, 10, 3, true},  {13, 10, 3, true},
               {14, 10, 3, false}, {10, 10, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IndexedCaptureCandidateSelected(c.candidate, c.start, c.interval), c.selected)
        << c.candidate << " " << c.start << " " << c.interval;
  }
}

}  // namespace
}  // namespace qel::native
