/*
 * Checks the lookups that feed a static world pass: camera bindings built from a program's
 * constants, the packed draw key, the published group found for a scene, and the group order of an
 * owner. Sources are built first, because the revision they give a group is the identity under
 * which its material and geometry go into the store. The scene is then published from that store,
 * and the lookup compares scene, sources, store and back end. The last test works through
 * thread-wide state, so it sets and clears the thread's view and scene walk in each round.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>

#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/native_static_world_pass_services.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "scene/scene_test_fixture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kOwner = 0x82330000;
constexpr std::uint32_t kGroup = 0x82350000;
constexpr std::uint32_t kOtherGroup = 0x82350100;
constexpr NativeSceneGeometryHandoff kHandoff = {0x82360000, 0x82361000, 0x82362000, 32, 36, 0x82363000, 0x82364000};

// One owner whose one part is of `group`.
std::shared_ptr<const NativeSceneSources::Publication> SourcesOf(std::uint32_t group) {
  // The owner is registered before its parts are set. A refused part list comes back as a null
  // publication, so a caller has to check the result before it reads the groups.
  NativeSceneSources sources;
  sources.RegisterOwner(kOwner, 0);
  NativeScenePart part;
  part.key = 0x82310000;
  part.descriptor_id = 0x82320000;
  part.vertex_register = 8;
  part.group = group;
  if (!sources.SetOwnerParts(kOwner, std::span(&part, 1))) return nullptr;
  return sources.Publish();
}

// Makes a constant of 64 zero bytes, room for one 4x4 float matrix. The per-frame flag comes from
// the library's own rule for class and name, so the cases follow that rule and don't restate it.
NativeMaterialConstantRecord Constant(std::uint32_t register_class, const char* name) {
  NativeMaterialConstantRecord constant;
  constant.register_class = register_class;
  constant.name = name;
  constant.bytes.assign(64, 0);
  constant.per_frame = NativeConstantRefreshedPerFrame(register_class, name);
  return constant;
}

// A program's camera bindings: its per-frame camera globals, with the
// world's binding beside them when a local "g_mWorld" is there; none
// without a camera constant.
TEST(StaticWorldPassServicesTest, TheCameraBindingsAreTheProgramsCameraGlobalsWithItsWorld) {
  struct Case {
    std::vector<NativeMaterialConstantRecord> constants;
    std::size_t groups;
    std::size_t camera_bindings;
  };
  // Both class and name decide. A class 1 view and projection give one group with two bindings,
  // and a class 0 "g_mWorld" beside a camera constant adds a second group. "g_mViewProjection" in
  // class 0 gives nothing, and "g_mWorld" in class 1 adds no world group.
  const Case cases[] = {
      {{Constant(0, "g_mWorld"), Constant(1, "g_mViewProjection")}, 2, 1},
      {{Constant(1, "g_mView"), Constant(1, "g_mProjection")}, 1, 2},
      {{Constant(0, "g_mWorld")}, 0, 0},
      {{Constant(0, "g_mViewProjection")}, 0, 0},
      {{Constant(1, "g_mWorld"), Constant(3, "g_mViewTranspose")}, 1, 1},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<NativeCameraBindingGroup> groups = NativeStaticWorldCameraBindings(c.constants);
    ASSERT_EQ(groups.size(), c.groups);
    // The checks below call back() and front(), which are undefined on an empty vector.
    if (groups.empty()) continue;
    EXPECT_EQ(groups.back().stage, 1);
    EXPECT_EQ(groups.back().bindings.size(), c.camera_bindings);
    // With two groups the world's comes first, at stage 0, and the camera's stays last. That is
    // why the checks above can use back() for either count.
    if (groups.size() == 2) {
      EXPECT_EQ(groups.front().stage, 0);
      ASSERT_EQ(groups.front().bindings.size(), 1u);
      EXPECT_EQ(groups.front().bindings[0].kind, 0);
    }
  }
}

// The bindings recover the pass camera the pass wrote into the constants,
// so that an entry's camera can match the next pass's.
TEST(StaticWorldPassServicesTest, TheCameraBindingsRecoverThePassCameraWrittenIntoTheConstants) {
  NativeScenePassCamera camera;
  // Each element differs between the three matrices, so a swapped matrix or a wrong index shows
  // up: element 2 is 3 in the view, -2 in the projection and 4.25 in the product. All the values
  // are exact in a float, which lets the comparison below ask for equality.
  for (std::size_t i = 0; i < 16; ++i) {
    camera.view[i] = static_cast<float>(i) + 1.0f;
    camera.projection[i] = static_cast<float>(i) * 0.5f - 3.0f;
    camera.view_projection[i] = static_cast<float>(i) * 2.0f + 0.25f;
  }
  std::vector<NativeMaterialConstantRecord> constants = {Constant(0, "g_mWorld"), Constant(1, "g_mView"),
                                                         Constant(1, "g_mProjection"), Constant(1, "g_mViewProjection"),
                                                         Constant(1, "g_mViewTranspose")};
  for (NativeMaterialConstantRecord& constant : constants) WriteNativePassCameraConstant(camera, constant);
  // The same constants serve twice, first to derive the bindings and then as the bytes those
  // bindings are read from.
  const std::optional<NativeConstantCamera> recovered =
      RecoverNativeCameraFromConstants(NativeStaticWorldCameraBindings(constants), constants);
  ASSERT_TRUE(recovered.has_value());
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(recovered->view[i], camera.view[i]) << i;
    EXPECT_EQ(recovered->projection[i], camera.projection[i]) << i;
    ASSERT_TRUE(recovered->view_projection.has_value());
    EXPECT_EQ((*recovered->view_projection)[i], camera.view_projection[i]) << i;
  }
}

TEST(StaticWorldPassServicesTest, TheDrawKeyCarriesTheHandoffWordsBigEndianAndReadsBack) {
  // Seven words of four bytes fill bytes 0 to 27 and the last four stay zero. The first word,
  // 0x82360000, puts 0x82 and 0x36 in front, and the fourth word, 32, has its low byte at index
  // 15.
  const std::array<std::uint8_t, 32> key = NativeStaticWorldDrawKey(kHandoff);
  EXPECT_EQ(key[0], 0x82);
  EXPECT_EQ(key[1], 0x36);
  EXPECT_EQ(key[15], 32);
  for (std::size_t i = 28; i < 32; ++i) EXPECT_EQ(key[i], 0) << i;
  const NativeGroupGeometry geometry = NativeStaticWorldDrawKeyGeometry(key);
  EXPECT_EQ(geometry, (NativeGroupGeometry{kHandoff[0], kHandoff[1], kHandoff[2], kHandoff[3], kHandoff[4],
                                           kHandoff[5], kHandoff[6]}));
}

// The published group: a record always gives the program; the draw key and
// geometry only when the sources hold the group, the scene's geometry is
// the store's for the sources' identity, has a handoff and is of the pass's
// back end.
TEST(StaticWorldPassServicesTest, ThePublishedGroupHasADrawKeyOnlyForItsOwnGeometryOfThePassBackEnd) {
  test::SceneWorld scene_world;
  const auto sources = SourcesOf(kGroup);
  ASSERT_NE(sources, nullptr);
  // The revision the sources gave the group is the identity that both the material and the
  // geometry are published under. The lookup gives a draw key only when they agree.
  const std::uint64_t identity = sources->groups.FindByKey(kGroup)->second.revision;
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  program->vertex_shader = 0x82400000;

  // Builds a new store for each case, so that no geometry or handoff is carried over from the case
  // before. The material is published every time, which is why a case without geometry still finds
  // a record.
  const auto publish = [&](bool geometry, bool handoff) {
    auto store = std::make_shared<NativeRetainedSceneStore>();
    PublishNativeSceneGroupMaterial(*store, kGroup, identity, program, {});
    if (geometry) {
      PublishNativeSceneGroupGeometry(*store, kGroup, identity, scene_world.Draw(),
                                      handoff ? std::optional(kHandoff) : std::nullopt);
    }
    return store;
  };
  // The first row has everything in place. Each later row takes away or changes one condition, so
  // a wrong result points at that condition. Only an unknown group loses the record itself; the
  // other rows lose just the key and the geometry.
  const struct {
    const char* name;
    bool geometry;
    bool handoff;
    bool same_sources;
    bool pass_backend;
    std::uint32_t group;
    bool record;
    bool keyed;
  } cases[] = {
      {"published", true, true, true, true, kGroup, true, true},
      {"no geometry", false, true, true, true, kGroup, true, false},
      {"no handoff", true, false, true, true, kGroup, true, false},
      {"other back end", true, true, true, false, kGroup, true, false},
      {"sources without the group", true, true, false, true, kGroup, true, false},
      {"no record", true, true, true, true, kOtherGroup, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto store = publish(c.geometry, c.handoff);
    const NativeScenePublicationRef scene = PublishNativeScene(*store, 1, sources, nullptr, {});
    const auto other_sources = SourcesOf(kOtherGroup);
    // Its address differs from that of the scene world's back end, which is all this case needs.
    const int other_backend = 0;
    const std::optional<NativeStaticWorldPublishedGroup> found = FindNativeStaticWorldPublishedGroup(
        scene.get(), c.same_sources ? sources.get() : other_sources.get(), store.get(),
        c.pass_backend ? static_cast<const void*>(scene_world.backend.get()) : &other_backend, c.group);
    ASSERT_EQ(found.has_value(), c.record);
    // The row without a record ends here, since there is nothing to dereference.
    if (!found) continue;
    EXPECT_EQ(found->program, program);
    EXPECT_NE(found->record, nullptr);
    EXPECT_EQ(found->draw_key.has_value(), c.keyed);
    // Key and geometry come together or not at all, so a caller may test either one.
    EXPECT_EQ(found->geometry != nullptr, c.keyed);
    if (c.keyed) {
      EXPECT_EQ(*found->draw_key, NativeStaticWorldDrawKey(kHandoff));
      // The handoff's draw item is the material the queue activates.
      EXPECT_EQ(found->draw_item, kHandoff[5]);
    }
  }
}

TEST(StaticWorldPassServicesTest, NoPublishedSceneHasNoGroup) {
  // Null for every input has to give an empty result and not a crash.
  EXPECT_FALSE(FindNativeStaticWorldPublishedGroup(nullptr, nullptr, nullptr, nullptr, kGroup).has_value());
}

// The pass's group order is the thread's published one for the owner, and
// only while every group queued natively this frame is in it.
TEST(StaticWorldPassServicesTest, TheGroupOrderIsTheThreadsPublishedOneCoveringEveryNativeQueue) {
  const struct {
    const char* name;
    bool published;
    std::uint32_t queued;
    bool ordered;
  } cases[] = {
      {"no publication", false, kGroup, false},
      {"queued group in the order", true, kGroup, true},
      {"queued group outside the order", true, kOtherGroup, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = std::make_shared<NativeScenePublication>();
    // The order names only kGroup, so a queue for kOtherGroup is one that the order does not
    // cover. In that case no order is returned at all, not a partial one.
    scene->group_orders[kOwner] = std::make_shared<const std::vector<std::uint32_t>>(std::vector{kGroup});
    // In the first case the scene is built but not given to the thread, so the order must be
    // absent although kGroup is queued.
    if (c.published) ThisThreadRenderView().scene = scene;
    NativeSceneQueueRegistry queues;
    AppendNativeSceneQueue(queues, c.queued, 0x82310000);
    // The thread's walk holds a plain pointer to a registry that is local to this round. The
    // pointer has to be cleared before the round ends.
    ThisThreadSceneWalk().scene_queues = &queues;
    const NativeStaticWorldPassServices services = DefaultNativeStaticWorldPassServices(nullptr);
    const auto order = services.group_order(kOwner);
    EXPECT_EQ(order != nullptr, c.ordered);
    if (order != nullptr) {
      EXPECT_EQ(*order, std::vector{kGroup});
    }
    EXPECT_EQ(services.queues(), &queues);
    // Clears both thread-wide pointers before the registry goes out of scope; otherwise the next
    // round, or another test on this thread, would see this round's queues and scene.
    ThisThreadSceneWalk().scene_queues = nullptr;
    ThisThreadRenderView().scene.reset();
  }
}

}  // namespace
}  // namespace qel::native
