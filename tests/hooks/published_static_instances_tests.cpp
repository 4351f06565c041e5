/*
 * Exercises the path that draws a queued object from the published scene instead of the guest's
 * own steps. It starts with reading and checking an instance's world register, goes on through the
 * source filter, the instance lookup and the reuse cache, and ends with whole queued groups being
 * populated, published, resolved and appended. Most tests write big-endian words into a small
 * guest memory and publish scene sources over it. Flags, the activation observation and the
 * bridge's retained scene are process-wide, so what a test sets there has to be put back by the
 * test or by TearDown.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hooks/scene_capture_test_sets.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_published_static_instances.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/draw/native_queued_group_material.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "scene/scene_test_fixture.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82301000;
constexpr std::uint32_t kInstance = 0x82310000;
constexpr std::uint32_t kList = 0x82310100;
constexpr std::uint32_t kWorld = 0x82320000;
constexpr std::uint32_t kOwner = 0x82330000;
constexpr std::uint32_t kRegister = 8;

// The mapping holds just its null entry, so the test image offers no guest function to call.
const PPCFuncMapping kFunctions[] = {{0, nullptr}};

// The search resumes one character after each hit, so overlapping occurrences would count
// separately.
std::size_t Count(const qel::test::LogCapture& log, std::string_view fragment) {
  const std::string text = log.Text();
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// A group material whose program has the pair's two shaders, their test
// binding sets and the world constant at kRegister, built on the scene
// world's back end.
std::shared_ptr<NativeSceneGroupMaterial> ProgramMaterial(test::SceneWorld& scene_world, std::uint32_t vertex_shader,
                                                          std::uint32_t pixel_shader) {
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  program->vertex_shader = vertex_shader;
  program->pixel_shader = pixel_shader;
  program->backend = scene_world.backend;
  scene_world.scene_backend.creates = true;
  // The same four bytes serve as the code of all three shaders; the tests compare shader keys and
  // bindings, not what the code does.
  static constexpr std::uint8_t kCode[] = {1, 1, 1, 1};
  program->vertex_main = {nullptr, kCode, nullptr, kCode, 0, 0,
                          [] { return test::MakeTestSet(0, test::VertexTable()).bindings; }};
  // The reversed shader is a copy of the main one, so both sides have the same table and the world
  // constant is found in each.
  program->vertex_reversed = program->vertex_main;
  program->pixel = {nullptr, kCode, nullptr, {}, 0, 0, [] { return test::MakeTestSet(1, test::PixelTable()).bindings; }};
  // The world takes four registers from kRegister on. With three, or with another start, a
  // published draw is refused with code 12.
  program->vertex_parameters = {{"g_mWorld", kRegister, 4}};
  auto material = std::make_shared<NativeSceneGroupMaterial>();
  material->program = program;
  return material;
}

class PublishedStaticInstancesTest : public ::testing::Test {
 protected:
  // Guest memory must exist before the list is written into it. The reset brings the count of
  // owned reads to zero, which the logging test relies on when it expects exactly 100000.
  void SetUp() override {
    world.Start(qel::test::GuestTestImage(kFunctions));
    ResetPublishedStaticInstancesForTest();
    SetList({{kWorld, kRegister, 4}});
  }
  // Only the instance and transform audit flags are restored here; tests that turn on others turn
  // them off themselves. The observation is cleared under the bridge lock and before the guest
  // world stops, so no later test sees a pair bound by this one.
  void TearDown() override {
    FLAGS_qel_native_scene_instance_owned_storage_() = false;
    FLAGS_qel_native_scene_transform_audit_storage_() = false;
    {
      BridgeLock lock(BridgeInstance());
      ActivationObservationLocked().active_vertex_shader = 0;
      ActivationObservationLocked().active_pixel_shader = 0;
      ResetNativeInstanceStateForTest();
    }
    world.Stop();
  }
  // The activation the group's guest activation leaves observed: its pair
  // and the device's published vertex shader binding.
  static void ObserveBoundPair(std::uint32_t vertex, std::uint32_t pixel, std::uint32_t published_vertex) {
    // The lock lasts only for this function. Callers that need the bridge locked afterwards take
    // their own lock once it has returned.
    BridgeLock lock(BridgeInstance());
    ActivationObservationLocked().active_vertex_shader = vertex;
    ActivationObservationLocked().active_pixel_shader = pixel;
    PublishNativeVertexShaderBindingLocked(kDevice, published_vertex);
  }
  // The instance's guest parameter list: 12-byte entries from +16 to +20.
  void SetList(const std::vector<NativeInstanceVertexParameter>& entries) {
    // The two words are the list's begin and end. One entry gives an end of kList + 12, and an
    // empty list has its end at its begin. Entries of an earlier, longer list stay in memory but
    // lie past the end.
    world.SetWord(kInstance + 16, kList);
    world.SetWord(kInstance + 20, kList + 12 * static_cast<std::uint32_t>(entries.size()));
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      world.SetWord(kList + 12 * i, entries[i].data);
      world.SetWord(kList + 12 * i + 4, entries[i].first_register);
      world.SetWord(kList + 12 * i + 8, entries[i].count);
    }
  }
  // The descriptor id is the world's address. With world_only the source also names the register,
  // so the owned form can answer without the guest's list.
  static NativeScenePartWorld Part(std::uint32_t world_address = kWorld, bool world_only = true) {
    NativeSceneSources::Source source;
    source.owner = kOwner;
    source.owner_serial = 3;
    source.lod = 0;
    source.index = 1;
    source.descriptor_id = world_address;
    if (world_only) source.vertex_register = kRegister;
    return ScenePartWorld(kInstance, source);
  }
  // The sources of one owner whose one part is queue `queue`'s, at the
  // owner's world: a world of a guest's column order, which the material
  // takes transposed into an affine host matrix (translation 2, 3, 4).
  // Null when the sources refuse it.
  std::shared_ptr<const NativeSceneSources::Publication> PublishQueuePart(std::uint32_t queue) {
    // The translation sits at indices 3, 7 and 11 here and moves to 12, 13 and 14 once the matrix
    // is transposed.
    const float guest_world[16] = {1, 0, 0, 2, 0, 1, 0, 3, 0, 0, 1, 4, 0, 0, 0, 1};
    for (std::uint32_t i = 0; i < 16; ++i) world.SetWord(kWorld + 4 * i, std::bit_cast<std::uint32_t>(guest_world[i]));
    NativeSourceTransform transform{};
    // The bytes are copied as they lie in guest memory, without swapping, so the sources hold the
    // same big-endian form that the guest's world has.
    std::memcpy(transform.data(), GuestReader(world.base()).Bytes(kWorld, 64), 64);
    NativeSceneSources sources;
    sources.RegisterOwner(kOwner, 0);
    NativeScenePart part;
    part.key = kInstance;
    part.descriptor_id = kWorld;
    part.vertex_register = kRegister;
    // The group is what ties the part to a queue; a part in another group is no member of this one
    // and gives code 2.
    part.group = queue;
    if (!sources.SetOwnerParts(kOwner, std::span(&part, 1)) || !sources.SetOwnerTransform(kOwner, transform)) {
      return nullptr;
    }
    // The sources object ends with this function. The shared publication is what callers keep, and
    // they read groups and parts from it.
    return sources.Publish();
  }
  bool Resolve(const NativeScenePartWorld& part, std::uint32_t world_register = kRegister) {
    return ResolveInstanceWorldRegister(GuestReader(world.base()), part, kInstance, world_register, kDevice);
  }
  qel::test::GuestTestWorld world;
};

// A world is 64 bytes and the device's constants lie from +0x700 up to +0x1700. At +0x6C0 the
// world ends exactly at +0x700 and is accepted; at +0x6C4 it reaches +0x704 and is refused. At
// +0x1700 it starts just past the end, while at +0x16FC its first word is still inside. A world
// address of zero is refused too.
TEST_F(PublishedStaticInstancesTest, AWorldEndingAtTheDeviceConstantsIsAcceptedOneOverlappingThemIsNot) {
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  const struct {
    std::uint32_t world;
    bool accepted;
  } rows[] = {{kDevice + 0x6C0, true}, {kDevice + 0x6C4, false}, {kDevice + 0x1700, true},
              {kDevice + 0x16FC, false}, {0, false}};
  for (const auto& row : rows) {
    // The fast form and the guest list's form agree.
    for (const bool owned : {true, false}) {
      FLAGS_qel_native_scene_instance_owned_storage_() = owned;
      // The list is rewritten for each row, because the form that reads the guest needs the same
      // world there as the part has.
      SetList({{row.world, kRegister, 4}});
      EXPECT_EQ(Resolve(Part(row.world)), row.accepted) << std::hex << row.world << " owned=" << owned;
    }
  }
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  // The part names register 8 and the caller asks for 9, so the owned form refuses even an
  // acceptable address.
  EXPECT_FALSE(Resolve(Part(), kRegister + 1));
}

// The list has to hold a single entry with the part's world, the asked register and a count of 4.
// A second entry, three registers, an address 16 bytes further on and an empty list are each
// refused.
TEST_F(PublishedStaticInstancesTest, TheGuestListMustBeOneFourRegisterEntryAtTheWorld) {
  const struct {
    std::vector<NativeInstanceVertexParameter> list;
    bool accepted;
  } rows[] = {{{{kWorld, kRegister, 4}}, true},
              {{{kWorld, kRegister, 4}, {kWorld + 64, 12, 1}}, false},
              {{{kWorld, kRegister, 3}}, false},
              {{{kWorld + 16, kRegister, 4}}, false},
              {{}, false}};
  for (const auto& row : rows) {
    SetList(row.list);
    EXPECT_EQ(Resolve(Part()), row.accepted) << row.list.size();
  }
}

TEST_F(PublishedStaticInstancesTest, TheAuditReadsTheGuestListEvenForAWorldOnlyPart) {
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  // With two entries this list is refused when it is read, so the success below shows that the
  // owned form does not look at it.
  SetList({{kWorld, kRegister, 4}, {kWorld + 64, 12, 1}});
  // Owned and unaudited: the part's own entry, the guest's list unread.
  EXPECT_TRUE(Resolve(Part()));
  FLAGS_qel_native_scene_transform_audit_storage_() = true;
  qel::test::LogCapture log;
  std::vector<NativeInstanceVertexParameter> out;
  // Under the audit the guest's two entries are compared with the part's single one, and the
  // difference is thrown instead of being returned as a refusal.
  EXPECT_THROW(ReadNativeSceneInstanceParameters(GuestReader(world.base()), Part(), kInstance, out),
               std::runtime_error);
  EXPECT_TRUE(log.Contains("Native instance metadata mismatch: instance=0x82310000 owner=0x82330000"));
  EXPECT_THROW(Resolve(Part()), std::runtime_error);
  // A list that agrees with the part satisfies the audit, so the audit changes nothing for
  // matching data.
  SetList({{kWorld, kRegister, 4}});
  EXPECT_TRUE(Resolve(Part()));
}

TEST_F(PublishedStaticInstancesTest, OwnedReadsAreLoggedOneToFourAndEveryHundredThousandth) {
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  qel::test::LogCapture log;
  std::vector<NativeInstanceVertexParameter> out;
  // One hundred thousand calls are the fewest that reach the fifth log line: the first four reads
  // are logged, then the 100000th.
  for (int i = 0; i < 100000; ++i) {
    ReadNativeSceneInstanceParameters(GuestReader(world.base()), Part(), kInstance, out);
  }
  // A single entry after so many calls into the same vector shows that each read replaces the
  // contents rather than appending.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, kWorld);
  EXPECT_EQ(out[0].first_register, kRegister);
  EXPECT_EQ(out[0].count, 4u);
  EXPECT_EQ(OwnedInstanceMetadataReadsForTest(), 100000u);
  for (const int reads : {1, 2, 3, 4, 100000}) {
    EXPECT_TRUE(log.Contains("Native owned instance metadata: reads=" + std::to_string(reads) + " audited=false"));
  }
  // The trailing space ends the number, so the fragment matches a count of five only.
  EXPECT_FALSE(log.Contains("reads=5 "));
  EXPECT_EQ(Count(log, "Native owned instance metadata:"), 5u);
}

TEST_F(PublishedStaticInstancesTest, TheFilterRefusesPartsTheSourcesDoNotHold) {
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  NativeSceneSources sources;
  sources.RegisterOwner(kOwner, 0);
  NativeScenePart part;
  part.key = kInstance;
  part.descriptor_id = kWorld;
  part.vertex_register = kRegister;
  ASSERT_TRUE(sources.SetOwnerParts(kOwner, std::span(&part, 1)));
  const auto published = sources.Publish();
  const GuestReader reader(world.base());
  const AcceptWorldOnlySceneSourcePart accept(reader, published->sources, kRegister, kDevice);
  EXPECT_TRUE(accept(kInstance));
  // This key is in no source, so the filter refuses it without needing anything from the guest's
  // list.
  EXPECT_FALSE(accept(kInstance + 28));
  // The part's register is 8 and this filter wants 12, so a part the sources do hold is refused
  // all the same.
  const AcceptWorldOnlySceneSourcePart other_register(reader, published->sources, kRegister + 4, kDevice);
  EXPECT_FALSE(other_register(kInstance));
  // A check that throws is a refusal.
  FLAGS_qel_native_scene_transform_audit_storage_() = true;
  // The count of 3 contradicts the part's 4. Read directly, such a mismatch throws under the
  // audit; the filter catches it and answers false.
  SetList({{kWorld, kRegister, 3}});
  EXPECT_FALSE(accept(kInstance));
}

TEST_F(PublishedStaticInstancesTest, TheLookupTakesThePartsOwnWorldOfTheSameOwner) {
  NativeScenePublication publication;
  auto instance = std::make_shared<NativeSceneInstance>();
  const NativeScenePartWorld part = Part();
  {
    std::vector<std::pair<NativeSceneSourceKey, NativeSceneInstanceRef>> entries;
    // The index key is made from the part's source, so the lookup has to build the same key to
    // find the instance.
    entries.emplace_back(MakeNativeSceneSourceKey(part.source), instance);
    publication.source_index = NativeSceneSourceIndex::FromVector(entries);
  }
  EXPECT_EQ(FindPublishedSceneInstance(publication, part, kWorld), instance);
  // The key still matches here; the world asked for lies 64 bytes away from the part's own, which
  // is enough to find nothing.
  EXPECT_EQ(FindPublishedSceneInstance(publication, part, kWorld + 64), nullptr);
  // A zero world finds nothing, even though the part and the argument agree on it.
  EXPECT_EQ(FindPublishedSceneInstance(publication, Part(0), 0), nullptr);
  NativeScenePartWorld other_owner = part;
  // A raised serial makes it a different owner at the same address, so an instance of the earlier
  // owner is not returned.
  other_owner.source.owner_serial += 1;
  EXPECT_EQ(FindPublishedSceneInstance(publication, other_owner, kWorld), nullptr);
}

TEST_F(PublishedStaticInstancesTest, ADeclineTextIsLoggedOnceHoweverOftenItRecurs) {
  qel::test::LogCapture log;
  for (int i = 0; i < 40; ++i) {
    // The fixed text recurs forty times and must appear once, while the numbered texts are
    // distinct and must each appear.
    TryAppendPublishedNativeSceneInstance::LogDeclined("model buffer generation");
    TryAppendPublishedNativeSceneInstance::LogDeclined("text " + std::to_string(i));
  }
  EXPECT_EQ(Count(log, "Native published geometry draw declined: model buffer generation"), 1u);
  // No cap: every one of forty distinct texts is told.
  EXPECT_EQ(Count(log, "Native published geometry draw declined: text "), 40u);
}

TEST_F(PublishedStaticInstancesTest, ACachedInstanceLastUsedOnPassOneGoesAtPass128) {
  NativeSceneInstanceCache cache;
  const auto source = std::make_shared<NativeSceneInstance>();
  const auto fresh = std::make_shared<NativeSceneInstance>();
  cache.stamp = 1;
  // The entry is keyed by the source's address and holds a shared pointer to it, so the address
  // cannot be reused while the entry exists. The last value is the stamp of its last use.
  cache.entries[source.get()] = {source, source, 1};
  // Each call raises the stamp by one, so 126 calls take it from 1 to 127. The fresh entry is
  // added once the stamp is 100.
  for (std::uint64_t pass = 2; pass <= 127; ++pass) {
    AgeNativeSceneInstanceReuseCache(cache);
    if (pass == 100) cache.entries[fresh.get()] = {fresh, fresh, cache.stamp};
  }
  EXPECT_EQ(cache.stamp, 127u);
  EXPECT_TRUE(cache.entries.contains(source.get())) << "erased at 64";
  // The stamp becomes 128 and the old entry, last used at 1, goes. The fresh one is 28 passes old
  // and stays.
  AgeNativeSceneInstanceReuseCache(cache);
  EXPECT_FALSE(cache.entries.contains(source.get()));
  EXPECT_TRUE(cache.entries.contains(fresh.get()));
}


// Random guest words in the instance's list and random part metadata are
// refusals or thrown errors, never a crash, in every option setting.
TEST_F(PublishedStaticInstancesTest, RandomGuestWordsNeverCrash) {
  // The fixed seed starts the generator from the same state on each run.
  std::mt19937 random(51);
  // The pool mixes addresses that pass some checks with edges: zero, the ends of the address
  // space, where adding a size wraps round, and worlds next to the device's constants.
  const std::uint32_t pool[] = {0, 4, kList, kList + 12, kWorld, kDevice + 0x6C0, kDevice + 0x700, 0xFFFFFFF0,
                                0xFFFFFFFC, 0x7FFFFFFF, 0x1000, kRegister};
  // About one word in three is fully random; the others come from the pool, because random words
  // alone would seldom get past the first check.
  const auto pick = [&] {
    return random() % 3 == 0 ? static_cast<std::uint32_t>(random()) : pool[random() % std::size(pool)];
  };
  std::vector<NativeInstanceVertexParameter> out;
  for (int round = 0; round < 2000; ++round) {
    // The two low bits of the round select the options, so the four combinations get 500 rounds
    // each.
    FLAGS_qel_native_scene_instance_owned_storage_() = (round & 1) != 0;
    FLAGS_qel_native_scene_transform_audit_storage_() = (round & 2) != 0;
    // These are the words at +16 and +20, the list's begin and end, so the end may lie before the
    // begin or at no multiple of 12.
    for (std::uint32_t offset = 16; offset < 24; offset += 4) world.SetWord(kInstance + offset, pick());
    for (std::uint32_t offset = 0; offset < 48; offset += 4) world.SetWord(kList + offset, pick());
    NativeScenePartWorld part = Part(pick(), random() % 2 == 0);
    part.world_register = pick();
    const std::uint32_t instance = random() % 4 == 0 ? pick() : kInstance;
    // Only std::runtime_error counts as a refusal; another exception type would fail the test. A
    // throw from the first call skips the second for that round.
    try {
      ResolveInstanceWorldRegister(GuestReader(world.base()), part, instance, pick(), pick());
      ReadNativeSceneInstanceParameters(GuestReader(world.base()), part, instance, out);
    } catch (const std::runtime_error&) {
    }
  }
}

TEST_F(PublishedStaticInstancesTest, AQueuedObjectResolvesToItsPublishedInstanceOrTheReasonsCode) {
  constexpr std::uint32_t kQueue = 0x82350000;
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  NativeSceneSources sources;
  sources.RegisterOwner(kOwner, 0);
  // Both parts belong to the same owner and are held by the sources, so the second tests group
  // membership and not mere presence.
  NativeScenePart scene_parts[2];
  scene_parts[0].key = kInstance;
  scene_parts[0].descriptor_id = kWorld;
  scene_parts[0].vertex_register = kRegister;
  scene_parts[0].group = kQueue;
  // Of the sources, but of another group.
  scene_parts[1].key = kInstance + 0x40;
  scene_parts[1].index = 1;
  scene_parts[1].descriptor_id = kWorld + 0x40;
  scene_parts[1].vertex_register = kRegister;
  scene_parts[1].group = kQueue + 0x40;
  ASSERT_TRUE(sources.SetOwnerParts(kOwner, std::span(scene_parts)));
  const auto published = sources.Publish();
  const auto* held = published->sources.FindByKey(kInstance);
  ASSERT_NE(held, nullptr);
  test::SceneWorld scene_world;
  // The record names the queue it belongs to, a revision of 1 and the retained draw. The row
  // without a geometry record keeps all but the draw and gets the same code as having no entry.
  const auto geometry = std::make_shared<const NativeSceneGroupGeometry>(
      NativeSceneGroupGeometry{kQueue, 1, scene_world.Draw(), std::nullopt});
  NativeScenePublication scene;
  scene.group_geometry.InsertOrAssign(std::shared_ptr<const NativeSceneGroupGeometry>(geometry));
  auto instance = std::make_shared<NativeSceneInstance>();
  {
    std::vector<std::pair<NativeSceneSourceKey, NativeSceneInstanceRef>> entries;
    entries.emplace_back(MakeNativeSceneSourceKey(ScenePartWorld(kInstance, held->second).source), instance);
    scene.source_index = NativeSceneSourceIndex::FromVector(entries);
  }
  // It has the geometry but no source index, which leaves the missing instance as the only thing
  // to refuse.
  NativeScenePublication no_instance;
  no_instance.group_geometry = scene.group_geometry;
  NativeScenePublication no_geometry = scene;
  no_geometry.group_geometry = {};
  NativeScenePublication geometry_without_record = scene;
  geometry_without_record.group_geometry = {};
  geometry_without_record.group_geometry.InsertOrAssign(
      std::make_shared<const NativeSceneGroupGeometry>(NativeSceneGroupGeometry{kQueue, 1, nullptr, std::nullopt}));
  // The words run from 0x3F800000 to 0x3F80000F. In big-endian order the first byte is therefore
  // 0x3F and the last 0x0F, which shows at the end that all 64 bytes were copied unswapped.
  for (std::uint32_t i = 0; i < 16; ++i) world.SetWord(kWorld + 4 * i, 0x3F800000u + i);
  NativeSceneMaterialProgram program;
  // The world is the second parameter, so the resolver has to find it by its name and not by its
  // position.
  program.vertex_parameters = {{"g_mViewProjection", 12, 4}, {"g_mWorld", kRegister, 4}};
  NativeSceneMaterialProgram three_registers;
  three_registers.vertex_parameters = {{"g_mWorld", kRegister, 3}};
  NativeSceneMaterialProgram other_register;
  other_register.vertex_parameters = {{"g_mWorld", kRegister + 4, 4}};
  const GuestReader reader(world.base());
  const auto* sources_of = published.get();
  // Each query differs from the last row in one respect, and that row resolves with code 0. In the
  // row with the world in the constants the device is kWorld - 0x700, which puts the start of the
  // constants exactly on the world.
  const struct {
    const char* name;
    NativePublishedInstanceQuery query;
    std::uint32_t code;
  } rows[] = {
      {"pending writes", {&scene, sources_of, &program, kQueue, kInstance, kDevice, true}, 1},
      {"no sources", {&scene, nullptr, &program, kQueue, kInstance, kDevice, false}, 2},
      {"not a group", {&scene, sources_of, &program, kQueue + 4, kInstance, kDevice, false}, 2},
      {"not a member", {&scene, sources_of, &program, kQueue, kInstance + 0x40, kDevice, false}, 2},
      {"no group geometry", {&no_geometry, sources_of, &program, kQueue, kInstance, kDevice, false}, 3},
      {"no geometry record", {&geometry_without_record, sources_of, &program, kQueue, kInstance, kDevice, false}, 3},
      {"no program", {&scene, sources_of, nullptr, kQueue, kInstance, kDevice, false}, 12},
      {"three registers", {&scene, sources_of, &three_registers, kQueue, kInstance, kDevice, false}, 12},
      {"another register", {&scene, sources_of, &other_register, kQueue, kInstance, kDevice, false}, 12},
      {"world in the constants", {&scene, sources_of, &program, kQueue, kInstance, kWorld - 0x700, false}, 12},
      {"no published instance", {&no_instance, sources_of, &program, kQueue, kInstance, kDevice, false}, 14},
      {"drawn", {&scene, sources_of, &program, kQueue, kInstance, kDevice, false}, 0},
  };
  for (const auto& row : rows) {
    const NativePublishedInstanceWorld resolved = ResolvePublishedQueuedInstance(reader, row.query);
    EXPECT_EQ(resolved.code, row.code) << row.name;
    // An instance is handed out with code 0 alone; with any of the other codes here the pointer
    // must be null.
    EXPECT_EQ(resolved.instance != nullptr, row.code == 0) << row.name;
  }
  // The last row is the one that resolves, so a new row has to go before it.
  const NativePublishedInstanceWorld drawn = ResolvePublishedQueuedInstance(reader, std::rbegin(rows)->query);
  EXPECT_EQ(drawn.instance, instance);
  EXPECT_EQ(drawn.geometry, geometry);
  EXPECT_EQ(drawn.world_register, kRegister);
  EXPECT_EQ(drawn.world[0], 0x3F);
  EXPECT_EQ(drawn.world[63], 0x0F);
  EXPECT_EQ(std::string(NativePublishedDrawDeclineText(1)), "pending resource writes");
  EXPECT_EQ(std::string(NativePublishedDrawDeclineText(3)), "retained geometry publication");
  // Code 12 has no decline text and gives a null pointer, which a caller must test before logging
  // it.
  EXPECT_EQ(NativePublishedDrawDeclineText(12), nullptr);
}

TEST_F(PublishedStaticInstancesTest, TheGroupsWorldGoesToTheDeviceAndToBothVertexBindings) {
  constexpr std::uint32_t kShader = 0x82340000;
  Bridge& bridge = BridgeInstance();
  // Held to the end of the test, since the registries and the world constants are both used under
  // the bridge's lock.
  BridgeLock lock(bridge);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  {
    RegisteredShader vs;
    vs.bindings = test::MakeTestSet(0, test::VertexTable()).bindings;
    vs.reversed_bindings = test::MakeTestSet(0, test::VertexTable()).bindings;
    registries.shaders.insert_or_assign(kShader, std::move(vs));
  }
  // The reference points into the registry's map and stays good until the entry is erased in the
  // last step.
  const RegisteredShader& shader = registries.shaders.at(kShader);
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  program->vertex_shader = kShader;
  auto material = std::make_shared<NativeSceneGroupMaterial>();
  material->program = program;
  NativeQueuedSceneGroup group;
  group.groupMaterial = material;
  group.worldRegister = kRegister;
  // The sixteen floats 1 to 16 are stored big-endian, as a world read from the guest would be.
  for (std::uint32_t i = 0; i < 16; ++i) {
    const float value = static_cast<float>(i + 1);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    kuv::StoreBE32(group.instanceWorld.data() + 4 * i, bits);
  }
  group.instanceWorldPending = true;
  const GuestReader reader(world.base());
  WriteInstanceWorldConstants(bridge, reader, kDevice, group);
  EXPECT_FALSE(group.instanceWorldPending);
  // The device copy starts at 0x700 + 16 * 8 = +0x780 and must equal the group's bytes unswapped;
  // the shader bindings get the values as host floats.
  EXPECT_EQ(std::memcmp(world.Host(kDevice + 0x700 + 16 * kRegister), group.instanceWorld.data(), 64), 0);
  for (const ShaderBindings* bindings : {shader.bindings.get(), shader.reversed_bindings.get()}) {
    const auto matrix = bindings->ReadDiagnosticFloat4x4("g_mWorld");
    ASSERT_TRUE(matrix.has_value());
    float sum = 0.0f;
    // 1 + 2 + ... + 16 = 136. The sum holds in row or column order, so the check proves that all
    // elements arrived without fixing the layout.
    for (const float value : *matrix) sum += value;
    EXPECT_EQ((*matrix)[0], 1.0f);
    EXPECT_EQ(sum, 136.0f);
  }
  // Registers past the address space are refused before anything is written.
  group.instanceWorldPending = true;
  // Register 255 lies at +0x700 + 0xFF0 = +0x16F0, and from 0xFFFFF000 that runs past the 32-bit
  // address space.
  group.worldRegister = 255;
  try {
    WriteInstanceWorldConstants(bridge, reader, 0xFFFFF000u, group);
    ADD_FAILURE() << "no refusal";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "guest shader reference overflow");
  }
  // The flag stays set after a throw, so the world still counts as unwritten.
  EXPECT_TRUE(group.instanceWorldPending);
  // The bridge is shared by the whole process, so the shader registered here has to be taken out
  // again.
  registries.shaders.erase(kShader);
}


// A queued object whose part nothing published yet (14) still names its
// part, the group's geometry and world register; the group's population
// with them publishes the part at the owner's world, and the same object
// then resolves to that instance, which the group's material and the
// guest's world make again without a copy.
TEST_F(PublishedStaticInstancesTest, APopulatedQueueGroupPublishesItsPartsForTheNextStep) {
  constexpr std::uint32_t kQueue = 0x82350000;
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  const std::shared_ptr<const NativeSceneSources::Publication> published = PublishQueuePart(kQueue);
  ASSERT_NE(published, nullptr);

  test::SceneWorld scene_world;
  const std::shared_ptr<const NativeRetainedDraw> draw = scene_world.Draw();
  NativeRetainedSceneStore store;
  // The geometry is stored under the revision that the published group has now, so that the group
  // and its geometry belong together when the query looks them up.
  PublishNativeSceneGroupGeometry(store, kQueue, published->groups.FindByKey(kQueue)->second.revision, draw,
                                  std::nullopt);
  NativeSceneMaterialProgram program;
  program.vertex_parameters = {{"g_mWorld", kRegister, 4}};
  const GuestReader reader(world.base());
  // This publication has the geometry but no instances yet, which is what makes the first query
  // end with code 14.
  const NativeScenePublicationRef before = PublishNativeScene(store, 1, published, nullptr, {});
  // The query holds plain pointers, so the publications and the program have to outlive it.
  NativePublishedInstanceQuery query{before.get(), published.get(), &program, kQueue, kInstance, kDevice, false};
  const NativePublishedInstanceWorld declined = ResolvePublishedQueuedInstance(reader, query);
  ASSERT_EQ(declined.code, 14u);
  // A refusal with code 14 still fills in the part, the register and the geometry, because the
  // population that follows is made from them.
  EXPECT_EQ(declined.part.world_address, kWorld);
  EXPECT_EQ(declined.world_register, kRegister);
  ASSERT_NE(declined.geometry, nullptr);
  EXPECT_EQ(declined.geometry->geometry, draw);

  NativeQueuedSceneGroup group;
  PPCContext ctx{};
  NativeQueuedGroupCall call{group, kQueue, kDevice, reader, ctx, world.base(), 1, 0, published};
  const NativeSceneMaterialRef material = scene_world.Material(true, 1);
  const NativeSceneGroupPopulation population =
      PopulateQueuedGroupLocked(store, call, declined.geometry->geometry, material, declined.world_register);
  EXPECT_EQ(population.examined, 1u);
  EXPECT_EQ(population.created, 1u);
  EXPECT_EQ(population.rejected, 0u);

  // A publication is a snapshot: the instance just created shows up only in this second one, and
  // the query has to be pointed at it.
  const NativeScenePublicationRef after = PublishNativeScene(store, 2, published, nullptr, {});
  query.scene = after.get();
  const NativePublishedInstanceWorld resolved = ResolvePublishedQueuedInstance(reader, query);
  ASSERT_EQ(resolved.code, 0u);
  EXPECT_EQ(resolved.instance->desc.geometry, draw);
  EXPECT_EQ(resolved.instance->desc.material, material);
  const NativeSceneMatrix host = NativeInstanceWorldFromGuest(resolved.world, true);
  // The guest's transposed world and the one made during population must be equal; its x
  // translation of 2 moved from index 3 to index 12.
  EXPECT_EQ(resolved.instance->desc.world, host);
  EXPECT_EQ(host[12], 2.0f);
  // Equal geometry, material and world return the published instance itself, as the pointer
  // comparison shows.
  EXPECT_EQ(CreatePublishedNativeSceneInstance(*after, resolved.part.source, draw, material, host, nullptr),
            resolved.instance);
  // A second population of the same group, geometry and material creates
  // nothing.
  EXPECT_EQ(PopulateQueuedGroupLocked(store, call, draw, material, kRegister).created, 0u);
}

// The group's first object drawn from the published scene gives the group
// the shader pair of its published program: the capture route of its
// later objects finds the group's registered sets by that pair.
TEST_F(PublishedStaticInstancesTest, APublishedDrawGivesTheGroupItsProgramsShaderPair) {
  constexpr std::uint32_t kQueue = 0x82350000;
  constexpr std::uint32_t kVertexShader = 0x82360000;
  constexpr std::uint32_t kPixelShader = 0x82370000;
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  FLAGS_qel_native_scene_geometry_owned_storage_() = true;
  FLAGS_qel_native_scene_material_owned_storage_() = true;
  const std::shared_ptr<const NativeSceneSources::Publication> published = PublishQueuePart(kQueue);
  ASSERT_NE(published, nullptr);

  test::SceneWorld scene_world;
  const std::shared_ptr<const NativeRetainedDraw> draw = scene_world.Draw();
  // Shared, because the bridge keeps a reference to it as its retained scene for the length of the
  // test.
  auto store = std::make_shared<NativeRetainedSceneStore>();
  PublishNativeSceneGroupGeometry(*store, kQueue, published->groups.FindByKey(kQueue)->second.revision, draw,
                                  std::nullopt);
  const std::shared_ptr<NativeSceneGroupMaterial> material =
      ProgramMaterial(scene_world, kVertexShader, kPixelShader);

  NativeQueuedSceneGroup group;
  group.groupMaterial = material;
  group.materialInputsReady = true;
  // The handoff deferred: the guest's draw of the object is the tail's.
  group.geometryHandoff.pending = 1;
  const GuestReader reader(world.base());
  PPCContext ctx{};
  NativeQueuedGroupCall call{group, kQueue, kDevice, reader, ctx, world.base(), 1, 0, published};
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    // An open frame and a retained scene are set up before the append, which takes its store from
    // the bridge and not from the test.
    bridge.retained_scene = store;
    bridge.frame_open = true;
  }
  // The group's parts populated as a first step (14) leaves them, drawn
  // from the next publication.
  {
    BridgeLock lock(bridge);
    // Population has to come before the publication below, or the thread's scene would lack the
    // instance and the append would decline.
    EXPECT_NO_THROW(PopulateQueuedGroupLocked(*store, call, draw, scene_world.Material(true, 1), kRegister));
  }
  ThisThreadRenderView().scene = PublishNativeScene(*store, 2, published, nullptr, {});
  // The observed pair and the device's published vertex shader all equal the program's, so the
  // shader check does not decline the draw.
  ObserveBoundPair(kVertexShader, kPixelShader, kVertexShader);
  // A decline falls to the guest's steps, which this image lacks: the
  // decline's text is shown.
  qel::test::LogCapture log;
  // The exception is caught so that the log's text can be reported and the cleanup below still
  // runs.
  try {
    EXPECT_EQ(AppendQueuedSceneObject(call, kInstance), NativeQueuedObjectPath::kPublished);
  } catch (...) {
    ADD_FAILURE() << log.Text();
  }
  // The shared state is put back before the first fatal assertion, which would otherwise return
  // and leave the scene and the open frame to later tests.
  ThisThreadRenderView().scene.reset();
  {
    BridgeLock lock(bridge);
    bridge.retained_scene.reset();
    bridge.frame_open = false;
  }
  // TearDown does not touch these two flags, so they are turned off here.
  FLAGS_qel_native_scene_geometry_owned_storage_() = false;
  FLAGS_qel_native_scene_material_owned_storage_() = false;
  ASSERT_EQ(group.instances.size(), 1u);
  // The group started without shader keys; they now come from the material's program, not from a
  // capture.
  EXPECT_EQ(group.vertexShaderKey, kVertexShader);
  EXPECT_EQ(group.pixelShaderKey, kPixelShader);
  EXPECT_TRUE(group.geometryHandoff.draw_tail_pending);
}

// The published draw's shader check (code 10, no text): the program's pair
// must be the one the group's activation bound and, unless a material
// handoff carries the group's own binding, the device's published vertex
// shader binding.
TEST_F(PublishedStaticInstancesTest, APublishedDrawNeedsTheProgramsPairBound) {
  constexpr std::uint32_t kQueue = 0x82350000;
  constexpr std::uint32_t kVertexShader = 0x82360000;
  constexpr std::uint32_t kPixelShader = 0x82370000;
  FLAGS_qel_native_scene_instance_owned_storage_() = true;
  FLAGS_qel_native_scene_geometry_owned_storage_() = true;
  FLAGS_qel_native_scene_material_owned_storage_() = true;
  const std::shared_ptr<const NativeSceneSources::Publication> published = PublishQueuePart(kQueue);
  ASSERT_NE(published, nullptr);
  test::SceneWorld scene_world;
  const std::shared_ptr<const NativeRetainedDraw> draw = scene_world.Draw();
  auto store = std::make_shared<NativeRetainedSceneStore>();
  PublishNativeSceneGroupGeometry(*store, kQueue, published->groups.FindByKey(kQueue)->second.revision, draw,
                                  std::nullopt);
  const std::shared_ptr<NativeSceneGroupMaterial> material =
      ProgramMaterial(scene_world, kVertexShader, kPixelShader);
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    bridge.retained_scene = store;
    bridge.frame_open = true;
    PPCContext ctx{};
    // A group of its own is used for populating, so the groups under test begin without anything
    // left over from it.
    NativeQueuedSceneGroup populating;
    NativeQueuedGroupCall call{populating, kQueue, kDevice, GuestReader(world.base()), ctx, world.base(), 1, 0,
                               published};
    EXPECT_NO_THROW(PopulateQueuedGroupLocked(*store, call, draw, scene_world.Material(true, 1), kRegister));
  }
  ThisThreadRenderView().scene = PublishNativeScene(*store, 2, published, nullptr, {});
  // The observed pair must equal the program's in both shaders. The published vertex binding must
  // match as well, unless the material handoff is pending, in which case a different one is
  // accepted. With the activation made by the handoff nothing needs to be bound, so three zeros
  // still give code 0.
  const struct {
    const char* name;
    std::uint32_t vertex;
    std::uint32_t pixel;
    std::uint32_t published_vertex;
    bool material_handoff;
    std::uint32_t code;
    bool by_handoff = false;
  } rows[] = {
      {"the program's pair", kVertexShader, kPixelShader, kVertexShader, false, 0},
      {"no current activation", 0, kPixelShader, kVertexShader, false, 10},
      {"another vertex shader bound", kVertexShader + 0x100, kPixelShader, kVertexShader, false, 10},
      {"another pixel shader bound", kVertexShader, kPixelShader + 0x100, kVertexShader, false, 10},
      {"another published vertex binding", kVertexShader, kPixelShader, kVertexShader + 0x100, false, 10},
      {"the handoff's own binding", kVertexShader, kPixelShader, kVertexShader + 0x100, true, 0},
      // A pass that binds the program itself, its activation replayed later.
      {"an activation the replay makes", 0, 0, 0, false, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ObserveBoundPair(row.vertex, row.pixel, row.published_vertex);
    // A new group for each row, so an accepted draw cannot influence the next one.
    NativeQueuedSceneGroup group;
    group.groupMaterial = material;
    group.materialInputsReady = true;
    group.geometryHandoff.pending = 1;
    group.materialHandoff.activation_pending = row.material_handoff ? 1 : 0;
    group.activationByHandoff = row.by_handoff;
    const GuestReader reader(world.base());
    PPCContext ctx{};
    NativeQueuedGroupCall call{group, kQueue, kDevice, reader, ctx, world.base(), 1, 0, published};
    NativePublishedInstanceDraw result;
    // Taken only after ObserveBoundPair has released its own lock, and held until the row ends,
    // because the draw is built with the bridge locked.
    BridgeGateAndMutex locks(bridge);
    EXPECT_EQ(BuildPublishedInstanceDraw(call, kInstance, result), row.code);
    EXPECT_EQ(result.instance != nullptr, row.code == 0);
  }
  // The thread's view and the bridge outlive the test, so the scene is released in both places.
  ThisThreadRenderView().scene.reset();
  {
    BridgeLock lock(bridge);
    bridge.retained_scene.reset();
    bridge.frame_open = false;
  }
  FLAGS_qel_native_scene_geometry_owned_storage_() = false;
  FLAGS_qel_native_scene_material_owned_storage_() = false;
}

// The camera comes from the bound view in all three rows. The viewport is the bound one if it has
// any, else the group's, else the whole target, here 640 by 360 with depth 0 to 1.
TEST(QueuedGroupBatchViewTest, TheBoundCameraWithTheBoundTheGroupsOrTheTargetsViewport) {
  NativeSceneView bound;
  bound.view[3] = 5.0f;
  bound.view_projection[0] = 2.0f;
  bound.view_projection_engaged = true;
  NativeSceneView group;
  // A value other than the bound camera's 5, so a view taken from the group by mistake would show.
  group.view[3] = 7.0f;
  NativeSceneView group_viewport = group;
  group_viewport.viewport = {10, 20, 30, 40, 0, 1};
  NativeSceneView bound_viewport = bound;
  bound_viewport.viewport = {1, 2, 3, 4, 0, 1};
  bound_viewport.scissor = {1, 2, 3, 4};
  const struct {
    const char* name;
    const NativeSceneView& group;
    const NativeSceneView& bound;
    std::array<float, 6> viewport;
  } rows[] = {
      {"the target's", group, bound, {0, 0, 640, 360, 0, 1}},
      {"the group's", group_viewport, bound, {10, 20, 30, 40, 0, 1}},
      {"the bound", group_viewport, bound_viewport, {1, 2, 3, 4, 0, 1}},
  };
  for (const auto& row : rows) {
    const NativeSceneView view = QueuedGroupBatchView(row.group, row.bound, 640, 360);
    EXPECT_EQ(view.viewport, row.viewport) << row.name;
    EXPECT_EQ(view.view[3], 5.0f) << row.name;
    EXPECT_EQ(view.view_projection[0], 2.0f) << row.name;
    EXPECT_TRUE(view.view_projection_engaged) << row.name;
  }
}


// Code 15: with the scene sources and the transform audit on, a published
// world the guest has since changed is counted and logged; with either
// off nothing is compared.
TEST_F(PublishedStaticInstancesTest, TheFirstWorldAuditRunsOnlyWithSourcesAndTransformAuditOn) {
  NativeSceneInstance published;
  published.desc.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
  NativeSceneMatrix moved = published.desc.world;
  // Only the x translation changes, from 2 to 5, which is already enough for a mismatch.
  moved[12] = 5.0f;
  const struct {
    const char* name;
    bool sources;
    bool audit;
    bool same;
    bool passes;
    std::uint64_t checks;
  } rows[] = {
      {"audit off", true, false, false, true, 0},
      {"sources off", false, true, false, true, 0},
      {"unchanged", true, true, true, true, 1},
      {"moved", true, true, false, false, 1},
  };
  for (const auto& row : rows) {
    FLAGS_qel_native_scene_sources_owned_storage_() = row.sources;
    FLAGS_qel_native_scene_transform_audit_storage_() = row.audit;
    // The counters run on across rows and tests, so each row compares the difference and not the
    // total.
    const NativePublishedWorldAudits before = PublishedWorldAuditsForTest();
    qel::test::LogCapture log;
    EXPECT_EQ(AuditPublishedFirstWorld(published, row.same ? published.desc.world : moved, kOwner, kInstance),
              row.passes)
        << row.name;
    const NativePublishedWorldAudits after = PublishedWorldAuditsForTest();
    EXPECT_EQ(after.checks - before.checks, row.checks) << row.name;
    // A mismatch is counted exactly when the audit answers false, and the log line with owner and
    // instance appears in the same case.
    EXPECT_EQ(after.mismatches - before.mismatches, row.passes ? 0u : 1u) << row.name;
    EXPECT_EQ(log.Contains("Native published first world mismatch: owner=0x82330000 instance=0x82310000"),
              !row.passes)
        << row.name;
  }
  // The sources flag is not among those TearDown restores, so it must be turned off here.
  FLAGS_qel_native_scene_sources_owned_storage_() = false;
  FLAGS_qel_native_scene_transform_audit_storage_() = false;
}

}  // namespace
}  // namespace qel::native
