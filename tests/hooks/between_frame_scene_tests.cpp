/*
 * Publishes a retained scene store for the render side and checks what a reader then sees. Publish
 * builds a new publication in the store and puts it into the process-wide render sources, and a
 * failed publish leaves the earlier one standing. The second test covers the reading end, where a
 * pass takes its scene sources from the thread's publication or from the live scene mirror.
 * Changes to the mirror are made under BridgeLock.
 */
#include "native_graphics/hooks/frame/between_frame_scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/bridge/scene/native_producer_records.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "scene/scene_test_fixture.h"

namespace qel::native::test {
namespace {

class BetweenFrameSceneTest : public ::testing::Test {
 protected:
  // These slots and the flag outlive the fixture, so a publication left in them would be seen by
  // later tests.
  void TearDown() override {
    PublishedRenderSources().scene.reset();
    ThisThreadRenderView().scene.reset();
    FLAGS_qel_native_scene_sources_owned_storage_() = false;
  }

  Bridge bridge;
  NativeBetweenFrameScene scene{bridge};
};

TEST_F(BetweenFrameSceneTest, PublishesTheStoreForTheRenderSideAndKeepsTheLastOnAFailure) {
  EXPECT_FALSE(scene.HasSomethingToPublish());
  // Without a store the call publishes nothing and is counted neither as a publication nor as a
  // failure, as the counters at the end show.
  scene.Publish(1, true, true);
  EXPECT_EQ(PublishedRenderSources().scene, nullptr);

  SceneWorld world;
  bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
  AddNativeSceneObject(*bridge.retained_scene, world.Object());
  bridge.retained_scene->source_objects[NativeSceneSourceKey{0x82010000, 1, 0, 0}] = 1;
  EXPECT_TRUE(scene.HasSomethingToPublish());
  scene.Publish(10, false, true);
  const NativeScenePublicationRef first = bridge.retained_scene->publication.load();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(PublishedRenderSources().scene, first);
  EXPECT_EQ(first->snapshot->tick, 10u);
  EXPECT_NE(first->sources, nullptr);
  EXPECT_EQ(first->membership, nullptr);

  // Membership owned: the producer's group orders go with the tree images.
  {
    // The inner block ends the lock before Publish is called.
    BridgeLock lock(bridge);
    ASSERT_TRUE(PublishNativeSceneGroupOrder(SceneMirror().producer, 0x8201C000, {0x82010000, 0x82010100}));
  }
  scene.Publish(11, true, true);
  const NativeScenePublicationRef second = bridge.retained_scene->publication.load();
  {
    BridgeLock lock(bridge);
    // The mirror is shared with other tests, so the entry is taken out again. The publication must
    // still hold the order after that, which the checks below prove.
    SceneMirror().producer.group_orders.Erase(0x8201C000);
  }
  ASSERT_NE(second, first);
  ASSERT_EQ(second->group_orders.count(0x8201C000), 1u);
  EXPECT_EQ(*second->group_orders.at(0x8201C000), (std::vector<std::uint32_t>{0x82010000, 0x82010100}));
  EXPECT_NE(second->membership, nullptr);
  // A publication is not altered by later ones: the first still has no group orders.
  EXPECT_TRUE(first->group_orders.empty());

  // A tick that does not advance leaves the render side's publication.
  scene.Publish(11, false, true);
  EXPECT_EQ(scene.failures(), 1u);
  // The two are ticks 10 and 11; the repeated 11 went to failures.
  EXPECT_EQ(scene.publications(), 2u);
  EXPECT_EQ(PublishedRenderSources().scene, second);
  bridge.retained_scene.reset();
}

TEST_F(BetweenFrameSceneTest, PassesReadTheThreadsPublishedSourcesOnlyWhileTheyAreOwned) {
  auto publication = std::make_shared<NativeScenePublication>();
  publication->sources = std::make_shared<const NativeSceneSources::Publication>();
  ThisThreadRenderView().scene = publication;
  std::shared_ptr<const NativeSceneSources::Publication> live;
  {
    BridgeLock lock(bridge);
    // Taken before the cases as the live result to compare with. It is a different object from
    // publication->sources, so comparing pointers tells which one a pass was given.
    live = SceneMirror().sources.Publish();
  }
  struct Case {
    bool owned;
    bool thread_has_publication;
    bool published;
  };
  // Both conditions are needed: an owned flag without a publication, or a publication without the
  // flag, falls back to the live sources.
  for (const Case& c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "owned=" << c.owned << " publication=" << c.thread_has_publication);
    FLAGS_qel_native_scene_sources_owned_storage_() = c.owned;
    if (!c.thread_has_publication) ThisThreadRenderView().scene.reset();
    const std::uint64_t reads = NativePublishedSourceReadsForTest();
    BridgeLock lock(bridge);
    const auto sources = NativeSceneSourcesForPass(bridge);
    EXPECT_EQ(sources, c.published ? publication->sources : live);
    // The read counter moves by one when the published sources were used and stays put otherwise.
    EXPECT_EQ(NativePublishedSourceReadsForTest(), reads + (c.published ? 1 : 0));
    // Puts back what the second case took away, as the third one needs it.
    ThisThreadRenderView().scene = publication;
  }
}

}  // namespace
}  // namespace qel::native::test
