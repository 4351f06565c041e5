/*
 * Drives the preload of static scene geometry step by step and checks when a group is loaded,
 * compared, proved unchanged, deferred or withdrawn. The fixture wires real sources,
 * registrations, registries and a scene store to a recording mesh back end, and a step refreshes
 * the scene before it preloads. Tests change one input between two steps and read the result from
 * the counters and from the publication in the store. The last two tests leave the steps aside and
 * check the rules of registering buffers and committing their retained bytes.
 */
#include "native_graphics/hooks/frame/static_geometry_scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "native_graphics/bridge/native_write_subscriptions.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_resource_registries.h"
#include "native_graphics/resources/native_worker_pool.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/log_capture.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kArenaSize = 0x10000;
constexpr std::uint32_t kGroup = kArena;
constexpr std::uint32_t kDeclaration = kArena + 0x1000;
constexpr std::uint32_t kVertexShader = 0x5A000001;
constexpr std::uint32_t kSource = kArena + 0x2000;
constexpr std::uint32_t kPart = kArena + 0x2400;

std::uint32_t VertexBuffer() { return demo::StaticGroupVertexBuffer(kGroup); }
std::uint32_t IndexBuffer() { return demo::StaticGroupIndexBuffer(kGroup); }
std::uint32_t VertexData() { return kGroup + demo::kStaticGroupVertexData; }
std::uint32_t IndexData() { return kGroup + demo::kStaticGroupIndexData; }

