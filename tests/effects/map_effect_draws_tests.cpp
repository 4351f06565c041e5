// A run of map-effect draws recorded in bounded holds of the bridge locks,
// each hold checking the scene, the back end and the target first.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_map_effect_draws.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/passes/native_frame_host.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kRenderer = 0x82088100;
constexpr std::uint32_t kTargetOwner = 0x82088000;
// A readable address, because a draw whose technique owner cannot be read is declined.
constexpr std::uint32_t kOwner = kWritable;

// Puts the process-wide bridge into the state a run needs in order to start: a back end, a
// registered target on top of the scope stack, and an open scene owned by the renderer named in
// the context. A test breaks one of these and looks at how the run ends.
class MapEffectDrawsTest : public GuestMemoryTest {
 public:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Bridge& bridge = BridgeInstance();
    // The accessors ending in Locked require this lock. It ends with SetUp, so the run under test
    // can take the lock for its own holds.
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    ResourcesLocked(bridge).registries.render_targets.emplace(
        kTargetOwner, NativeRenderTargetEntry{0, 0, NativeRenderSurface(*backend_, 640, 360, 28, 1)});
    ResourcesLocked(bridge).registries.render_target_scopes.push_back({kTargetOwner, 0});
    // Must equal context_.renderer; a run for another renderer is given up at its first check.
    FullSceneStateLocked(bridge).open_owner = kRenderer;
    context_.renderer = kRenderer;
    context_.viewport_width = 640;
    context_.viewport_height = 360;
  }
  void TearDown() override {
    // The options and the bridge outlive the fixture, so a test's changes have to be undone here
    // or they would carry over into later tests.
    FLAGS_qel_native_effect_activation_share_storage_() = true;
    FLAGS_qel_native_effect_lock_slice_us_storage_() = 250;
    Bridge& bridge = BridgeInstance();
    {
      // The scope of this lock closes before the base fixture is torn down. The target is erased
      // before the bridge lets go of the back end that its surface was created from.
      BridgeLock lock(bridge);
      ResourcesLocked(bridge).registries.render_target_scopes.clear();
      ResourcesLocked(bridge).registries.render_targets.erase(kTargetOwner);
      FullSceneStateLocked(bridge).open_owner = 0;
      bridge.scene_backend.reset();
    }
    GuestMemoryTest::TearDown();
  }

  // Records every draw it is handed; the clock moves 100 us a reading.
  NativeMapEffectRecording Recording() {
    // Replaces drawing and time with fakes: each recorded span is noted with its size and whether
    // it came with a carry, and time moves only when it is read. How many draws fit in a hold is
    // therefore exact and does not depend on the machine's speed. The lambdas capture the fixture,
    // so the recording must not outlive it.
    NativeMapEffectRecording recording;
    recording.record = [this](const NativeSceneCpuWindow<GuestReader>&, std::span<const NativeEffectDraw> some,
                              NativeFullFrameEffectCarry* carry) {
      calls.push_back({some.size(), carry != nullptr});
      return static_cast<std::uint64_t>(some.size());
    };
    recording.now = [this] { return clock += 100000; };
    return recording;
  }
  std::vector<NativeEffectDraw> Draws(std::size_t count) {
    std::vector<NativeEffectDraw> draws(count);
    for (NativeEffectDraw& draw : draws) draw.techniqueOwner = kOwner;
    return draws;
  }

  struct Call {
    std::size_t draws;
    bool carry;
    bool operator==(const Call&) const = default;
  };
  std::shared_ptr<testing::RecordedTestBackend> backend_ = std::make_shared<testing::RecordedTestBackend>();
  NativeFrameContext context_;
  std::vector<Call> calls;
  std::int64_t clock = 0;
};

