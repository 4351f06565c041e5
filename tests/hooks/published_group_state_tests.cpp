/*
 * Checks the codes by which a retained static group is accepted or declined, first by the resolver
 * over inputs that the fixture owns, then by the queue's check over the bridge's shared buffers
 * and records. A record ties a group's identity to the generation of its vertex and index buffers,
 * so it has to be made after both are registered. Code 0 means that everything matches; the others
 * name the first thing that does not. The queue tests hold the bridge lock throughout and clear
 * the shared state before they end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "native_graphics/bridge/scene/native_geometry_lookups.h"
#include "native_graphics/hooks/draw/native_published_group_state.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "scene/scene_test_fixture.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kGroup = 0x8202D080;
constexpr std::uint32_t kOwner = 0x8202D600;
constexpr std::uint32_t kInstance = 0x8202D700;
constexpr std::uint32_t kVertexBuffer = 0x8202D084;
constexpr std::uint32_t kIndexBuffer = 0x8202D0D4;
// Only its address matters: it stands as the program's identity in keys and queries.
const int kProgram = 0;

// Each call returns equal words, so the view never gives the resolver a reason to bind again.
NativeStaticGroupPassView View() {
  NativeStaticGroupPassView view;
  view.words = {0, 0, 1280, 720, 0, 0x3F800000, 0, 0, 1280, 720, 0};
  view.valid = true;
  return view;
}

// One group of one part, its geometry published and its two buffers
// tracked; each case changes one thing.
class PublishedGroupStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_qel_native_retirement_audit_storage_() = false;
    FLAGS_qel_native_geometry_verify_initial_storage_() = 8;
    FLAGS_qel_native_geometry_verify_interval_storage_() = 64;
    sources_.RegisterOwner(kOwner, 0);
    NativeScenePart part;
    part.key = kInstance;
    part.group = kGroup;
    ASSERT_TRUE(sources_.SetOwnerParts(kOwner, std::span(&part, 1)));
    // The publication is a snapshot of the sources, and its group revision is the identity that
    // the geometry, the record and the keys have to share.
    published_ = sources_.Publish();
    identity_ = published_->groups.FindByKey(kGroup)->second.revision;
    scene_.group_geometry.InsertOrAssign(std::make_shared<const NativeSceneGroupGeometry>(
        NativeSceneGroupGeometry{kGroup, identity_, world_.Draw(), std::nullopt}));
    // Four vertices of 16 bytes make 64 bytes and six indices of 2 bytes make 12, the same sizes
    // that the geometry registrations further down use.
    buffers_.Register(kVertexBuffer, NativeModelBufferKind::kVertex, 0x40001000, 16, 4, 0x00001000);
    buffers_.Register(kIndexBuffer, NativeModelBufferKind::kIndex, 0x40002000, 2, 6, 0x00002000);
    // Retaining needs both buffers tracked, so it follows the two registrations.
    ASSERT_TRUE(RetainNativeStaticGroup(retained_, buffers_, kGroup, identity_, 1, source_));
  }
  // The key that matches the fixture's state. Tests copy it and alter one field, so that a code
  // can be put down to that field.
  NativePublishedGroupKey Key() const {
    NativePublishedGroupKey key;
    key.group = kGroup;
    key.geometry_count = 1;
    key.identity = identity_;
    key.program = &kProgram;
    return key;
  }
  // The inputs point at the fixture's members, so a later change to a buffer or record is seen by
  // inputs made earlier. The bind callback counts its calls, which tells a reused binding from a
  // new one, and can leave out the world constant.
  NativePublishedGroupInputs Inputs() {
    NativePublishedGroupInputs inputs;
    inputs.sources = published_.get();
    inputs.scene = &scene_;
    inputs.buffers = &buffers_;
    inputs.retained = &retained_;
    inputs.bind = [this](const NativePublishedGroupKey&, const NativeStaticGroupPassView&,
                         NativeStaticGroupBinding& out) {
      ++binds_;
      if (bind_world_) out.world = NativeStaticWorldConstant{"g_mWorld", 0};
    };
    return inputs;
  }
  // The queue's group geometry, its record not yet retained.
  NativeSceneGroupGeometry QueueGeometry() {
    // The records are shared by the bridge; clearing them makes the next check retain the group
    // instead of comparing it with an older record.
    RetainedStaticGroupsLocked().clear();
    return {kGroup, identity_, world_.Draw(),
            NativeSceneGeometryHandoff{kVertexBuffer, kIndexBuffer, 0x8202D200, 16, 6, 0, 0}};
  }
  // A code of 0 is also what a plain match returns, so the counter is what proves that a record
  // was made. The counts passed in must be taken after the last retention, since exactly one more
  // is expected.
  static void ExpectRetained(const NativeQueuedRetainedGroupQuery& query, const NativeQueuedRetainedGroupCounts& before) {
    EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 0u);
    EXPECT_EQ(QueuedRetainedGroupCountsForTest().retained, before.retained + 1);
  }
  // Builds a new state for each call, so binding_ is the one thing carried over from call to call.
  // The inputs are taken by value and moved, which leaves the caller's copy usable.
  std::uint32_t Resolve(NativePublishedGroupInputs inputs, const NativePublishedGroupKey& key,
                        std::uint32_t instance = kInstance) {
    NativeBridgePublishedGroupState state(std::move(inputs));
    const std::uint32_t instances[] = {instance};
    return ResolveNativePublishedStaticGroupLocked(state, key, instances, View(), nullptr, binding_).code;
  }

  NativeSceneSources sources_;
  std::shared_ptr<const NativeSceneSources::Publication> published_;
  std::uint64_t identity_ = 0;
  test::SceneWorld world_;
  NativeScenePublication scene_;
  NativeWriteSubscriptions buffers_;
  NativeRetainedStaticGroups retained_;
  // Has the same buffers and the stride of 16 that the group was registered with; the deferred
  // case changes the stride to get a mismatch.
  NativeSceneGeometrySource source_{kVertexBuffer, kIndexBuffer, 0x8202D200, 16};
  NativeStaticGroupBinding binding_;
  int binds_ = 0;
  bool bind_world_ = true;
};

TEST_F(PublishedGroupStateTest, EachStateTheBridgeHoldsGivesItsCode) {
  EXPECT_EQ(Resolve(Inputs(), Key()), 0u);
  EXPECT_EQ(Resolve(Inputs(), Key()), 0u);
  // Two resolutions with one bind: the second reused the binding that the first left behind.
  EXPECT_EQ(binds_, 1);

  NativePublishedGroupInputs pending = Inputs();
  pending.pending_writes = true;
  EXPECT_EQ(Resolve(pending, Key()), 1u);
  // An object outside the group and a group without a record share code 2.
  EXPECT_EQ(Resolve(Inputs(), Key(), kInstance + 0x40), 2u);
  NativePublishedGroupInputs unretained = Inputs();
  NativeRetainedStaticGroups none;
  unretained.retained = &none;
  EXPECT_EQ(Resolve(unretained, Key()), 2u);
  NativePublishedGroupInputs no_geometry = Inputs();
  NativeScenePublication empty;
  no_geometry.scene = &empty;
  EXPECT_EQ(Resolve(no_geometry, Key()), 3u);
  NativePublishedGroupKey two = Key();
  two.geometry_count = 2;
  EXPECT_EQ(Resolve(Inputs(), two), 4u);
  NativePublishedGroupKey deferred = Key();
  deferred.deferred = true;
  deferred.deferred_source = source_;
  EXPECT_EQ(Resolve(Inputs(), deferred), 0u);
  // The source matched with a stride of 16, so the 20 alone brings code 5.
  deferred.deferred_source.stride = 20;
  EXPECT_EQ(Resolve(Inputs(), deferred), 5u);
}

TEST_F(PublishedGroupStateTest, ABufferWrittenOrRegisteredAgainNoLongerMatchesTheRecord) {
  ASSERT_TRUE(buffers_.Invalidate(kIndexBuffer));
  EXPECT_EQ(Resolve(Inputs(), Key()), 9u);
  // A new record takes in the buffer's state after the write, so the group matches again.
  ASSERT_TRUE(RetainNativeStaticGroup(retained_, buffers_, kGroup, identity_, 1, source_));
  EXPECT_EQ(Resolve(Inputs(), Key()), 0u);
  // The arguments are those of SetUp, so only the fact of registering again sets this buffer apart
  // from the record. Code 7 also covers a buffer that is no longer tracked.
  buffers_.Register(kVertexBuffer, NativeModelBufferKind::kVertex, 0x40001000, 16, 4, 0x00001000);
  EXPECT_EQ(Resolve(Inputs(), Key()), 7u);
  buffers_.Remove(kVertexBuffer);
  EXPECT_EQ(Resolve(Inputs(), Key()), 7u);
  // Untracked buffers are never retained.
  EXPECT_FALSE(RetainNativeStaticGroup(retained_, buffers_, kGroup, identity_, 1, source_));
}

TEST_F(PublishedGroupStateTest, ABindingWithoutAWorldIsRefusedAndNotKept) {
  bind_world_ = false;
  // The callback ran but gave no world constant, so the result is refused and must not be left
  // valid, or the next call would reuse it.
  EXPECT_EQ(Resolve(Inputs(), Key()), 12u);
  EXPECT_FALSE(binding_.valid);
  bind_world_ = true;
  EXPECT_EQ(Resolve(Inputs(), Key()), 0u);
  EXPECT_TRUE(binding_.valid);
}

// The queue's path: the first object retains the group's record, later
// ones are checked against it; only the buffer codes decline.
TEST_F(PublishedGroupStateTest, TheQueuePathRetainsTheGroupThenDeclinesWithTheBufferCodes) {
  BridgeLock lock(BridgeInstance());
  // The queue's check works on the bridge's tracked buffers, not on the fixture's buffers_, so
  // both are registered again here.
  NativeWriteSubscriptions& tracked = TrackedModelBuffers();
  tracked.Register(kVertexBuffer, NativeModelBufferKind::kVertex, 0x40001000, 16, 4, 0x00001000);
  tracked.Register(kIndexBuffer, NativeModelBufferKind::kIndex, 0x40002000, 2, 6, 0x00002000);
  const NativeSceneGroupGeometry geometry = QueueGeometry();
  NativeQueuedRetainedGroupQuery query{kGroup, kInstance, &geometry, published_.get(), &scene_, &kProgram, 0, false};
  const NativeQueuedRetainedGroupCounts before = QueuedRetainedGroupCountsForTest();
  ExpectRetained(query, before);
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 0u);
  // Code 2 (another group's object) is the instance resolution's to give.
  query.object = kInstance + 0x40;
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 0u);
  query.object = kInstance;
  ASSERT_TRUE(tracked.Invalidate(kVertexBuffer));
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 9u);
  // The vertex buffer is still marked as written, yet the answer turns from 9 to 7: a different
  // generation is reported ahead of a write.
  tracked.Register(kIndexBuffer, NativeModelBufferKind::kIndex, 0x40002000, 2, 6, 0x00002000);
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 7u);
  // Two declines, one for code 9 and one for code 7; the check with the other object passed and
  // does not count.
  EXPECT_EQ(QueuedRetainedGroupCountsForTest().declined, before.declined + 2);
  tracked.Remove(kVertexBuffer);
  tracked.Remove(kIndexBuffer);
  RetainedStaticGroupsLocked().clear();
}

// A tracked buffer written since the record declines the group with code 9
// and moves its geometry registration on; once the preload has verified the
// registrations' bytes again the record is made anew.
TEST_F(PublishedGroupStateTest, AWrittenBufferDeclinesTheGroupUntilThePreloadVerifiesItAgain) {
  BridgeLock lock(BridgeInstance());
  NativeWriteSubscriptions& tracked = TrackedModelBuffers();
  ASSERT_NE(tracked.hub, nullptr);
  NativeWriteSubscriptionHub& hub = *tracked.hub;
  tracked.Register(kVertexBuffer, NativeModelBufferKind::kVertex, 0x40001000, 16, 4, 0x00001000);
  tracked.Register(kIndexBuffer, NativeModelBufferKind::kIndex, 0x40002000, 2, 6, 0x00002000);
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(64);
  // The preload's verification: the registration retains the bytes at its
  // revision.
  const auto verify = [&](std::uint32_t buffer) {
    const std::lock_guard hub_lock(hub.mutex);
    NativeGeometryRegistration& r = hub.geometry.buffers.at(buffer);
    r.retained = bytes;
    r.retained_revision = r.revision;
    return r.revision;
  };
  {
    const std::lock_guard hub_lock(hub.mutex);
    // The buffers are now known in two places, as tracked buffers and as geometry registrations;
    // the write below has to reach both.
    RegisterNativeGeometryBufferLocked(hub, kVertexBuffer, 0x40001000, 64, 101);
    RegisterNativeGeometryBufferLocked(hub, kIndexBuffer, 0x40002000, 12, 102);
  }
  const std::uint64_t revision = verify(kVertexBuffer);
  verify(kIndexBuffer);
  const NativeSceneGroupGeometry geometry = QueueGeometry();
  NativeQueuedRetainedGroupQuery query{kGroup, kInstance, &geometry, published_.get(), &scene_, &kProgram, 0, false};
  const NativeQueuedRetainedGroupCounts before = QueuedRetainedGroupCountsForTest();
  ExpectRetained(query, before);
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 0u);
  // Goes through the tracked buffers alone, yet the registration's revision must rise by one,
  // which leaves the retained bytes a revision behind.
  ASSERT_TRUE(tracked.Invalidate(kVertexBuffer));
  {
    const std::lock_guard hub_lock(hub.mutex);
    EXPECT_EQ(hub.geometry.buffers.at(kVertexBuffer).revision, revision + 1);
  }
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 9u);
  // Asked twice because a decline must not renew the record by itself; only the verification that
  // follows allows that.
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 9u);
  verify(kVertexBuffer);
  {
    // The record made anew is logged, however many groups were retained
    // before it.
    for (int i = 0; i < 5; ++i) {
      RetainedStaticGroupsLocked().clear();
      // The counts are read anew for each round, because every round adds a retention.
      ExpectRetained(query, QueuedRetainedGroupCountsForTest());
    }
    ASSERT_TRUE(tracked.Invalidate(kVertexBuffer));
    EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 9u);
    verify(kVertexBuffer);
    qel::test::LogCapture log;
    ExpectRetained(query, QueuedRetainedGroupCountsForTest());
    EXPECT_TRUE(log.Contains("Native published static group retained: group=0x8202d080 vertex=0x8202d084"))
        << log.Text();
  }
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 0u);
  // The declines are the two in a row after the first write and the one after the second.
  EXPECT_EQ(QueuedRetainedGroupCountsForTest().declined, before.declined + 3);
  {
    const std::lock_guard hub_lock(hub.mutex);
    ForgetNativeGeometryBufferLocked(hub, kVertexBuffer);
    ForgetNativeGeometryBufferLocked(hub, kIndexBuffer);
  }
  tracked.Remove(kVertexBuffer);
  tracked.Remove(kIndexBuffer);
  RetainedStaticGroupsLocked().clear();
}

// The static groups' buffers are registered with the geometry lookups, not
// tracked: the queue path retains the group over those registrations, and a
// buffer registered again is of another generation.
TEST_F(PublishedGroupStateTest, TheQueuePathRetainsAGroupOverItsGeometryRegistrations) {
  BridgeLock lock(BridgeInstance());
  NativeWriteSubscriptions& tracked = TrackedModelBuffers();
  ASSERT_NE(tracked.hub, nullptr);
  NativeWriteSubscriptionHub& hub = *tracked.hub;
  {
    const std::lock_guard hub_lock(hub.mutex);
    // The last argument is the generation, which the record must take over: 101 for the vertex
    // buffer.
    RegisterNativeGeometryBufferLocked(hub, kVertexBuffer, 0x40001000, 64, 101);
    RegisterNativeGeometryBufferLocked(hub, kIndexBuffer, 0x40002000, 12, 102);
  }
  const NativeSceneGroupGeometry geometry = QueueGeometry();
  NativeQueuedRetainedGroupQuery query{kGroup, kInstance, &geometry, published_.get(), &scene_, &kProgram, 0, false};
  const NativeQueuedRetainedGroupCounts before = QueuedRetainedGroupCountsForTest();
  ExpectRetained(query, before);
  EXPECT_EQ(RetainedStaticGroupsLocked().at(kGroup).vertex_generation, 101u);
  {
    const std::lock_guard hub_lock(hub.mutex);
    // Address and size stay the same and only the generation moves from 102 to 103, which is
    // enough for code 7.
    RegisterNativeGeometryBufferLocked(hub, kIndexBuffer, 0x40002000, 12, 103);
  }
  EXPECT_EQ(CheckQueuedRetainedGroupLocked(query), 7u);
  {
    const std::lock_guard hub_lock(hub.mutex);
    ForgetNativeGeometryBufferLocked(hub, kVertexBuffer);
    ForgetNativeGeometryBufferLocked(hub, kIndexBuffer);
  }
  // The record outlives the test unless it is cleared, and it would name registrations that were
  // just forgotten.
  RetainedStaticGroupsLocked().clear();
}

}  // namespace
}  // namespace qel::native