// One static group of the scene sources (a source's part names it), its
// geometry record over a coloured triangle, its buffers registered with the
// hub, its declaration and vertex shader with the registries, and a mesh
// source over a recording back end.
class StaticGeometrySceneTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArena, kArenaSize, kReadWrite);
    demo::WriteStaticSceneGroup(poker, kGroup, {kDeclaration, kVertexShader, 0x5A000002});
    const std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
    std::memcpy(Host(kDeclaration), declaration.data(), declaration.size());
    RegisterNativeDeclaration(declarations, kDeclaration, declaration);
    registries.shaders[kVertexShader].bindings =
        std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>());
    ++registries.shader_generation;
    RegisterBuffers();
    sources.RegisterOwner(kSource, 0);
    const NativeScenePart part{kPart, 0, 0, 7, kGroup, std::nullopt};
    sources.SetOwnerParts(kSource, std::span<const NativeScenePart>(&part, 1));

    // The scene gets pointers and callbacks into this fixture, not copies, so a test can change a
    // registry or the store after SetUp and the next step sees it.
    StaticGeometrySceneParts parts;
    parts.sources = &sources;
    parts.hub = &hub;
    parts.buffers = &buffers;
    parts.declarations = &declarations;
    parts.registries = &registries;
    parts.existing_store = [this] { return &store; };
    // The flag is read at each call, which lets a test take the back end away once the group has
    // been loaded.
    parts.meshes.backend = [this]() -> std::shared_ptr<NativeRenderBackend> {
      if (!backend_ready) throw std::runtime_error("native scene geometry has no back end");
      return backend;
    };
    parts.meshes.shader = [this] { return colored_shader.View(); };
    parts.meshes.meshes = &meshes;
    parts.meshes.store = [this]() -> NativeRetainedSceneStore& { return store; };
    scene = std::make_unique<NativeStaticGeometryScene>(std::move(parts));
    call.reader = &reader;
    call.workers = &workers;
    call.settings = {8, 256, false};
  }

  // Only the vertex buffer takes the ready argument, the index buffer is registered as ready
  // regardless. With false, exactly one side of the geometry is therefore unusable.
  void RegisterBuffers(bool ready = true) {
    RegisterStaticGeometryBuffer(hub, buffers, VertexBuffer(), kStaticVertexBufferKind, VertexData(),
                                 demo::kStaticGroupVertexDataSize, demo::kStaticGroupStride, ready);
    RegisterStaticGeometryBuffer(hub, buffers, IndexBuffer(), kStaticIndexBufferKind, IndexData(),
                                 demo::kStaticGroupIndexDataSize, kStaticIndexFormat16, true);
  }

  // Refresh has to come first, so that the preload works on the groups the sources hold now. The
  // tick advances afterwards, which gives each step its own number.
  void Step() {
    scene->Refresh();
    PreloadStaticSceneGeometryLocked(state, *scene, call);
    ++call.scene_tick;
  }

  // Needs the group to be in the sources, because the lookup result is dereferenced. Once the
  // owner is forgotten, a test has to look at the store itself.
  std::uint64_t Identity() const { return sources.groups().FindByKey(kGroup)->second.revision; }
  // Searches by key and by the current revision of the group, so a publication made for an earlier
  // revision would not be found here.
  std::shared_ptr<const NativeSceneGroupGeometry> Published() const {
    return FindPublishedNativeSceneGroupGeometry(store, kGroup, Identity());
  }

  demo::GuestPoker poker{memory.virtual_membase()};
  std::shared_ptr<NativeRenderBackend> backend = std::make_shared<testing::MeshTestBackend>();
  const testing::MeshTestShader colored_shader{{testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
  NativeSceneSources sources;
  NativeWriteSubscriptionHub hub;
  StaticGeometryBufferTable buffers;
  NativeDeclarationRegistry declarations;
  NativeResourceRegistries registries;
  NativeRetainedSceneStore store;
  NativeMeshCache meshes{0x100000, 16, false};
  bool backend_ready = true;
  // Declared after the objects it points to, so it is destroyed before them.
  std::unique_ptr<NativeStaticGeometryScene> scene;
  NativeWorkerPool workers{2};
  StaticGeometryPreloadState state;
  StaticGeometryPreloadCall call;
};

TEST_F(StaticGeometrySceneTest, TheSourcesGroupIsBuiltPublishedAndThenProvedUnchanged) {
  Step();
  // A reference to the live counters, so the later checks see what the further steps add.
  const StaticGeometryPreloadCounters& c = state.counters;
  ASSERT_EQ(c.loaded, 1u) << "deferred=" << c.deferred;
  const auto published = Published();
  ASSERT_NE(published, nullptr);
  ASSERT_TRUE(published->handoff.has_value());
  EXPECT_EQ(*published->handoff,
            (NativeSceneGeometryHandoff{VertexBuffer(), IndexBuffer(), kDeclaration, demo::kStaticGroupStride,
                                        demo::kStaticGroupIndexCount, state.records.at(kGroup).description.shading,
                                        kVertexShader}));
  EXPECT_EQ(published->geometry->backend(), backend);
  // The commit kept the bytes the mesh was built from in both registrations.
  const NativeRetainedBytes vertex_bytes = buffers.buffers.at(VertexBuffer()).retained;
  ASSERT_NE(vertex_bytes, nullptr);
  // The hub holds the bytes weakly and the buffer table holds them strongly. Both must lead to the
  // same object, not merely to equal bytes.
  EXPECT_EQ(hub.geometry.buffers.at(VertexBuffer()).retained.lock(), vertex_bytes);
  EXPECT_NE(buffers.buffers.at(IndexBuffer()).retained, nullptr);

  // Every step compares until the registrations were used 8 times; from
  // then on the cheap proof holds.
  for (int step = 0; step < 11; ++step) Step();
  EXPECT_EQ(c.loaded, 1u);
  EXPECT_EQ(c.deferred, 0u);
  // The twelve steps divide into one load, seven comparisons and four cheap proofs. The load and
  // the seven comparisons make up the eight uses set by the first value of call.settings.
  EXPECT_EQ(c.verified, 7u);
  EXPECT_EQ(c.unchanged, 4u);
  EXPECT_EQ(Published(), published) << "an unchanged group keeps its publication";

  // The scene's publication carries it to the draw paths.
  const NativeScenePublicationRef publication = PublishNativeScene(store, 1, sources.Publish(), nullptr, {});
  const auto* entry = publication->group_geometry.FindByKey(kGroup);
  ASSERT_NE(entry, nullptr);
  // Compares pointers: the publication shares the stored object and does not rebuild or copy it.
  EXPECT_EQ(*entry, published);
}

TEST_F(StaticGeometrySceneTest, AGroupLeavingTheSourcesLosesItsPublicationAndRecord) {
  Step();
  ASSERT_NE(Published(), nullptr);
  sources.ForgetOwner(kSource);
  Step();
  // The store is checked directly, as Published needs a group that is still in the sources.
  EXPECT_TRUE(store.group_geometry.empty());
  EXPECT_TRUE(state.records.empty());
  EXPECT_TRUE(scene->Groups().empty());
}

// Declared ahead because ChangeCase holds a pointer to one of its methods, while the class itself
// needs ChangeCase complete as its parameter type.
class StaticGeometrySceneChangeTest;

// One change made between two steps, with the outcome expected from the second: either another
// load, or a deferral whose logged reason is given here.
struct ChangeCase {
  const char* name;
  void (StaticGeometrySceneChangeTest::*change)();
  // Empty: loaded again.
  const char* deferral;
  // A load over other bytes publishes another draw; the same bytes keep it.
  bool new_draw = false;
};

class StaticGeometrySceneChangeTest : public StaticGeometrySceneTest, public ::testing::WithParamInterface<ChangeCase> {
 public:
  // Writes to memory directly, without a writer transaction, so nothing tells the hub. Only a
  // comparison of the bytes can notice it.
  void WriteVertexByte() { Host(VertexData())[5] ^= 0x40; }
  // The detour through not ready makes this a changed registration with a new identity.
  // Registering twice with equal values would keep the old one and prove nothing.
  void RegisterAgain() {
    RegisterBuffers(false);
    RegisterBuffers(true);
  }
  void RegisterNotReady() { RegisterBuffers(false); }
  // Raises the index count in the group's geometry record to 6, although the index buffer covers a
  // single triangle. The registration stays as it was, so the two no longer agree.
  void CountPastTheIndices() { SetWord(kGroup + demo::kStaticGroupGeometry + 140, 6); }
  void DropBackEnd() {
    backend_ready = false;
    // The changed byte forces a new load, and it is the load that asks for the back end.
    WriteVertexByte();
  }
  // The range overlaps the first four bytes of the vertex data. The transaction is kept in a
  // member so that it stays open throughout the following step.
  void OpenWriter() { writer.emplace(&hub, GuestPhysicalRange{VertexData(), 4, true}, NativeWriterKind::kBulk); }
  // The group still names its declaration, but the lookup now throws. The text expected for this
  // case is the message of the MSVC standard library's map::at, so the case depends on that
  // library.
  void NoDeclaration() { declarations.clear(); }

  std::optional<NativeWriterTransaction> writer;
};

TEST_P(StaticGeometrySceneChangeTest, ReloadsOrDefersTheGroup) {
  const ChangeCase& c = GetParam();
  // Every step compares.
  call.settings = {0, 0, false};
  Step();
  ASSERT_EQ(state.counters.loaded, 1u);
  // Holding the old publication keeps its address from being reused, so the pointer comparison
  // further down is reliable.
  const auto before = Published();
  qel::test::LogCapture log;
  (this->*c.change)();
  Step();
  // Closed only after the step, since closing it earlier would take away the cause of the
  // deferral.
  writer.reset();
  if (std::string(c.deferral).empty()) {
    EXPECT_EQ(state.counters.loaded, 2u);
    EXPECT_NE(Published(), nullptr);
    // Two loads do not have to mean two publications: registering again loads the same bytes and
    // keeps the old object, while the changed byte gives a new one.
    EXPECT_EQ(Published() != before, c.new_draw);
  } else {
    EXPECT_EQ(state.counters.deferred, 1u);
    EXPECT_EQ(Published(), nullptr) << "a deferred group's geometry is withdrawn";
    EXPECT_TRUE(log.Contains(std::string("Native scene geometry preload deferred: ") + c.deferral));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StaticGeometrySceneChangeTest,
    ::testing::Values(
        ChangeCase{"UnreportedWrite", &StaticGeometrySceneChangeTest::WriteVertexByte, "", true},
        ChangeCase{"RegisteredAgain", &StaticGeometrySceneChangeTest::RegisterAgain, ""},
        ChangeCase{"NotReady", &StaticGeometrySceneChangeTest::RegisterNotReady,
                   "static preload requires registered physical geometry"},
        ChangeCase{"CountPastTheIndices", &StaticGeometrySceneChangeTest::CountPastTheIndices,
                   "unsupported native scene geometry extent"},
        ChangeCase{"NoBackEnd", &StaticGeometrySceneChangeTest::DropBackEnd, "native scene geometry has no back end"},
        ChangeCase{"OpenWriter", &StaticGeometrySceneChangeTest::OpenWriter,
                   "static preload geometry writer transaction is unavailable"},
        ChangeCase{"NoDeclaration", &StaticGeometrySceneChangeTest::NoDeclaration, "invalid map<K, T> key"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// With sampling on, the steps remember each group's registrations; any
// change between two steps still fails the proof there.
TEST_F(StaticGeometrySceneTest, StepsProveAgainOnlyWhatTheRecordSaw) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool proved;
  };
  std::optional<NativeWriterTransaction> writer;
  // Points into the group's declaration in guest memory. The original value is saved so that each
  // round of the loop can put it back.
  std::uint8_t* const declaration_byte = Host(kGroup + demo::kStaticGroupDeclarationNode + 31);
  const std::uint8_t declaration_word_byte = *declaration_byte;
  // The flag says whether the next step may still skip the comparison. Replacing an object by an
  // equal one, as with the declaration and the shader, must end the proof, whereas repeating an
  // identical registration must not.
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"registered again alike", [&] { RegisterBuffers(); }, true},
      {"forgotten and registered anew",
       [&] {
         ForgetStaticGeometryBuffer(hub, buffers, IndexBuffer());
         RegisterBuffers();
       },
       false},
      {"open writer", [&] { writer.emplace(&hub, GuestPhysicalRange{VertexData(), 4, true}, NativeWriterKind::kBulk); }, false},
      {"declaration object",
       [&] { RegisterNativeDeclaration(declarations, kDeclaration, demo::GuestColoredVertexDeclaration()); }, false},
      {"shader",
       [&] {
         registries.shaders[kVertexShader].bindings =
             std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>());
         ++registries.shader_generation;
       },
       false},
      {"another publication before it",
       [&] {
         // The added entry has a lower key than the group. The proof must survive it, because the
         // group's own publication has not changed.
         store.group_geometry.InsertOrAssign(std::make_shared<const NativeSceneGroupGeometry>(
             NativeSceneGroupGeometry{kGroup - 0x40, 1, nullptr, std::nullopt}));
       },
       true},
      {"publication", [&] { store.group_geometry.Erase(kGroup); }, false},
      {"source byte", [&] { *declaration_byte ^= 0x55; }, false},
  };
  for (const Case& c : cases) {
    // Steps until the group is proved unchanged again.
    std::uint64_t before = state.counters.unchanged;
    // A preceding case may have caused a reload, after which comparisons are due again before the
    // cheap proof returns. The limit of 40 steps makes a group that never settles fail the
    // assertion below instead of looping forever.
    for (int step = 0; step < 40 && state.counters.unchanged == before; ++step) Step();
    ASSERT_EQ(state.counters.unchanged, before + 1) << c.name;
    before = state.counters.unchanged;
    c.change();
    Step();
    // One step is enough to tell: the counter rises by one if the proof held, and stays if the
    // step had to compare, load or defer.
    EXPECT_EQ(state.counters.unchanged, before + (c.proved ? 1 : 0)) << c.name;
    // Undoes the writer and the byte, the two changes that would otherwise keep later rounds from
    // settling.
    writer.reset();
    *declaration_byte = declaration_word_byte;
  }
}