TEST_F(MapEffectDrawsTest, HoldsAreSlicedByTheOption) {
  struct Case {
    const char* name;
    std::int32_t slice_us;
    bool share;
    std::uint64_t holds;
    std::size_t calls;
  };
  // Each draw reads the clock once (100 us) after the hold began.
  const std::vector<Case> cases = {
      {"slice 0: one hold, draw by draw", 0, true, 1, 6},
      {"250 us: three draws a hold", 250, true, 2, 6},
      {"sharing off: one call with no carry", 250, false, 1, 1},
  };
  // With a 250 us slice the readings after the draws are 100, 200 and 300 us; the third passes the
  // limit, so six draws take two holds. Slice 0 sets no limit. Without sharing, the six draws go
  // over as one span, which leaves nowhere to split the hold even though the slice is 250.
  for (const Case& c : cases) {
    FLAGS_qel_native_effect_lock_slice_us_storage_() = c.slice_us;
    FLAGS_qel_native_effect_activation_share_storage_() = c.share;
    calls.clear();
    const std::vector<NativeEffectDraw> draws = Draws(6);
    const NativeMapEffectRun run = RecordMapEffectDraws(reader, context_, draws, Recording());
    EXPECT_EQ(run.recorded, 6u) << c.name;
    EXPECT_EQ(run.holds, c.holds) << c.name;
    ASSERT_EQ(calls.size(), c.calls) << c.name;
    EXPECT_EQ(calls.front().carry, c.share) << c.name;
  }
}

// A target that changes once the run is under way ends it as dropped, with what was already
// recorded still counted. At 150 us a hold, the second draw's reading of 200 us closes the first
// hold after two draws; the next hold finds another target and leaves the other four.
TEST_F(MapEffectDrawsTest, ATargetChangeBetweenHoldsDropsTheRest) {
  FLAGS_qel_native_effect_lock_slice_us_storage_() = 150;
  NativeMapEffectRecording recording = Recording();
  recording.between_holds = [] {
    Bridge& bridge = BridgeInstance();
    // The callback runs between two holds, when the run does not have the lock, so it takes the
    // lock itself before touching the registries.
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).registries.render_target_scopes.clear();
    ResourcesLocked(bridge).registries.render_target_scopes.push_back({kTargetOwner + 0x40, 0});
  };
  const std::uint64_t declines = NativeFullFrameDeclineCount();
  const std::vector<NativeEffectDraw> draws = Draws(6);
  const NativeMapEffectRun run = RecordMapEffectDraws(reader, context_, draws, recording);
  EXPECT_TRUE(run.dropped);
  EXPECT_EQ(run.recorded, 2u);
  // Dropping the rest is not a decline, so the process-wide count must not move. It is compared
  // with an earlier reading because other tests may have raised it.
  EXPECT_EQ(NativeFullFrameDeclineCount(), declines);
}

// Two separate causes, a renderer that does not own the open scene and a target scope naming an
// owner with no registered target. Both fail at the first hold, which is reported as given up, not
// dropped.
TEST_F(MapEffectDrawsTest, ARunThatCannotStartRecordsNothing) {
  const std::vector<NativeEffectDraw> draws = Draws(2);
  context_.renderer = kRenderer + 4;
  NativeMapEffectRun run = RecordMapEffectDraws(reader, context_, draws, Recording());
  EXPECT_TRUE(run.given_up);
  EXPECT_TRUE(calls.empty());
  // Puts the first cause right, so the second run can fail on its target alone.
  context_.renderer = kRenderer;
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).registries.render_target_scopes.clear();
    ResourcesLocked(bridge).registries.render_target_scopes.push_back({kTargetOwner + 0x40, 0});
  }
  run = RecordMapEffectDraws(reader, context_, draws, Recording());
  EXPECT_TRUE(run.given_up);
  EXPECT_TRUE(calls.empty());
}

// Address 0 cannot be read, so the first draw is declined and counted once. The two after it are
// still recorded: one bad draw does not stop the run.
TEST_F(MapEffectDrawsTest, AnUnreadableTechniqueOwnerDeclinesItsDrawOnly) {
  std::vector<NativeEffectDraw> draws = Draws(3);
  draws[0].techniqueOwner = 0;
  const std::uint64_t declines = NativeFullFrameDeclineCount();
  const NativeMapEffectRun run = RecordMapEffectDraws(reader, context_, draws, Recording());
  EXPECT_EQ(run.recorded, 2u);
  EXPECT_EQ(NativeFullFrameDeclineCount(), declines + 1);
}

}  // namespace
}  // namespace qel::native::test
