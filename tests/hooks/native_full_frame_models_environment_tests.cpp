// The models pass's environment over the bridge: a view's targets serve
// only the open scene with a colour and a depth target and a scene back
// end; a published frame is retained with its snapshot, and the bridge's
// cached draw state is invalidated only when the frame had something to
// record.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_frame_effects.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/passes/native_full_frame_models.h"
#include "native_graphics/passes/native_full_frame_models_pass.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "resources/surface_recording_backend.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kOpenRenderer = 0x82011000;

// Starts a guest world without guest functions and builds the environment over its memory. The
// bridge comes from BridgeInstance() and not from the fixture, so a test that opens a scene there
// has to clear it again.
class ModelsEnvironmentTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    static const PPCFuncMapping kNone[] = {{0, nullptr}};
    Start(test::GuestTestImage(kNone));
    environment_ = MakeNativeModelsPassBridgeEnvironment(base());
    context_.scene = kOpenRenderer;
    context_.viewport_width = 8;
    context_.viewport_height = 8;
  }
  void TearDown() override {
    // The environment was built on base(), so it goes before Stop() ends the guest world.
    CloseScene();
    environment_.reset();
    Stop();
  }
  static void CloseScene() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    scenes.scenes.clear();
    scenes.open_owner = 0;
    // Drops the scope that one table row pushes. Left in place, it would take the colour target
    // away from the rows after it.
    ResourcesLocked(bridge).registries.render_target_scopes.clear();
    bridge.scene_backend.reset();
    // The publication test expects exact totals of 2 and 4, so the list has to start empty.
    bridge.frame_retained.clear();
  }
  // The renderer's open scene on `surfaces`, with or without its depth
  // target, and `surfaces` as the scene back end unless `backend` is clear.
  void OpenScene(bool depth, bool backend) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    NativeFullScene scene(NativeRenderSurface(*surfaces_, 8, 8, kNativeSceneColourFormat, 1),
                          NativeDepthTarget(*surfaces_, 8, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1);
    // The scene is built with both targets and loses the depth one here, so that row differs from
    // the good one in nothing else.
    if (!depth) scene.depth_target.target.reset();
    scenes.scenes.insert_or_assign(kOpenRenderer, std::move(scene));
    scenes.open_owner = kOpenRenderer;
    // When `backend` is false a back end set earlier stays in place; the row without one relies on
    // the CloseScene that ended the row before it.
    if (backend) bridge.scene_backend = surfaces_;
  }

  std::shared_ptr<testing::SurfaceBackend> surfaces_ = std::make_shared<testing::SurfaceBackend>();
  std::unique_ptr<NativeModelsPassEnvironment> environment_;
  NativeFrameContext context_;
  NativeEffectPassLocks locks_;
};

TEST_F(ModelsEnvironmentTest, OnlyTheOpenScenesColourAndDepthTargetsWithABackEndServeTheView) {
  struct Case {
    const char* name;
    bool depth;
    bool backend;
    std::uint32_t scene;
    bool colour;  // false: a render-target scope whose target is gone
    bool usable;
  };
  const Case cases[] = {
      {"the open scene", true, true, kOpenRenderer, true, true},
      {"another scene", true, true, kOpenRenderer + 0x100, true, false},
      {"no colour target", true, true, kOpenRenderer, false, false},
      {"no depth target", false, true, kOpenRenderer, true, false},
      {"no scene back end", true, false, kOpenRenderer, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenScene(c.depth, c.backend);
    // The scene keeps both its targets in this row. The pushed scope alone takes them from the
    // pass, so the colour count and the depth count both come out 0.
    if (!c.colour) {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      ResourcesLocked(bridge).registries.render_target_scopes.push_back({0x82F00000, 0});
    }
    context_.scene = c.scene;
    NativeFullFrameModelPass pass;
    // locks_ lives across the rows and its count keeps growing, so the check is on the difference.
    const std::uint64_t slices = locks_.slices;
    EXPECT_EQ(environment_->DescribeTargets(context_, pass, locks_), c.usable);
    EXPECT_EQ(locks_.slices, slices + 1) << "one lock slice";
    // A refused view still has its targets described: the row for another scene ends with one
    // colour and one depth target although the result is false.
    EXPECT_EQ(pass.colour_count, c.colour ? 1u : 0u);
    EXPECT_EQ(pass.targets.depth_target, c.depth && c.colour ? 1u : 0u);
    CloseScene();
  }
}

TEST_F(ModelsEnvironmentTest, AFrameWithoutItemsIsRetainedAndLeavesTheCachedDrawStateAlone) {
  OpenScene(true, true);
  NativeFullFrameModelPass pass;
  // Comes before any publication, because the last step changes the targets described here and
  // expects to be refused for it.
  ASSERT_TRUE(environment_->DescribeTargets(context_, pass, locks_));
  Bridge& bridge = BridgeInstance();
  // Both lambdas take the lock for a single read and give it back before the next Publish, which
  // has its own locking to do.
  const auto epoch = [&] {
    BridgeLock lock(bridge);
    return bridge.bound_state_epoch;
  };
  const auto retained = [&] {
    BridgeLock lock(bridge);
    return bridge.frame_retained.size();
  };
  const auto snapshot = std::make_shared<const NativeRenderRegistrySnapshot>();
  const std::uint64_t before = epoch();
  std::uint64_t draws = 0;
  auto empty = std::make_shared<NativeFullFrameModelFrame>();
  ASSERT_TRUE(environment_->Publish(context_, empty, snapshot, draws, locks_));
  EXPECT_EQ(epoch(), before) << "nothing recorded, nothing invalidated";
  EXPECT_EQ(retained(), 2u) << "the frame and the snapshot";
  EXPECT_EQ(draws, 0u);

  auto opaque = std::make_shared<NativeFullFrameModelFrame>();
  // One default item is enough to count as something to record; its contents play no part in the
  // checks.
  opaque->items.resize(1);
  ASSERT_TRUE(environment_->Publish(context_, opaque, snapshot, draws, locks_));
  EXPECT_EQ(epoch(), before + 1) << "recording invalidates the cached draw state";
  // The same snapshot is retained again and not merged with its first entry, so two more entries
  // take the count from 2 to 4.
  EXPECT_EQ(retained(), 4u);

  // A target change before publication: stale, nothing retained.
  {
    // The inner block ends this lock before Publish is called below.
    BridgeLock lock(bridge);
    FullSceneStateLocked(bridge).scenes.at(kOpenRenderer).depth_target.target.reset();
  }
  EXPECT_FALSE(environment_->Publish(context_, opaque, snapshot, draws, locks_));
  EXPECT_EQ(retained(), 4u);
  EXPECT_EQ(epoch(), before + 1);
}

}  // namespace
}  // namespace qel::native