TEST_F(StaticGeometrySceneTest, ARepeatedRegistrationKeepsItsIdentityAndAChangedOneDoesNot) {
  const std::uint64_t identity = buffers.buffers.at(VertexBuffer()).identity;
  const std::uint64_t revision = hub.geometry.buffers.at(VertexBuffer()).revision;
  RegisterBuffers();
  EXPECT_EQ(buffers.buffers.at(VertexBuffer()).identity, identity);
  EXPECT_EQ(hub.geometry.buffers.at(VertexBuffer()).revision, revision);
  // Only the ready state differs from the registration before, and that alone must give a new
  // identity.
  RegisterBuffers(false);
  EXPECT_NE(buffers.buffers.at(VertexBuffer()).identity, identity);
  // Three refusals with one message: buffer address zero, the kind 2, and a range that leaves the
  // 32-bit address space, as 0xFFFFFFF0 + 0x20 is 0x100000010.
  EXPECT_EQ(ErrorOf([&] { RegisterStaticGeometryBuffer(hub, buffers, 0, 0, VertexData(), 16, 16, true); }),
            "invalid native geometry registration");
  EXPECT_EQ(ErrorOf([&] { RegisterStaticGeometryBuffer(hub, buffers, VertexBuffer(), 2, VertexData(), 16, 16, true); }),
            "invalid native geometry registration");
  EXPECT_EQ(
      ErrorOf([&] { RegisterStaticGeometryBuffer(hub, buffers, VertexBuffer(), 0, 0xFFFFFFF0u, 0x20, 16, true); }),
      "invalid native geometry registration");
  ForgetStaticGeometryBuffer(hub, buffers, VertexBuffer());
  // Forgetting has to clear the table and the hub alike, as registration enters the buffer in
  // both.
  EXPECT_FALSE(buffers.buffers.contains(VertexBuffer()));
  EXPECT_FALSE(hub.geometry.buffers.contains(VertexBuffer()));
}

