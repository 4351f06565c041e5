/*
 * Tests the native version of the guest's visibility walk: first its arithmetic alone, then the
 * whole gather over a small scene in guest memory. The fixture writes a view, a camera, a circular
 * list and its objects, runs the override, and the tests read back stamps, bucket heads, native
 * queues, guest call counts and totals. A visible object goes to the native queue of its group if
 * it has a known source, and otherwise to the buckets; when the native walk cannot go on, the
 * guest's routine takes the list. The scene mirror, the flags and the thread's walk state outlive
 * a test, so they are set up and cleared around each one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/native_visibility_math.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/static_walk_overrides.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/hooks/scene/visibility_gather.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "scene_walk_test_world.h"

namespace qel::native::scene_walk_test {
namespace {

// Builds a float from its exact bit pattern, so no decimal conversion can shift a test input.
float Bits(std::uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, 4);
  return value;
}
// Comparing bit patterns catches a difference in the last place and tells 0 from -0.
std::uint32_t BitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

TEST(NativeVisibilityMathTest, TransformKeepsTheGuestOperationOrderBitForBit) {
  // The inputs are chosen so that rounding shows: doing the steps with separate roundings moves
  // the first result by three units in the last place.
  const std::uint32_t m[16] = {0xC02F4598, 0xC016720F, 0xBF398CDD, 0xC02459BA, 0xC029E580, 0x3EE72F7F,
                               0x3FBA1D84, 0x401153D9, 0xC00C6A8B, 0xBED1E881, 0xBF8E6919, 0x3F19EF2D,
                               0xBD800B3C, 0x4028660A, 0xBF413B47, 0xC02A976F};
  std::array<float, 16> matrix{};
  for (int i = 0; i < 16; ++i) matrix[i] = Bits(m[i]);
  const std::array<float, 4> centre{Bits(0x421DD647), Bits(0xC28B8E6B), Bits(0x41D2274B), 1.0f};
  const std::array<float, 4> t = TransformNativeCentre(matrix, centre);
  EXPECT_EQ(BitsOf(t[0]), 0x419BCB1Au);  // separate roundings would give 0x419BCB1D
  EXPECT_EQ(BitsOf(t[1]), 0xC3046731u);
  EXPECT_EQ(BitsOf(t[2]), 0xC3200A7Du);
  EXPECT_EQ(BitsOf(t[3]), 0xC376A5FCu);
}

TEST(NativeVisibilityMathTest, LodLevelIsTheLargestQualifyingThreshold) {
  struct Row {
    std::uint32_t count;
    float first;
    float second;
    float distance;
    std::uint32_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With thresholds 10 and 5, distance 7 gives level 2, because 5 is reached even though level 1's
  // 10 is not. A count of 2 ignores the second threshold, a count of 7 still stops at level 2, and
  // NaN reaches no threshold and gives 0.
  const Row rows[] = {{3, 10.0f, 5.0f, 7.0f, 2}, {3, 10.0f, 20.0f, 15.0f, 1}, {3, 10.0f, 20.0f, 25.0f, 2},
                      {3, 10.0f, 20.0f, 5.0f, 0}, {1, 1.0f, 1.0f, 50.0f, 0},  {2, 10.0f, 0.0f, 11.0f, 1},
                      {3, 10.0f, 5.0f, nan, 0},   {7, 1.0f, 2.0f, 3.0f, 2}};
  for (const Row& row : rows) {
    NativeSourceVisibility visibility;
    visibility.lod_count = row.count;
    visibility.lod_distances = {row.first, row.second};
    EXPECT_EQ(SelectNativeLodLevel(visibility, row.distance), row.expected) << row.count << " " << row.distance;
  }
}

// A view looking down +z: near 1, far 1000, the four side planes at 45
// degrees, distance = z.
NativeVisibilityView TestView() {
  NativeVisibilityView view;
  // Indices 0, 5, 10 and 15 are the diagonal, so the matrix is the identity and view space equals
  // world space.
  for (int i = 0; i < 4; ++i) view.matrix[5 * i] = 1.0f;
  // Each plane takes four floats and is positive outside. Index 8 starts the plane x - z: a centre
  // at x 80, z 50 gives 30 and is outside, one at x 0 gives -50. The near and far limits come from
  // the distances below.
  view.planes[8] = 1.0f;
  view.planes[10] = -1.0f;
  view.planes[12] = -1.0f;
  view.planes[14] = -1.0f;
  view.planes[17] = 1.0f;
  view.planes[18] = -1.0f;
  view.planes[21] = -1.0f;
  view.planes[22] = -1.0f;
  view.near_distance = 1.0f;
  view.far_distance = 1000.0f;
  view.distance_scale = -1.0f;
  return view;
}

TEST(NativeVisibilityMathTest, SphereAndBoxClasses) {
  // sphere is the expected class: 0 outside, 1 wholly inside, 2 straddling a limit.
  struct Row {
    std::array<float, 4> centre;
    float radius;
    std::uint32_t sphere;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With radius 1, z = 1.5 reaches back to 0.5, before the near distance 1, and z = 999.5 reaches
  // 1000.5, past the far one, so both straddle. A NaN centre is expected to count as inside, so
  // such an object is kept rather than dropped.
  const Row rows[] = {{{0, 0, 50, 1}, 1, 1},     {{0, 0, -5, 1}, 1, 0},    {{0, 0, 1.5f, 1}, 1, 2},
                      {{0, 0, 2000, 1}, 1, 0},   {{0, 0, 999.5f, 1}, 1, 2}, {{80, 0, 50, 1}, 1, 0},
                      {{50, 0, 50, 1}, 1, 2},    {{0, -80, 50, 1}, 1, 0},   {{nan, nan, nan, 1}, 1, 1}};
  const NativeVisibilityView view = TestView();
  for (const Row& row : rows) {
    EXPECT_EQ(ClassifyNativeSphere(view, TransformNativeCentre(view.matrix, row.centre), row.radius), row.sphere)
        << row.centre[0] << " " << row.centre[1] << " " << row.centre[2];
  }
  // A straddling sphere whose box lies outside, and one whose box reaches in.
  EXPECT_EQ(TestNativeViewBox(view, {56, 0, 50, 1}, {0.5f, 0.5f, 0.5f, 0}), 0u);
  // The box spans x from 49.7 and z up to 50.5, so a corner lies inside the plane x = z. At x = 56
  // the nearest corner is at 55.5 and stays outside.
  EXPECT_NE(TestNativeViewBox(view, {50.2f, 0, 50, 1}, {0.5f, 0.5f, 0.5f, 0}), 0u);
  // Floats 0 to 3 are the centre and each following group of four is one half axis, here 0.5 long.
  std::array<float, 16> box{};
  box[0] = 0;
  box[2] = 0.2f;
  box[3] = 1;
  box[4] = 0.5f;
  box[9] = 0.5f;
  box[14] = 0.5f;
  EXPECT_EQ(TestNativeViewOrientedBox(view, box), 0u);  // wholly before the near distance
  // The far face moves from 0.2 + 0.5 = 0.7 to 0.8 + 0.5 = 1.3, past the near distance 1.
  box[2] = 0.8f;
  EXPECT_NE(TestNativeViewOrientedBox(view, box), 0u);
}

constexpr std::uint32_t kList = 0x82404000;
constexpr std::uint32_t kNodes = 0x82404100;
// Must not be 0: new objects are zeroed, and an object whose stamp equals the view's is skipped as
// already gathered.
constexpr std::uint32_t kStamp = 7;
constexpr std::uint32_t kStaticGroup = 0x82405000;

class VisibilityGatherTest : public SceneWalkTest {
 protected:
  void SetUp() override {
    SceneWalkTest::SetUp();
    GatherSawLockFree() = false;
    ASSERT_TRUE(InstallVisibilityGatherOverride());
    ResetVisibilityTotalsForTest();
    // The thread's walk state keeps a plain pointer to this fixture's member, so TearDown has to
    // clear it before the fixture goes away.
    ThisThreadSceneWalk().scene_queues = &queues;
    FLAGS_qel_native_scene_visibility_storage_() = true;
    {
      // The mirror is replaced under the bridge lock, in a scope of its own so that the lock is
      // free again when the test body runs.
      BridgeLock lock(BridgeInstance());
      SceneMirror().sources = NativeSceneSources();
    }
    MakeView();
    SetListEmpty();
  }
  void TearDown() override {
    ThisThreadSceneWalk().scene_queues = nullptr;
    FLAGS_qel_native_scene_visibility_storage_() = false;
    FLAGS_qel_native_scene_visibility_audit_storage_() = false;
    {
      BridgeLock lock(BridgeInstance());
      SceneMirror().sources = NativeSceneSources();
    }
    SceneWalkTest::TearDown();
  }

  void MakeView() {
    const NativeVisibilityView view = TestView();
    // Clears whatever an earlier setup left in the view, including the words at +0 and +4 and the
    // centre at +32. A test that needs values there must write them after this call.
    std::memset(Host(kView), 0, 64);
    SetFloat(kView + kViewDistanceScale, view.distance_scale);
    SetWord(kView + kViewStamp, kStamp);
    SetWord(kView + kViewCamera, kCamera);
    for (int i = 0; i < 16; ++i) SetFloat(kCamera + kCameraViewMatrix + 4 * i, view.matrix[i]);
    for (int i = 0; i < 24; ++i) SetFloat(kCamera + kCameraPlanes + 4 * i, view.planes[i]);
    SetFloat(kCamera + kCameraNear, view.near_distance);
    SetFloat(kCamera + kCameraFar, view.far_distance);
  }
  void SetListEmpty() {
    // An empty list is a ring of one: the head's next and previous words name the head itself.
    SetWord(kList, kList);
    SetWord(kList + 4, kList);
    SetWord(kList + 12, kList);
  }
  // A list at `head` of the given objects in order.
  void SetList(const std::vector<std::uint32_t>& objects, std::uint32_t head = kList) {
    std::uint32_t previous = head;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      // Nodes are 16 bytes apart and hold next at +0, previous at +4 and the object at +8. They
      // come from kNodes for any head, so a second SetList overwrites the nodes of the first.
      const std::uint32_t node = kNodes + 16 * static_cast<std::uint32_t>(i);
      SetWord(previous, node);
      SetWord(node + 4, previous);
      SetWord(node + 8, objects[i]);
      previous = node;
    }
    // Closes the ring. With no objects, previous is still the head, and this leaves an empty list.
    SetWord(previous, head);
    SetWord(head + 4, previous);
    SetWord(head + 12, head);
  }
  // The owner's own list of three objects at depth z, with its bucket
  // range; returns the list's head.
  std::uint32_t MakeOwnerList(float z) {
    const std::uint32_t list = kOwner + kOwnerObjectListOffset;
    SetWord(kOwner + 52, 0x82420000);
    SetWord(kOwner + 56, 0x82420020);
    SetWord(0x82420000 + 20, 0x82421000);
    SetWord(0x82420000 + 24, 0x82421000);
    // All three objects share one depth, so a caller makes the whole list visible with 50 or
    // culled with -50.
    for (std::uint32_t i = 0; i < 3; ++i) MakeSceneObject(Object(i), 0, 0, z);
    SetList({Object(0), Object(1), Object(2)}, list);
    return list;
  }
  // A scene object of sort mode `mode` at (x, y, z): a unit box, radius 1.
  void MakeSceneObject(std::uint32_t object, float x, float y, float z, std::uint32_t mode = 0,
                       float draw_distance = 500.0f) {
    // Clearing comes first: it also resets the stamp at +48, so the object is ready to be gathered
    // again.
    std::memset(Host(object), 0, kObjectStride);
    SetWord(object, kVtable);
    SetWord(object + demo::kBucketObjectOwner, kOwner);
    SetWord(object + demo::kBucketObjectSortMode, mode);
    SetFloat(object + demo::kBucketObjectWeight, 3.0f);
    // The default 500 is below the view's far distance of 1000, so an object at z = 600 is dropped
    // by its own limit and not by the view.
    SetFloat(object + 76, draw_distance);
    // The centre and three half axes fill the 64 bytes from +288, which puts the radius right
    // behind them at +352.
    const float box[16] = {x, y, z, 1, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0};
    for (int i = 0; i < 16; ++i) SetFloat(object + 288 + 4 * i, box[i]);
    SetFloat(object + 352, 1.0f);
  }
  // Runs the override as a guest call would, with the stack pointer in r1 and the owner, list and
  // view in r3 to r5.
  PPCContext Gather(std::uint32_t r1 = test::kGuestStackTop, std::uint32_t list = kList) {
    PPCContext ctx{};
    ctx.r1.u64 = r1;
    ctx.r3.u64 = kOwner;
    ctx.r4.u64 = list;
    ctx.r5.u64 = kView;
    VisibilityGatherOverride(ctx, base());
    return ctx;
  }

  NativeSceneQueueRegistry queues;
};

TEST_F(VisibilityGatherTest, StampsEveryObjectAndDispatchesTheVisibleOnes) {
  MakeSceneObject(Object(0), 0, 0, 50);     // visible
  MakeSceneObject(Object(1), 0, 0, -50);    // behind the camera
  MakeSceneObject(Object(2), 0, 0, 600);    // past its distance
  MakeSceneObject(Object(3), 2, 3, 20);     // visible, last
  SetList({Object(0), Object(1), Object(2), Object(3)});
  Gather();
  // Culled objects are stamped as well, so the stamp means that the walk has handled the object,
  // not that it was visible.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Word(Object(i) + 48), kStamp) << i;
  EXPECT_EQ(Calls(0x820B4038), 0);
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 2);
  // Each insert puts its object at the head of the bucket, so the last one leads and links to the
  // one before it.
  EXPECT_EQ(Head(0), Object(3));
  EXPECT_EQ(Word(Object(3) + demo::kBucketObjectLink), Object(0));
  // The last candidate's centre stays in the view, as the guest leaves it.
  EXPECT_EQ(Float(kView + 32), 2.0f);
  EXPECT_EQ(Float(kView + 36), 3.0f);
  EXPECT_EQ(Float(kView + 40), 20.0f);
  EXPECT_EQ(VisibilityTotals().candidates.load(), 4u);
  EXPECT_EQ(VisibilityTotals().native_gathers.load(), 1u);
}

TEST_F(VisibilityGatherTest, StampedObjectsAreSkippedAndEmptyListsOnlyCount) {
  MakeSceneObject(Object(0), 0, 0, 50);
  SetWord(Object(0) + 48, kStamp);
  SetList({Object(0)});
  SetFloat(kView + 32, 123.0f);
  Gather();
  // The centre at +32 is written for candidates, and a stamped object is not one, so the old value
  // stays.
  EXPECT_EQ(Float(kView + 32), 123.0f);
  EXPECT_EQ(VisibilityTotals().candidates.load(), 0u);
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 0);
  SetListEmpty();
  Gather();
  EXPECT_EQ(VisibilityTotals().candidates.load(), 0u);
  // Both gathers count as native, although neither had an object to test.
  EXPECT_EQ(VisibilityTotals().native_gathers.load(), 2u);
}

TEST_F(VisibilityGatherTest, ATooSmallStackHandsTheListToTheGuestBeforeAnyWrite) {
  MakeSceneObject(Object(0), 0, 0, 50);
  SetList({Object(0)});
  // A stack pointer of 159 sits almost at address zero, and the stack grows downwards, so there is
  // too little room for the walk.
  Gather(159);
  // A stamp written before the hand-over would make the guest skip the object, and it would never
  // be drawn in this view.
  EXPECT_EQ(Word(Object(0) + 48), 0u);
  EXPECT_EQ(VisibilityTotals().gather_failures.load(), 1u);
  EXPECT_EQ(Calls(0x820B4038), 1);
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 0);
}

TEST_F(VisibilityGatherTest, AFailedWalkLeavesTheRestToTheGuestAndRestoresTheViewCentre) {
  MakeSceneObject(Object(0), 0, 0, 50);
  SetList({Object(0), 0x00001000});  // the second node's object is unreadable
  SetFloat(kView + 32, 77.0f);
  Gather();
  EXPECT_EQ(Word(Object(0) + 48), kStamp);  // the guest skips it
  // The one insert is the native one made before the failure; thanks to the stamp, the guest does
  // not add the object a second time.
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 1);
  EXPECT_EQ(Calls(0x820B4038), 1);
  // Object 0 has centre x = 0, so 77 shows that the value from before the gather was put back for
  // the guest.
  EXPECT_EQ(Float(kView + 32), 77.0f);
  EXPECT_EQ(VisibilityTotals().gather_failures.load(), 1u);
}

TEST_F(VisibilityGatherTest, WithTheOptionOffTheGuestRunsWithoutTheLock) {
  FLAGS_qel_native_scene_visibility_storage_() = false;
  BridgeLockScope scope(BridgeInstance().mutex);
  // The lock is held on entry. The override has to let go of it while the guest's routine runs,
  // and the scope must still be the thread's current one afterwards.
  scope.Hold();
  Gather();
  EXPECT_EQ(Calls(0x820B4038), 1);
  EXPECT_TRUE(GatherSawLockFree());
  EXPECT_EQ(ThisThreadSceneWalk().lock_scope, &scope);
}

TEST_F(VisibilityGatherTest, StaticSourcesWithLodGoStraightToTheirGroupQueues) {
  // LOD count 3, thresholds 10 and 5, d = 7: level 2, one part; level 0
  // (near objects) has an empty span.
  const std::uint32_t source = Object(0);
  const std::uint32_t near_source = Object(1);
  MakeSceneObject(source, 0, 0, 7);
  MakeSceneObject(near_source, 0, 0, 4);
  SetWord(kVtable + 16, 0x820B2670);
  // The words at +4 and +8 mark the start and end of the group's guest queue; equal values mean
  // that it is empty.
  SetWord(kStaticGroup + 4, 0x10);
  SetWord(kStaticGroup + 8, 0x10);  // empty in the guest
  {
    BridgeLock lock(BridgeInstance());
    NativeSceneSources& sources = SceneMirror().sources;
    for (const std::uint32_t owner : {source, near_source}) {
      sources.RegisterOwner(owner, 0);
      NativeSourceVisibility visibility;
      // The bounds are copied from the object's guest memory, so the registered source and the
      // object describe the same box.
      for (int i = 0; i < 16; ++i) visibility.bounds[i] = Float(owner + 288 + 4 * i);
      visibility.radius = 1.0f;
      visibility.draw_distance = 500.0f;
      visibility.lod_count = 3;
      visibility.lod_distances = {10.0f, 5.0f};
      sources.SetOwnerVisibility(owner, visibility);
    }
    const NativeScenePart part{0x82406000, 2, 0, 1, kStaticGroup, std::nullopt};
    sources.SetOwnerParts(source, std::span<const NativeScenePart>(&part, 1));
    // Distance 4 reaches neither threshold and selects level 0, while this part belongs to level
    // 1, so it must not be queued.
    const NativeScenePart other{0x82406100, 1, 0, 1, kStaticGroup, std::nullopt};
    sources.SetOwnerParts(near_source, std::span<const NativeScenePart>(&other, 1));
  }
  SetList({source, near_source});
  Gather();
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 0);
  // The near source counts as selected and retained although it queues nothing; having no part at
  // its level does not send it to the buckets.
  EXPECT_EQ(VisibilityTotals().selected.load(), 2u);
  EXPECT_EQ(VisibilityTotals().retained.load(), 2u);
  EXPECT_EQ(queues.TakeNativeSceneQueue(kStaticGroup), (std::vector<std::uint32_t>{0x82406000}));
}

// The frame's publication gives the membership and the sources; the live
// mirror, which knows neither here, is not read. A published list whose
// head no longer matches the guest's is walked in guest memory.
TEST_F(VisibilityGatherTest, TheFramePublicationsMembershipAndSourcesAreReadBeforeTheMirrors) {
  const std::uint32_t source = Object(0);
  MakeSceneObject(source, 0, 0, 7);
  MakeSceneObject(Object(1), 0, 0, 50);
  SetWord(kVtable + 16, 0x820B2670);
  SetWord(kStaticGroup + 4, 0x10);
  SetWord(kStaticGroup + 8, 0x10);
  SetList({source, Object(1)});
  auto sources = std::make_shared<NativeSceneSources::Publication>();
  NativeSceneSources::Owner owner;
  // The owner is built by hand and put in the publication alone; the live mirror was emptied in
  // SetUp and is never told of it.
  owner.serial = 1;
  auto visibility = std::make_shared<NativeSourceVisibility>();
  for (int i = 0; i < 16; ++i) visibility->bounds[i] = Float(source + 288 + 4 * i);
  visibility->radius = 1.0f;
  visibility->draw_distance = 500.0f;
  visibility->lod_count = 1;
  owner.visibility = visibility;
  auto parts = std::make_shared<NativeSceneParts>();
  parts->by_lod[0].push_back({0x82406000, 0, 0, 1, kStaticGroup, std::nullopt});
  owner.parts = parts;
  sources->owners.InsertOrAssign({source, owner});
  auto membership = std::make_shared<NativeSceneMembership::Publication>();
  auto snapshot = std::make_shared<NativeSceneMembership::Snapshot>();
  snapshot->tag = kList;
  // Each member pairs a node with its object, in the same order as the guest's list, so the
  // published head agrees with the guest's at first.
  snapshot->members = {NativeSceneMembership::MemberWord(kNodes, source),
                       NativeSceneMembership::MemberWord(kNodes + 16, Object(1))};
  membership->lists.InsertOrAssign({kList, snapshot});
  auto publication = std::make_shared<NativeScenePublication>();
  publication->sources = sources;
  publication->membership = membership;
  ThisThreadSceneWalk().published_scene = publication;
  Gather();
  EXPECT_EQ(queues.TakeNativeSceneQueue(kStaticGroup), (std::vector<std::uint32_t>{0x82406000}));
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 1);  // the other object, not a source
  EXPECT_EQ(VisibilityTotals().published_gathers.load(), 1u);
  EXPECT_EQ(VisibilityTotals().published_lists.load(), 1u);
  // Both objects were looked up in the publication, though it has an owner for just one of them.
  EXPECT_EQ(VisibilityTotals().published_sources.load(), 2u);
  EXPECT_EQ(VisibilityTotals().membership_lists.load(), 1u);

  // The guest's list lost its first node since the publication.
  SetWord(kView + kViewStamp, kStamp + 1);
  // The head now names the second node while the publication still starts at kNodes, which is the
  // mismatch counted below.
  SetWord(kList, kNodes + 16);
  Gather();
  EXPECT_EQ(VisibilityTotals().membership_mismatches.load(), 1u);
  // The source keeps stamp 7 because the guest's list no longer reaches it; walking the published
  // members would have given it 8.
  EXPECT_EQ(Word(source + 48), kStamp);
  EXPECT_EQ(Word(Object(1) + 48), kStamp + 1);
  // The publication hangs on the thread's walk state, so it is dropped here to keep it from the
  // next test.
  ThisThreadSceneWalk().published_scene.reset();
}

TEST_F(VisibilityGatherTest, ABusyGuestQueueSendsTheObjectToTheBuckets) {
  const std::uint32_t source = Object(0);
  MakeSceneObject(source, 0, 0, 20);
  SetWord(kVtable + 16, 0x820B2670);
  SetWord(kStaticGroup + 4, 0x10);
  // Start 0x10 and end 0x20 differ, so the native queue must not take the part, although the
  // object is visible and its level has one.
  SetWord(kStaticGroup + 8, 0x20);  // the guest's queue holds entries
  {
    BridgeLock lock(BridgeInstance());
    NativeSceneSources& sources = SceneMirror().sources;
    sources.RegisterOwner(source, 0);
    NativeSourceVisibility visibility;
    for (int i = 0; i < 16; ++i) visibility.bounds[i] = Float(source + 288 + 4 * i);
    visibility.radius = 1.0f;
    visibility.draw_distance = 500.0f;
    visibility.lod_count = 1;
    sources.SetOwnerVisibility(source, visibility);
    const NativeScenePart part{0x82406000, 0, 0, 1, kStaticGroup, std::nullopt};
    sources.SetOwnerParts(source, std::span<const NativeScenePart>(&part, 1));
  }
  SetList({source});
  Gather();
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 1);
  // The object goes to one place: nothing may be left in the native queues once it is in the
  // buckets.
  EXPECT_TRUE(queues.empty());
}

TEST_F(VisibilityGatherTest, SortedObjectsAreInsertedNativelyInsideTheDispatch) {
  FLAGS_qel_native_bucket_dispatch_storage_() = true;
  SceneFrameDispatchActive() = true;
  MakeBucketView(1.0f, 0.0f, 0.0f);  // A, B; the depth comes from the walk
  MakeView();
  // MakeView has just zeroed these two words, so A and B are written again after it.
  SetFloat(kView, 1.0f);
  SetFloat(kView + 4, 0.0f);
  MakeSceneObject(Object(0), 0, 0, 30, 1);
  SetList({Object(0)});
  Gather();
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 0);
  EXPECT_EQ(BucketCounters().inserts.load(), 1u);
  // Key (1 x 30 + 0) x 3 = 90 from the centre's z the walk left at view +40.
  EXPECT_EQ(Head(90), Object(0));
}

// Under the audit the guest's culling routines run beside the native
// arithmetic; where they differ the guest's answer stands.
TEST_F(VisibilityGatherTest, AuditDifferencesUseTheGuestsAnswer) {
  FLAGS_qel_native_scene_visibility_audit_storage_() = true;
  MakeSceneObject(Object(0), 0, 0, -50);  // behind the camera natively, in front for the guest
  SetList({Object(0)});
  Gather();
  EXPECT_EQ(VisibilityTotals().transform_mismatches.load(), 1u);
  EXPECT_EQ(Float(kView + 40), 50.0f);
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 1);
  EXPECT_EQ(VisibilityTotals().checks.load(), 1u);
  EXPECT_EQ(VisibilityTotals().mismatches.load(), 1u);
  // The guest's sphere says outside where the native one says inside.
  ResetVisibilityTotalsForTest();
  GuestSphereAnswer() = 0;
  // Clears the stamp; otherwise the second gather would skip the object and compare nothing.
  SetWord(Object(0) + 48, 0);
  Gather();
  EXPECT_EQ(VisibilityTotals().classification_mismatches.load(), 1u);
  // Still the insert from the first gather: the guest's answer of outside kept the second one from
  // adding another.
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 1);
}

// The owner's own list walked from its published plan; a guest bucket
// insert that relinks the list makes the walk leave the plan and follow
// the guest's list.
TEST_F(VisibilityGatherTest, APlanIsAbandonedWhenAGuestDispatchRelinksTheList) {
  const std::uint32_t list = MakeOwnerList(50);
  FLAGS_qel_native_scene_static_walk_storage_() = true;
  // The plan is published once the list is complete, so it holds all three nodes when the insert
  // below changes the ring.
  PublishStaticWalkPlans(base(), kOwner);
  // The first object's insert takes the second node out of the list.
  BucketStandInHook() = [](std::uint8_t* memory) {
    // Rewrites the next word of the first node alone, so the guest's list goes from node 0
    // straight to node 2 while the plan still names node 1.
    kuv::StoreBE32(PPCHostAddress(memory, kNodes), kNodes + 32);
    BucketStandInHook() = nullptr;
  };
  Gather(test::kGuestStackTop, list);
  FLAGS_qel_native_scene_static_walk_storage_() = false;
  {
    BridgeLock lock(BridgeInstance());
    // Plans live in the shared mirror, so this owner's plan is removed under the lock before
    // another test uses the same address.
    SceneMirror().walk_plans.ForgetOwner(kOwner);
  }
  EXPECT_EQ(VisibilityTotals().walk_lists.load(), 1u);
  EXPECT_EQ(VisibilityTotals().walk_abandoned.load(), 1u);
  EXPECT_EQ(Word(Object(1) + 48), 0u);  // no longer in the list
  EXPECT_EQ(Word(Object(2) + 48), kStamp);
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 2);
}

// Under the static walk audit the plan only watches the walk: a changed
// sort mode counts as drift, a list changed behind the plan's back as a
// membership difference; the walk itself follows the guest.
TEST_F(VisibilityGatherTest, TheWalkAuditCountsDriftAndMembership) {
  // At depth -50 every object is culled, so no insert runs and the differences come from the
  // writes below alone.
  const std::uint32_t list = MakeOwnerList(-50);
  FLAGS_qel_native_scene_static_walk_audit_storage_() = true;
  PublishStaticWalkPlans(base(), kOwner);
  // Changed after publishing, so the plan still holds mode 0 for this object: three are classified
  // and one has drifted.
  SetWord(Object(1) + demo::kBucketObjectSortMode, 3);
  Gather(test::kGuestStackTop, list);
  EXPECT_EQ(VisibilityTotals().walk_audit_lists.load(), 1u);
  EXPECT_EQ(VisibilityTotals().walk_audit_classified.load(), 3u);
  EXPECT_EQ(VisibilityTotals().walk_drift.load(), 1u);
  EXPECT_EQ(VisibilityTotals().walk_audit_membership.load(), 0u);
  // The second node leaves the list without the list routines.
  SetWord(kNodes, kNodes + 32);
  SetWord(kView + kViewStamp, kStamp + 1);
  Gather(test::kGuestStackTop, list);
  EXPECT_EQ(VisibilityTotals().walk_audit_membership.load(), 1u);
  EXPECT_EQ(Word(Object(2) + 48), kStamp + 1);  // the walk followed the guest
  EXPECT_EQ(Word(Object(1) + 48), kStamp);
  FLAGS_qel_native_scene_static_walk_audit_storage_() = false;
  BridgeLock lock(BridgeInstance());
  SceneMirror().walk_plans.ForgetOwner(kOwner);
}

TEST_F(VisibilityGatherTest, RandomGuestWordsNeverCrash) {
  // The fixed seed repeats the same garbage on each run.
  std::mt19937 random(130);
  BucketStandInIdle() = true;
  for (int round = 0; round < 300; ++round) {
    MakeView();
    std::vector<std::uint32_t> objects;
    for (std::uint32_t i = 0; i < 4; ++i) {
      MakeSceneObject(Object(i), 0, 0, 10);
      for (int k = 0; k < 6; ++k) {
        // A multiple of 4 within the object, so any aligned word can be hit, including the vtable,
        // owner, box and radius.
        const std::uint32_t offset = 4 * (random() % (kObjectStride / 4));
        SetWord(Object(i) + offset, random());
      }
      // In every seventh round the list names random addresses instead of objects; the lines below
      // also spoil the camera pointer and the second node's next word.
      objects.push_back((round % 7 == 0) ? random() : Object(i));
    }
    SetList(objects);
    if (round % 5 == 0) SetWord(kView + kViewCamera, random());
    if (round % 11 == 0) SetWord(kNodes + 16, random());
    WalkCalls().clear();
    // The stand-in guest routines trust their words: only the native walk
    // meets the garbage, and it must fail cleanly.
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.r3.u64 = kOwner;
    ctx.r4.u64 = kList;
    ctx.r5.u64 = kView;
    try {
      // Called directly and not through the override, so a failed walk comes back as an exception
      // and the guest's routine is not run on the garbage.
      RunNativeVisibilityGather(ctx, base());
    } catch (const std::exception&) {
    }
  }
}

}  // namespace
}  // namespace qel::native::scene_walk_test
