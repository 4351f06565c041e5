// The sky's recording step on a fake back end: the scene checked again
// under the locks, each draw refused alone, the material cache's sweep by
// recording steps, nothing recorded for an empty view.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_sky_instances.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/log_capture.h"
#include "test_support/recorded_draw_fakes.h"
#include "test_support/sky_view_world.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kRenderer = 0x82088100;
constexpr std::uint32_t kTargetOwner = 0x82088000;

class SkyInstancesTest : public GuestMemoryTest {
 public:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    ResourcesLocked(bridge).registries.render_targets.emplace(
        kTargetOwner, NativeRenderTargetEntry{0, 0, NativeRenderSurface(*backend_, 640, 360, 28, 1)});
    ResourcesLocked(bridge).registries.render_target_scopes.push_back({kTargetOwner, 0});
    FullSceneStateLocked(bridge).open_owner = kRenderer;
    inputs_.renderer = kRenderer;
    inputs_.backend = backend_;
    inputs_.targets = RecordedDrawTargetsLocked(bridge);
  }
  void TearDown() override {
    Bridge& bridge = BridgeInstance();
    {
      BridgeLock lock(bridge);
      ResourcesLocked(bridge).registries.render_target_scopes.clear();
      ResourcesLocked(bridge).registries.render_targets.erase(kTargetOwner);
      FullSceneStateLocked(bridge).open_owner = 0;
      bridge.scene_backend.reset();
    }
    GuestMemoryTest::TearDown();
  }

  bool Record(const NativeSkyOutcome& outcome) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return RecordSkyInstances(bridge, reader, inputs_, outcome, state_, hits_, instances_);
  }

  std::shared_ptr<testing::RecordedTestBackend> backend_ = std::make_shared<testing::RecordedTestBackend>();
  NativeSkyRecordInputs inputs_;
  NativeSkyInstanceState state_;
  std::uint64_t hits_ = 0;
  std::vector<NativeSceneInstanceRef> instances_;
};

TEST_F(SkyInstancesTest, AChangedSceneDeclinesTheWholeView) {
  struct Case {
    const char* name;
    void (*change)(NativeSkyRecordInputs&, const std::shared_ptr<NativeRenderBackend>& other);
  };
  const std::vector<Case> cases = {
      {"another renderer", [](NativeSkyRecordInputs& in, const auto&) { in.renderer = kRenderer + 0x100; }},
      {"another back end", [](NativeSkyRecordInputs& in, const auto& other) { in.backend = other; }},
      {"another target", [](NativeSkyRecordInputs& in, const auto&) { in.targets.formats[0] = 10; }},
      {"no target", [](NativeSkyRecordInputs& in, const auto&) { in.targets = {}; }},
  };
  const auto other = std::make_shared<testing::RecordedTestBackend>();
  for (const Case& c : cases) {
    const NativeSkyRecordInputs kept = inputs_;
    c.change(inputs_, other);
    const std::uint64_t declined = state_.sky_declined;
    const std::uint64_t declines = NativeFullFrameDeclineCount();
    NativeSkyOutcome outcome;
    outcome.draws.resize(1);
    EXPECT_FALSE(Record(outcome)) << c.name;
    EXPECT_EQ(state_.sky_declined, declined + 1) << c.name;
    EXPECT_EQ(NativeFullFrameDeclineCount(), declines + 1) << c.name;
    EXPECT_TRUE(instances_.empty()) << c.name;
    // Nothing was stepped: the cache's use count is the recording steps'.
    EXPECT_EQ(state_.uses, 0u) << c.name;
    inputs_ = kept;
  }
  EXPECT_TRUE(backend_->recorder.calls.empty());
}

TEST_F(SkyInstancesTest, AnEmptyViewRecordsNothingAndStillCounts) {
  const std::uint64_t epoch = BridgeInstance().bound_state_epoch;
  EXPECT_TRUE(Record({}));
  EXPECT_TRUE(instances_.empty());
  EXPECT_EQ(hits_, 0u);
  EXPECT_EQ(state_.uses, 1u);
  EXPECT_EQ(state_.sky_declined, 0u);
  // No targets set on the recorder for a view without instances.
  EXPECT_TRUE(backend_->recorder.calls.empty());
  EXPECT_EQ(BridgeInstance().bound_state_epoch, epoch + 1);
}

TEST_F(SkyInstancesTest, ADrawWithoutAProgramIsDeclinedAloneAndTheViewGoesOn) {
  // Two draws whose pass records are not materials: each declined with
  // the program builder's text (or the pass's own), the view recorded.
  NativeSkyOutcome outcome;
  outcome.draws.resize(2);
  outcome.draws[0].pass = 0;
  outcome.draws[1].pass = kWritable;
  const std::uint64_t declines = NativeFullFrameDeclineCount();
  EXPECT_TRUE(Record(outcome));
  EXPECT_EQ(state_.sky_declined, 2u);
  EXPECT_EQ(NativeFullFrameDeclineCount(), declines + 2);
  EXPECT_TRUE(instances_.empty());
  EXPECT_EQ(state_.material_misses, 0u);
  EXPECT_EQ(state_.sequence, 0u);
  EXPECT_TRUE(backend_->recorder.calls.empty());
}