TEST_F(StaticGeometrySceneTest, ACommitRefusesWhatMovedSinceTheLookupAndChangesNothing) {
  const auto bytes = [](std::uint32_t size) { return std::make_shared<const std::vector<std::uint8_t>>(size); };
  // Builds one side as a lookup would observe it at this moment: identity, revision and the number
  // of writers begun so far. It is called anew for each case, so a counter raised by an earlier
  // case does no harm.
  const auto side = [&](std::uint32_t buffer) {
    const NativeGeometryRegistration& r = hub.geometry.buffers.at(buffer);
    return StaticGeometryCommitSide{buffer, r.identity, {r.identity, r.revision, hub.writers_begun}};
  };
  struct Case {
    const char* name;
    std::function<void(StaticGeometryCommitSide&, StaticGeometryCommitSide&)> change;
    std::uint32_t vertex_size;
  };
  const Case cases[] = {
      {"as observed", [](auto&, auto&) {}, demo::kStaticGroupVertexDataSize},
      {"a writer begun since", [&](auto&, auto&) { ++hub.writers_begun; }, demo::kStaticGroupVertexDataSize},
      {"another revision", [](auto& v, auto&) { ++v.observation[1]; }, demo::kStaticGroupVertexDataSize},
      {"another identity", [](auto&, auto& i) { ++i.identity; }, demo::kStaticGroupVertexDataSize},
      {"bytes of another size", [](auto&, auto&) {}, demo::kStaticGroupVertexDataSize + 4},
  };
  for (const Case& c : cases) {
    StaticGeometryCommitSide vertex = side(VertexBuffer());
    StaticGeometryCommitSide index = side(IndexBuffer());
    c.change(vertex, index);
    const NativeRetainedBytes v = bytes(c.vertex_size), i = bytes(demo::kStaticGroupIndexDataSize);
    // A commit covers both buffers or neither. Most cases spoil the vertex side and one the index
    // side, and a single mismatch must refuse the whole.
    const bool committed = CommitNativeGeometrySources(hub, buffers, vertex, v, index, i);
    EXPECT_EQ(committed, std::string(c.name) == "as observed") << c.name;
    // The vertex side is checked in the table and the index side in the hub, so a commit that
    // stopped halfway would show up. The comparison is by pointer, since the bytes are all zero
    // and would be equal anyway.
    EXPECT_EQ(buffers.buffers.at(VertexBuffer()).retained == v, committed) << c.name;
    EXPECT_EQ(hub.geometry.buffers.at(IndexBuffer()).retained.lock() == i, committed) << c.name;
    if (committed) {
      // Drops what was committed, so that the refused cases start with nothing retained on the two
      // sides they check.
      buffers.buffers.at(VertexBuffer()).retained = nullptr;
      hub.geometry.buffers.at(IndexBuffer()).retained.reset();
    }
  }
  // An open writer over the index data blocks it too.
  const NativeWriterTransaction open(&hub, GuestPhysicalRange{IndexData(), 2, true}, NativeWriterKind::kBulk);
  EXPECT_FALSE(CommitNativeGeometrySources(hub, buffers, side(VertexBuffer()), bytes(demo::kStaticGroupVertexDataSize),
                                           side(IndexBuffer()), bytes(demo::kStaticGroupIndexDataSize)));
}

}  // namespace
}  // namespace qel::native::test
