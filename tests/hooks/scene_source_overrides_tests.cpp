#include "native_graphics/hooks/scene/scene_source_overrides.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "guest_records_static_walk_events.h"
#include "guest_records_walk_groups.h"
#include "hooks/scene_hooks_test_world.h"
#include "native_graphics/hooks/scene/scene_source_store.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "test_support/log_capture.h"

namespace qel::native::scene_hooks_test {
namespace {

using namespace demo;

constexpr std::uint32_t kSource = kDemoSourceAddress;
// A second source record in free image memory, and a rock.
constexpr std::uint32_t kOtherSource = 0x82300000;
constexpr std::uint32_t kRock = 0x82300400;

class SceneSourceOverridesTest : public SceneHooksTest {
 protected:
  void SetUp() override {
    SceneHooksTest::SetUp();
    FLAGS_qel_native_scene_sources_owned_storage_() = true;
  }
  const NativeSceneSources::Owner* Owner(std::uint32_t source) { return SceneMirror().sources.FindOwner(source); }
  std::size_t Parts(std::uint32_t source) {
    BridgeLock lock(BridgeInstance());
    const auto* owner = Owner(source);
    return owner == nullptr ? 0 : owner->parts->all.size();
  }
  // A copy of the demo source's record, naming the same instances.
  void CopySource(std::uint32_t to) {
    for (std::uint32_t offset = 0; offset < kSourceSize; offset += 4) SetWord(to + offset, Word(kSource + offset));
  }
};

TEST_F(SceneSourceOverridesTest, TheSourceUpdateRegistersAndReadsTheSource) {
  test::LogCapture log;
  StartWorld();
  EXPECT_EQ(Calls(kGuestSourceUpdate), 1);
  EXPECT_EQ(Parts(kSource), 7u);
  EXPECT_TRUE(log.Contains("Native scene source events: publications=1 owners=1 parts=7"));
  BridgeLock lock(BridgeInstance());
  const auto lookup = SceneMirror().sources.Lookup(kSource);
  ASSERT_TRUE(lookup.found);
  EXPECT_EQ(lookup.lods[0].size(), 4u);
  EXPECT_EQ(lookup.lods[2].size(), 1u);
  EXPECT_EQ(lookup.visibility->lod_count, 3u);
  EXPECT_EQ(lookup.visibility->lod_distances[1], 80.0f);
  EXPECT_EQ(SceneMirror().sources.group_count(), 1u);
}

TEST_F(SceneSourceOverridesTest, TheTransformUpdateMovesTheSource) {
  StartWorld();
  std::shared_ptr<const NativeSourceTransform> before;
  {
    BridgeLock lock(BridgeInstance());
    before = Owner(kSource)->transform;
  }
  auto publication = StepNativeSceneSources();
  Run(kGuestSourceTransform, kSource, 7);
  BridgeLock lock(BridgeInstance());
  EXPECT_NE(Owner(kSource)->transform, before);
  // The translation (row 3, column 0) is element (0, 3) of the transposed words.
  EXPECT_EQ(kuv::LoadBEFloat(&(*Owner(kSource)->transform)[3 * 4]),
            kuv::LoadBEFloat(Host(kSource + kSourceTransform + 12 * 4)));
  EXPECT_NE(SceneMirror().sources.Publish(), publication);
}

// The box's world-only instances read their source's register copy of its
// world; the publication places them at the source's transform. The two
// agree word for word (the audit compares them), and the world the box's
// column-major world binding reads from it is affine, its translation in
// the last row, where the retained scene wants it.
TEST_F(SceneSourceOverridesTest, TheBoxInstancesReadTheWorldTheirSourcePublishes) {
  StartWorld();
  for (const std::uint32_t step : {7u, 121u, 239u}) {
    Run(kGuestSourceTransform, kSource, step);
    BridgeLock lock(BridgeInstance());
    const NativeSourceTransform& published = *Owner(kSource)->transform;
    const std::uint32_t entry = Word(kDemoSourceInstancesAddress + kInstanceParametersBegin);
    const std::uint32_t registers = Word(entry);
    ASSERT_EQ(Word(entry + 8), 4u);
    for (std::uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(kuv::LoadBE32(&published[4 * i]), Word(registers + 4 * i)) << "step " << step << " word " << i;
    }
    // Registers by columns: the host world is their transpose.
    std::array<float, 16> world{};
    for (std::uint32_t r = 0; r < 4; ++r) {
      for (std::uint32_t c = 0; c < 4; ++c) world[4 * r + c] = kuv::LoadBEFloat(&published[4 * (4 * c + r)]);
    }
    EXPECT_EQ(world[3], 0.0f);
    EXPECT_EQ(world[7], 0.0f);
    EXPECT_EQ(world[11], 0.0f);
    EXPECT_EQ(world[15], 1.0f);
    EXPECT_NEAR(world[12], kDemoStaticBoxPlace[0], 0.07f) << "step " << step;
    EXPECT_EQ(world[13], kDemoStaticBoxPlace[1]);
    EXPECT_EQ(world[14], kDemoStaticBoxPlace[2]);
  }
}

TEST_F(SceneSourceOverridesTest, TwoSourcesCannotOwnTheSameInstances) {
  StartWorld();
  CopySource(kOtherSource);
  test::LogCapture log;
  Run(kGuestSourceUpdate, kOtherSource);
  EXPECT_EQ(Calls(kGuestSourceUpdate), 2);
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_TRUE(log.Contains("native scene part has two live owners"));
  EXPECT_EQ(Parts(kSource), 7u);
  EXPECT_EQ(Parts(kOtherSource), 0u);  // registered, with the parts it had
}

TEST_F(SceneSourceOverridesTest, AFailedRockIsUnregisteredAndLoggedAtMostEightTimes) {
  test::LogCapture log;
  // The fixed vector's end lies before its begin.
  SetWord(kRock + 400, kRock + 0x100);
  SetWord(kRock + 404, kRock);
  for (int i = 0; i < 10; ++i) Run(kRockSourceUpdateAddress, kRock);
  EXPECT_EQ(Calls(kRockSourceUpdateAddress), 10);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(Owner(kRock), nullptr);
    EXPECT_EQ(SceneMirror().rock_failures, 10u);
  }
  const std::string text = log.Text();
  std::size_t lines = 0;
  for (std::size_t at = text.find("clRock 0x82300400 not published"); at != std::string::npos;
       at = text.find("clRock 0x82300400 not published", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 8u);
  EXPECT_FALSE(log.Contains("override \"rock source update\""));
  // A good rock stays.
  SetWord(kRock + 400, kRock + 0x100);
  SetWord(kRock + 404, kRock + 0x100 + 28);
  Run(kRockSourceUpdateAddress, kRock);
  EXPECT_EQ(Parts(kRock), 1u);
  EXPECT_TRUE(log.Contains("Native scene source: clRock 0x82300400 published: parts=1"));
}

TEST_F(SceneSourceOverridesTest, AConnectedStoreForgetsAReRegisteredSource) {
  StartWorld();
  NativeRetainedSceneStore store;
  {
    BridgeLock lock(BridgeInstance());
    ConnectNativeSceneSourceStoreLocked(store);
    store.group_dependents[kSource].insert(kDemoSourceGroupAddress);
    SceneMirror().sources.ForgetOwner(kSource);  // known to the store only
  }
  Run(kGuestSourceUpdate, kSource);
  BridgeLock lock(BridgeInstance());
  EXPECT_FALSE(store.group_dependents.contains(kSource));
  EXPECT_EQ(Owner(kSource)->parts->all.size(), 7u);
  DisconnectNativeSceneSourceStoreLocked();
}

TEST_F(SceneSourceOverridesTest, TheRemovalsForgetTheSource) {
  StartWorld();
  Run(kGuestSourceForget, kSource);
  EXPECT_EQ(Calls(kGuestSourceForget), 1);
  EXPECT_EQ(Parts(kSource), 0u);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(SceneMirror().sources.part_count(), 0u);
  EXPECT_EQ(SceneMirror().sources.group_count(), 0u);
}

TEST_F(SceneSourceOverridesTest, UnregisteredObjectsNeverLock) {
  std::unique_lock held(BridgeInstance().mutex);
  Run(kGuestSourceTransform, 0x82310000, 1);
  Run(kGuestSourcePartUpdate, 0x82310000);
  Run(kSourceVisibilityAddress, 0x82310000);
  Run(kSourceBoundsVisibilityAddress, 0, 0x82310000 + 288);
  Run(kSourceBoundsVisibilityAddress, 0, 16);
  held.unlock();
  EXPECT_EQ(Calls(kGuestSourceTransform), 1);
  EXPECT_EQ(Calls(kSourceBoundsVisibilityAddress), 2);
}

TEST_F(SceneSourceOverridesTest, TheVisibilityRefreshesRereadTheBounds) {
  StartWorld();
  SetWord(kSource + kSourceRadius, 0x41200000);  // 10.0f
  Run(kSourceVisibilityAddress, kSource);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(Owner(kSource)->visibility->radius, 10.0f);
  }
  SetWord(kSource + kSourceRadius, 0x41A00000);  // 20.0f
  Run(kSourceBoundsVisibilityAddress, 0, kSource + 288);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(Owner(kSource)->visibility->radius, 20.0f);
}

// The demo's world steps register its rock at the first structure events
// and remove it at the next, through the rock's own overrides; a rock whose
// vector ends before it begins is refused and the next registration goes on.
TEST_F(SceneSourceOverridesTest, TheDemosWorldStepsRegisterAndRemoveItsRock) {
  test::LogCapture log;
  StartWorld();
  for (int step = 1; step <= 150; ++step) Run(kGuestDemoSceneWorldStep);
  EXPECT_EQ(Calls(kRockSourceUpdateAddress), 1);
  {
    BridgeLock lock(BridgeInstance());
    ASSERT_NE(Owner(demo::kDemoRockAddress), nullptr);
    EXPECT_EQ(Owner(demo::kDemoRockAddress)->kind, 1);
  }
  EXPECT_EQ(Parts(demo::kDemoRockAddress), 1u);
  EXPECT_TRUE(log.Contains("Native scene source: clRock 0x82050400 published: parts=1"));
  for (int step = 151; step <= 450; ++step) Run(kGuestDemoSceneWorldStep);
  EXPECT_EQ(Calls(kRockSourceForgetAddress), 1);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(Owner(demo::kDemoRockAddress), nullptr);
  }
  // Damaged: the guest's registration leaves the vector backwards.
  SetWord(demo::kDemoRockAddress + 404, demo::kDemoRockInstanceAddress - 28);
  Run(kRockSourceUpdateAddress, demo::kDemoRockAddress);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(Owner(demo::kDemoRockAddress), nullptr);
  }
  EXPECT_TRUE(log.Contains("clRock 0x82050400 not published: invalid fixed static instance vector"));
  EXPECT_FALSE(NativeOverridesStopped());
}

// Random guest words in the source records: no crash, no stop.
TEST_F(SceneSourceOverridesTest, RandomGuestWordsNeverCrash) {
  FLAGS_qel_native_scene_queued_storage_() = true;
  StartWorld();
  std::mt19937 random(103);
  const std::uint32_t sources[] = {kSource, kOtherSource, kRock};
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t source = sources[random() % 3];
    for (int i = 0; i < 6; ++i) {
      const std::uint32_t offset = (random() % (kSourceSize / 4)) * 4;
      SetWord(source + offset, random() % 4 == 0 ? random() : kDemoSourceInstancesAddress + (random() % 256));
    }
    const std::uint32_t routines[] = {kGuestSourceUpdate, kRockSourceUpdateAddress, kGuestSourcePartUpdate,
                                      kSourceVisibilityAddress, kRockSourceForgetAddress};
    Run(routines[random() % 5], source);
    if (round % 20 == 0) StepNativeSceneSources();
  }
  EXPECT_FALSE(NativeOverridesStopped());
}

}  // namespace
}  // namespace qel::native::scene_hooks_test