TEST_F(SkyInstancesTest, IdleEntriesAreSweptByRecordingSteps) {
  // An entry last used at step 0 survives the sweep of step 256 (256
  // steps idle) and is gone at step 512; one used at 255 is kept there.
  state_.materials[0].last_use = 0;
  state_.materials[1].last_use = 255;
  for (int step = 1; step <= 256; ++step) ASSERT_TRUE(Record({}));
  EXPECT_EQ(state_.materials.size(), 2u);
  EXPECT_EQ(state_.sweeps, 0u);
  state_.materials[1].last_use = 256;
  for (int step = 257; step <= 512; ++step) ASSERT_TRUE(Record({}));
  EXPECT_EQ(state_.materials.count(0), 0u);
  EXPECT_EQ(state_.materials.count(1), 1u);
  EXPECT_EQ(state_.sweeps, 1u);
}

#ifdef _WIN32
// The whole pass over a sky of eight draws: the first view binds each
// draw's material, a stable second view hits all eight, reuse off binds
// them again; each view records its eight instances one by one.
class SkyViewTest : public GuestMemoryTest {
 public:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // The effect pool's word is the fixture's.
    Commit(kArena, 0x10000, kReadWrite);
    world_ = std::make_unique<testing::SkyViewWorld>(memory.virtual_membase(), reader, kArena, ViewRows());
  }
  void TearDown() override {
    FLAGS_qel_native_reuse_off_storage_() = false;
    ThisThreadViewState().view_camera.reset();
    world_.reset();
    GuestMemoryTest::TearDown();
  }
  virtual bool ViewRows() const { return false; }
  static constexpr std::uint32_t kArena = 0x00400000;
  std::unique_ptr<testing::SkyViewWorld> world_;
};

// The camera matrices are globals the pass refreshes; the view is also
// read as four rows.
class SkyViewRowsTest : public SkyViewTest {
 public:
  bool ViewRows() const override { return true; }
};

TEST_F(SkyViewTest, AStableSkyHitsItsMaterialsAndReuseOffBindsThemAgain) {
  qel::test::LogCapture log;
  std::unique_ptr<NativeFramePass> pass = world_->MakePass();
  NativeFrameContext context = world_->Context();
  pass->Record(context);
  EXPECT_TRUE(log.Contains("Native full frame sky: frames=1 sky=0x400000 draws=8 declined=0 hierarchy_builds=1 "
                           "layout_decodes=1 material_hits=0 (total 0) misses=8"))
      << log.Text();
  EXPECT_EQ(world_->Draws(), 8u);
  pass->Record(context);
  EXPECT_TRUE(log.Contains("Native full frame sky: frames=2 sky=0x400000 draws=8 declined=0 hierarchy_builds=1 "
                           "layout_decodes=1 material_hits=8 (total 8) misses=8"))
      << log.Text();
  EXPECT_EQ(world_->Draws(), 16u);
  FLAGS_qel_native_reuse_off_storage_() = true;
  pass->Record(context);
  EXPECT_TRUE(log.Contains("Native full frame sky: frames=3 sky=0x400000 draws=8 declined=0 hierarchy_builds=1 "
                           "layout_decodes=2 material_hits=0 (total 8) misses=16"))
      << log.Text();
  EXPECT_EQ(world_->Draws(), 24u);
}

// The view's camera, its view-projection a scaled identity.
void SetViewCamera(float scale) {
  NativeViewCamera camera;
  for (std::size_t i = 0; i < 4; ++i) {
    camera.view[5 * i] = i == 3 ? 1.0f : scale;
    camera.projection[5 * i] = 1.0f;
    camera.view_projection[5 * i] = i == 3 ? 1.0f : scale;
  }
  ThisThreadViewState().view_camera = camera;
}

// The first float of the view-projection as the last draw uploaded it
// (the vertex buffer holds the world, then the view-projection).
float UploadedViewProjection(const testing::SkyViewWorld& world) {
  const std::vector<std::uint8_t>& bytes = world.VertexConstants();
  if (bytes.size() < 68) return 0.0f;
  float value = 0.0f;
  std::memcpy(&value, bytes.data() + 64, 4);
  return value;
}

TEST_F(SkyViewTest, AMovingCameraStillHitsAndRecordsTheNewCamera) {
  qel::test::LogCapture log;
  std::unique_ptr<NativeFramePass> pass = world_->MakePass();
  NativeFrameContext context = world_->Context();
  SetViewCamera(2.0f);
  pass->Record(context);
  EXPECT_EQ(UploadedViewProjection(*world_), 2.0f);
  SetViewCamera(3.0f);
  pass->Record(context);
  EXPECT_TRUE(log.Contains("Native full frame sky: frames=2 sky=0x400000 draws=8 declined=0 hierarchy_builds=1 "
                           "layout_decodes=1 material_hits=8 (total 8) misses=8"))
      << log.Text();
  EXPECT_EQ(UploadedViewProjection(*world_), 3.0f);
}

// A camera constant the material does not bind as a matrix (the view as
// four rows) keeps the bytes of its bind: a hit would draw with the old
// view, so every view binds again and draws with its own.
TEST_F(SkyViewRowsTest, ACameraConstantNotBoundAsAMatrixMissesEveryView) {
  qel::test::LogCapture log;
  std::unique_ptr<NativeFramePass> pass = world_->MakePass();
  NativeFrameContext context = world_->Context();
  SetViewCamera(2.0f);
  pass->Record(context);
  SetViewCamera(3.0f);
  pass->Record(context);
  EXPECT_TRUE(log.Contains("Native full frame sky: frames=2 sky=0x400000 draws=8 declined=0 hierarchy_builds=1 "
                           "layout_decodes=1 material_hits=0 (total 0) misses=16"))
      << log.Text();
  EXPECT_EQ(UploadedViewProjection(*world_), 3.0f);
  EXPECT_EQ(world_->Draws(), 16u);
}
#endif

}  // namespace
}  // namespace qel::native::test
