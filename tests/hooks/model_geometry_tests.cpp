/*
 * Drives model geometry and the model pass recording from guest records to back-end calls. The
 * base fixture registers a quad's vertex and index buffers as tracked; Resolve() reads the layout
 * through a draw item's chain and answers a retained draw, built or taken from the cache, while
 * the tests watch builds, hits and compared snapshots. The derived fixtures add an open scene,
 * shaders and cached material programs, and Record() sends the batch to the pass services, which
 * record groups or decline with a reason. The bridge is one shared instance, so set-up fills it
 * under its mutex and tear-down empties it.
 */
#include "native_graphics/hooks/draw/native_model_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "hooks/scene_capture_test_sets.h"
#include "native_graphics/bridge/native_bone_worlds.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "resources/surface_recording_backend.h"
#include "test_support/log_capture.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_model_pass_services.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kVertexData = kWritable + 0x1000;
constexpr std::uint32_t kIndexData = kWritable + 0x2000;
// Draw items lie 0x400 apart, because Chain() places two more records at +0x100 and +0x200 of an
// item.
constexpr std::uint32_t kDrawItem = kWritable + 0x3000;
constexpr std::uint32_t kSecondItem = kWritable + 0x3400;
constexpr std::uint32_t kThirdItem = kWritable + 0x3800;
constexpr std::uint32_t kDeclaration = kWritable + 0x4000;
constexpr std::uint32_t kVertexBuffer = kWritable + 0x5000;
constexpr std::uint32_t kIndexBuffer = kWritable + 0x5100;
constexpr std::uint32_t kBatch = kWritable + 0x6000;
constexpr std::uint32_t kVertexShader = 0x5A000001;
constexpr std::uint32_t kOtherShader = 0x5A000002;
// Writes are reported by physical address, so the buffers are registered with these as well as
// with their guest addresses.
constexpr std::uint32_t kVertexPhysical = 0x00401000;
constexpr std::uint32_t kIndexPhysical = 0x00402000;
constexpr std::uint32_t kStride = 16;
constexpr std::uint32_t kVertexCount = 4;

class TestPipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

// A back end whose buffer creation can run the test's hook (a writer that
// races the build), with pipelines and a recorder for the recording tests.
class HookedBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    // The hook runs before the buffer is made, that is, while a geometry build is under way.
    if (on_create) on_create();
    return std::make_unique<testing::MeshTestBuffer>(++created, desc, initial);
  }
  // One pipeline for every description, as a back end's cache answers
  // equal ones.
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc&) override {
    // The pipeline is created once and owned by the vector; callers get a plain pointer that is
    // valid as long as the back end lives.
    if (pipelines.empty()) pipelines.push_back(std::make_unique<TestPipeline>());
    return pipelines.front().get();
  }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }
  std::function<void()> on_create;
  int created = 0;
  std::vector<std::unique_ptr<TestPipeline>> pipelines;
  testing::MeshTestRecorder recorder;
};

// One batch over a tracked vertex and index buffer of a coloured quad, a
// draw item whose +108 chain names the vertex shader, the declaration and
// the shader registered, and a recording back end as the scene's.
class ModelGeometryTest : public GuestMemoryTest {
 public:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    const std::vector<std::uint8_t> vertices = demo::GuestColoredQuadVertices(-1, 1, 1, -1, 0.5f, 0xFF00FF00);
    std::memcpy(Host(kVertexData), vertices.data(), vertices.size());
    const std::vector<std::uint8_t> indices = demo::GuestQuadIndices16();
    std::memcpy(Host(kIndexData), indices.data(), indices.size());
    Chain(kDrawItem, kVertexShader);
    Chain(kSecondItem, kVertexShader);
    SetVerify(8, 256, false);
    // The lambda captures this and sits in global state, so TearDown() must clear it before the
    // fixture goes. Only the two known keys get a shader; another key gives nullopt, which ends in
    // no geometry.
    SetNativeModelVertexShaderSourceForTest([this](std::uint32_t key) -> std::optional<NativeModelVertexShader> {
      if (key != kVertexShader && key != kOtherShader) return std::nullopt;
      return NativeModelVertexShader{shader.View(), key, nullptr};
    });
    const std::lock_guard lock(bridge().mutex);
    hub().reuse_disabled = false;
    RegisterNativeDeclaration(ResourcesLocked(bridge()).declarations, kDeclaration,
                              demo::GuestColoredVertexDeclaration());
    bridge().scene_backend = backend;
    ModelGeometryCacheLocked(bridge()) = NativeModelGeometryCache{};
    Register();
  }
  void TearDown() override {
    {
      // What the fixture put into the shared bridge is taken out here, or the next test would find
      // stale buffers, cached draws and this test's back end.
      const std::lock_guard lock(bridge().mutex);
      TrackedModelBuffers().Remove(kVertexBuffer);
      TrackedModelBuffers().Remove(kIndexBuffer);
      ModelGeometryCacheLocked(bridge()) = NativeModelGeometryCache{};
      ResourcesLocked(bridge()).declarations.erase(kDeclaration);
      ResourcesLocked(bridge()).indexed_mesh_cache.Clear();
      bridge().scene_backend.reset();
      hub().reuse_disabled = false;
    }
    SetNativeModelVertexShaderSourceForTest(nullptr);
    SetVerify(8, 256, false);
    GuestMemoryTest::TearDown();
  }

  static Bridge& bridge() { return BridgeInstance(); }
  static NativeWriteSubscriptionHub& hub() { return NativePhysicalWriterRegistry().hub(); }
  static void SetVerify(std::int32_t initial, std::int32_t interval, bool audit) {
    FLAGS_qel_native_geometry_verify_initial_storage_() = initial;
    FLAGS_qel_native_geometry_verify_interval_storage_() = interval;
    FLAGS_qel_native_retirement_audit_storage_() = audit;
  }

  void Chain(std::uint32_t item, std::uint32_t key) {
    // Three links lead to the shader key. For kDrawItem the word at +108 holds item + 0x100, the
    // word there holds item + 0x200, and the word there is the key.
    SetWord(item + 108, item + 0x100);
    SetWord(item + 0x100, item + 0x200);
    SetWord(item + 0x200, key);
  }

  // Bridge mutex held.
  void Register() {
    NativeWriteSubscriptions& buffers = TrackedModelBuffers();
    buffers.Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData, kStride, kVertexCount,
                     kVertexPhysical);
    // Six two-byte indices, the quad's two triangles.
    buffers.Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, 6, kIndexPhysical);
    batch.batch = kBatch;
    batch.declaration = kDeclaration;
    batch.stride = kStride;
    batch.index_count = 6;
    batch.vertex_buffer_object = kVertexBuffer;
    batch.index_buffer_object = kIndexBuffer;
    // The batch copies the generations of this very registration. Registering a buffer again moves
    // its generation on, and a batch still holding the old one is refused.
    batch.vertex_generation = buffers.Find(kVertexBuffer)->generation;
    batch.index_generation = buffers.Find(kIndexBuffer)->generation;
    batch.slots = {kDrawItem, kSecondItem};
  }

  // Fresh subscriptions (requests from 0) and empty caches.
  void Reset() {
    const std::lock_guard lock(bridge().mutex);
    ModelGeometryCacheLocked(bridge()) = NativeModelGeometryCache{};
    ResourcesLocked(bridge()).indexed_mesh_cache.Clear();
    Register();
  }

  std::shared_ptr<const NativeRetainedDraw> Resolve(std::uint32_t item = kDrawItem) {
    // One lock spans both steps, so the bridge's records cannot change between reading the layout
    // and resolving it.
    const std::lock_guard lock(bridge().mutex);
    const NativeModelDrawLayout layout = ReadNativeModelLayout(reader, batch, item);
    return ResolveNativeModelGeometry(bridge(), reader, layout, batch);
  }
  std::string ResolveError() {
    try {
      // The lock inside Resolve() is released as the exception unwinds, so the test can lock again
      // afterwards.
      Resolve();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // The cache is copied under the lock: counters read from it are a snapshot, and a later
  // Resolve() does not change them.
  NativeModelGeometryCache Cache() {
    const std::lock_guard lock(bridge().mutex);
    return ModelGeometryCacheLocked(bridge());
  }

  std::shared_ptr<HookedBackend> backend = std::make_shared<HookedBackend>();
  const testing::MeshTestShader shader{{testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
  NativeModelBatchLayout batch;
};

TEST_F(ModelGeometryTest, ReadsTheLayoutThroughTheDrawItemChain) {
  const NativeModelDrawLayout layout = ReadNativeModelLayout(reader, batch, kDrawItem);
  EXPECT_EQ(layout, (NativeModelDrawLayout{kVertexBuffer, kIndexBuffer, kDeclaration, kStride, 6, kDrawItem,
                                           kVertexShader}));
}

TEST_F(ModelGeometryTest, DrawItemsNearTheTopOfTheAddressSpace) {
  struct Case {
    std::uint32_t item;
    const char* error;
  };
  // The chain's first link is at item + 108 (0x6C). 0xFFFFFF91 gives 0xFFFFFFFD, where a four-byte
  // word no longer fits, and the next two are alike; 0xFFFFFF94 gives exactly 2^32, so the sum
  // itself overflows and the error differs.
  for (const Case& c : {Case{0xFFFFFF91, "invalid guest shader address"}, Case{0xFFFFFF92, "invalid guest shader address"},
                        Case{0xFFFFFF93, "invalid guest shader address"},
                        Case{0xFFFFFF94, "guest shader reference overflow"}}) {
    EXPECT_EQ(ErrorOf([&] { ReadNativeModelLayout(reader, batch, c.item); }), c.error) << std::hex << c.item;
  }
  // A null first link is refused by the same address check when it is followed.
  SetWord(kDrawItem + 108, 0);
  EXPECT_EQ(ErrorOf([&] { ReadNativeModelLayout(reader, batch, kDrawItem); }), "invalid guest shader address");
}

TEST_F(ModelGeometryTest, BuildsOnceAndReusesTheRetainedDraw) {
  const std::shared_ptr<const NativeRetainedDraw> first = Resolve();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->backend(), bridge().scene_backend);
  EXPECT_EQ(first->index_count(), 6u);
  EXPECT_EQ(Resolve(), first);
  EXPECT_EQ(Cache().builds, 1u);
  EXPECT_EQ(Cache().hits, 1u);
  // Taken only after the last Resolve() and Cache(), which lock this mutex themselves.
  const std::lock_guard lock(bridge().mutex);
  const NativeTrackedModelBuffer* vertex = TrackedModelBuffers().Find(kVertexBuffer);
  ASSERT_NE(vertex->vertex_snapshot, nullptr) << "the build is committed to the records";
  // 16 bytes * 4 vertices = 64 bytes, the whole vertex buffer.
  EXPECT_EQ(vertex->vertex_snapshot->size(), kStride * kVertexCount);
  EXPECT_NE(TrackedModelBuffers().Find(kIndexBuffer)->index_snapshot, nullptr);
}

TEST_F(ModelGeometryTest, UnusableBuffersGiveNoGeometry) {
  struct Case {
    const char* name;
    std::function<void(ModelGeometryTest&)> change;
  };
  const Case cases[] = {
      {"vertex generation 0", [](ModelGeometryTest& t) { t.batch.vertex_generation = 0; }},
      {"index generation 0", [](ModelGeometryTest& t) { t.batch.index_generation = 0; }},
      {"stride mismatch", [](ModelGeometryTest& t) { t.batch.stride = 32; }},
      {"re-registered vertex buffer",
       [](ModelGeometryTest&) {
         // The buffer gets a new generation while the batch keeps the one from Register(), so the
         // batch is stale.
         const std::lock_guard lock(bridge().mutex);
         TrackedModelBuffers().Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData, kStride,
                                        kVertexCount, kVertexPhysical);
       }},
      {"no physical range",
       [](ModelGeometryTest& t) {
         const std::lock_guard lock(bridge().mutex);
         TrackedModelBuffers().Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, 6, std::nullopt);
         // The batch takes the new generation, so the missing physical range is the only reason
         // left to refuse.
         t.batch.index_generation = TrackedModelBuffers().Find(kIndexBuffer)->generation;
       }},
      {"unknown vertex shader", [](ModelGeometryTest& t) { t.Chain(kDrawItem, 0x5A0000FF); }},
  };
  for (const Case& c : cases) {
    {
      const std::lock_guard lock(bridge().mutex);
      // Register() sets the batch fields and both buffers right again before a case. It does not
      // undo Chain(), so the case with the unknown shader has to stay last.
      Register();
    }
    c.change(*this);
    EXPECT_EQ(Resolve(), nullptr) << c.name;
  }
}

TEST_F(ModelGeometryTest, AnUnknownDeclarationThrows) {
  {
    const std::lock_guard lock(bridge().mutex);
    ResourcesLocked(bridge()).declarations.erase(kDeclaration);
  }
  // Unlike the cases above, which give null, a declaration that is not registered throws, and the
  // text is that of a failed map lookup.
  EXPECT_EQ(ResolveError(), "invalid map<K, T> key");
}

// Calls that compared guest bytes, of `calls` resolutions of unchanged
// geometry; every one answers the first build.
std::vector<int> ComparedCalls(const std::function<std::shared_ptr<const NativeRetainedDraw>()>& resolve, int calls) {
  std::vector<int> compared;
  const std::shared_ptr<const NativeRetainedDraw> first = resolve();
  EXPECT_NE(first, nullptr);
  // Call 0 is the build and is listed without looking at the counter.
  compared.push_back(0);
  for (int i = 1; i < calls; ++i) {
    // A call compared bytes if the hub's compared_snapshots moved while it ran. The counter
    // belongs to the shared hub, so only differences count.
    const std::uint64_t before = NativePhysicalWriterRegistry().hub().compared_snapshots;
    EXPECT_EQ(resolve(), first) << i;
    if (NativePhysicalWriterRegistry().hub().compared_snapshots != before) compared.push_back(i);
  }
  return compared;
}

TEST_F(ModelGeometryTest, TheVerificationSchedule) {
  struct Case {
    const char* name;
    std::int32_t initial;
    std::int32_t interval;
    bool audit;
    int calls;
    std::vector<int> compared;
  };
  std::vector<int> every(20);
  for (int i = 0; i < 20; ++i) every[i] = i;
  // With 8 and 256, calls 0 to 7 compare, then those whose number is a multiple of 256: 256 and
  // 512 of 600, the next being 768.
  const Case cases[] = {
      {"defaults: 0 to 7, then 256 and 512", 8, 256, false, 600, {0, 1, 2, 3, 4, 5, 6, 7, 256, 512}},
      {"interval 0 compares every call", 8, 0, false, 20, every},
      {"the retirement audit compares every call", 8, 256, true, 20, every},
  };
  for (const Case& c : cases) {
    // The request count lives in the subscriptions, so each case needs fresh ones, or it would
    // start in the middle of the schedule.
    Reset();
    SetVerify(c.initial, c.interval, c.audit);
    EXPECT_EQ(ComparedCalls([this] { return Resolve(); }, c.calls), c.compared) << c.name;
    EXPECT_EQ(Cache().builds, 1u) << c.name << ": the retained draw is reused";
  }
}

TEST_F(ModelGeometryTest, ANotifiedWriteComparesInsideTheSampledRange) {
  const std::shared_ptr<const NativeRetainedDraw> first = Resolve();
  // After call 0 and these twenty, the next is call 21, between 8 and 256, where the default
  // schedule compares nothing.
  for (int i = 0; i < 20; ++i) Resolve();
  const std::uint64_t before = hub().compared_snapshots;
  Resolve();
  EXPECT_EQ(hub().compared_snapshots, before) << "in the sampled range nothing compares";
  {
    // The notification runs under the hub's mutex, not the bridge's. It names the first 4 bytes of
    // the vertex buffer by physical address.
    const std::lock_guard lock(hub().mutex);
    NotifyBufferUpdateSubscriptions(hub(), kVertexPhysical, 4);
  }
  EXPECT_EQ(Resolve(), first) << "same bytes: the retained draw stays";
  EXPECT_GT(hub().compared_snapshots, before);
  EXPECT_EQ(Cache().builds, 2u) << "a new write counter is a new proof";
}

TEST_F(ModelGeometryTest, DrawItemsSharingAShaderKeyShareAnEntry) {
  ASSERT_NE(Resolve(kDrawItem), nullptr);
  ASSERT_NE(Resolve(kSecondItem), nullptr);
  EXPECT_EQ(Cache().entries.size(), 1u);
  // Two items with one key resolve to one entry; a new key on the second item adds an entry and
  // leaves the first in place.
  Chain(kSecondItem, kOtherShader);
  ASSERT_NE(Resolve(kSecondItem), nullptr);
  EXPECT_EQ(Cache().entries.size(), 2u);
}

TEST_F(ModelGeometryTest, AWriterRacingTheBuildRefusesTheCommit) {
  backend->on_create = [] {
    // The transaction opens and closes inside the buffer creation, so a writer has come and gone
    // before the build can commit. The build must notice that and publish nothing, neither the
    // draw to its entry nor a snapshot to the buffer record.
    NativeWriterTransaction racing(&NativePhysicalWriterRegistry().hub(), {}, NativeWriterKind::kBulk);
  };
  EXPECT_EQ(ResolveError(), "native scene geometry changed before publication");
  EXPECT_TRUE(Cache().entries.begin()->second.draw == nullptr) << "the entry keeps its previous contents";
  const std::lock_guard lock(bridge().mutex);
  EXPECT_EQ(TrackedModelBuffers().Find(kVertexBuffer)->vertex_snapshot, nullptr);
}

TEST_F(ModelGeometryTest, TheRecordingDeclinesWithoutAnOpenSceneFrame) {
  NativeModelLayout layout;
  layout.batches.emplace_back().draws.push_back(batch);
  const std::vector<NativeModelDrawItem> items{{0, 0, kDrawItem}};
  const NativeDrawMaterialState initial;
  NativeModelPassRecordRequest request;
  request.reader = &reader;
  request.layout = &layout;
  request.items = items;
  request.initial = &initial;
  // With the frame closed the recording stops at its scene check, so the request can leave out the
  // device, the bone worlds and the palette.
  bridge().frame_open = false;
  const NativeModelPassRecording recording = DefaultNativeModelPassServices().record(request);
  ASSERT_TRUE(recording.declined.has_value());
  EXPECT_EQ(*recording.declined, NativeModelPassReason::kScene);
  EXPECT_TRUE(recording.handoffs.empty());
  EXPECT_EQ(Cache().builds, 0u) << "nothing resolved before the scene check";
}

constexpr std::uint32_t kSceneOwner = 0x82011000;
// The guest device, of which the pass reads the viewport words at +0x3058.
constexpr std::uint32_t kDevice = kWritable + 0xA000;
constexpr std::uint32_t kVertexKey = 0x1111;
constexpr std::uint32_t kPixelKey = 0x2222;
constexpr std::array<std::uint8_t, 4> kCode = {1, 2, 3, 4};

// 16 big-endian floats from `first` on.
std::vector<std::uint8_t> GuestMatrix(float first) {
  // GuestMatrix(20), for example, holds 20.0 to 35.0; the different starts tell world, view and
  // projection apart.
  std::vector<std::uint8_t> bytes(64);
  for (int i = 0; i < 16; ++i) {
    kuv::StoreBE32(bytes.data() + 4 * i, std::bit_cast<std::uint32_t>(first + static_cast<float>(i)));
  }
  return bytes;
}

// The geometry above on an open full scene, its draw items' materials
// drawn by one published program (world, view and projection in the vertex
// constants) held in the program cache.
class ModelPassRecordingTest : public ModelGeometryTest {
 public:
  void SetUp() override {
    ModelGeometryTest::SetUp();
    // Prepare() is separate from SetUp() so that the table of reasons can rebuild the fixture
    // between cases.
    Prepare();
  }
  // The scene, shaders, parameters and program cache as the fixture makes them.
  void Prepare() {
    const std::lock_guard lock(bridge().mutex);
    // The programs are dropped first, because Publish() may append slots to an entry and a second
    // run would otherwise double them.
    ResourcesLocked(bridge()).model_pass_programs.reset();
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge());
    scenes.scenes.insert_or_assign(
        kSceneOwner, NativeFullScene(NativeRenderSurface(surfaces, 8, 8, kNativeSceneColourFormat, 1),
                                     NativeDepthTarget(surfaces, 8, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1));
    // The owner is the key of the scene just stored; with 0 here the recording declines for want
    // of a scene.
    scenes.open_owner = kSceneOwner;
    bridge().frame_open = true;
    // The whole 8 x 8 target, depth 0 to 1, the scissor on it.
    const std::uint32_t viewport[10] = {0, 0, 8, 8, 0, 0x3F800000, 0, 0, 8, 8};
    for (std::uint32_t i = 0; i < 10; ++i) kuv::StoreBE32(Host(kDevice + 0x3058 + 4 * i), viewport[i]);
    NativeResourceRegistries& registries = ResourcesLocked(bridge()).registries;
    const FakeShaderReflection table = Vertex();
    RegisteredShader vertex;
    vertex.bindings = MakeTestSet(0, table).bindings;
    vertex.reversed_bindings = MakeTestSet(0, table).bindings;
    RegisteredShader pixel;
    pixel.bindings = MakeTestSet(1, Pixel()).bindings;
    // The table is captured by value, since the program keeps the lambda after this local is gone.
    const auto reflect_vertex = [table] { return MakeTestSet(0, table).bindings; };
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    program->backend = backend;
    program->vertex_shader = kVertexKey;
    program->pixel_shader = kPixelKey;
    // The program's stages carry the identities of the same bindings that are registered below.
    // They are read here, before std::move hands the two locals over.
    program->vertex_main = {vertex.bindings->BytecodeIdentity(), kCode, nullptr, {}, 0, 0, reflect_vertex};
    program->vertex_reversed = {vertex.reversed_bindings->BytecodeIdentity(), kCode, nullptr, {}, 0, 0, reflect_vertex};
    program->pixel = {pixel.bindings->BytecodeIdentity(), kCode, nullptr, {}, 0, 0,
                      [] { return MakeTestSet(1, Pixel()).bindings; }};
    registries.shaders.insert_or_assign(kVertexKey, std::move(vertex));
    registries.shaders.insert_or_assign(kPixelKey, std::move(pixel));
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    Parameters(*groups);
    Chain(kThirdItem, kVertexShader);
    for (const std::uint32_t item : {kDrawItem, kSecondItem, kThirdItem}) {
      // The published parameters and the entry's parameters are the same object, so the cached
      // program belongs to the published material. Erasing the published ones makes the recording
      // decline with kProgram.
      ResourcesLocked(bridge()).material_parameters[item] = groups;
      NativeModelPassProgramEntry& entry = ModelPassProgramsLocked(bridge()).entries[item];
      auto material = std::make_shared<NativeSceneGroupMaterial>();
      material->address = item;
      material->program = program;
      // World and projection are equal in all three; only the third item's view starts at 30
      // instead of 20, which gives it a state of its own.
      material->constants = {{1, "g_mWorld", GuestMatrix(1), 0},
                             {1, "g_mView", GuestMatrix(item == kThirdItem ? 30.0f : 20.0f), 0},
                             {1, "g_mProjection", GuestMatrix(40), 0}};
      entry.parameters = groups;
      entry.material = material;
      Publish(entry, *material, *groups);
      // What its build read: the material's shader pair word.
      entry.capture.Append(item + 108, Host(item + 108), 4);
    }
  }
  void TearDown() override {
    {
      const std::lock_guard lock(bridge().mutex);
      // The scene state, the retained scene and the programs go before
      // ModelGeometryTest::TearDown() lets go of the scene's back end.
      FullSceneStateLocked(bridge()) = NativeFullSceneState{};
      bridge().frame_open = false;
      bridge().retained_scene.reset();
      ResourcesLocked(bridge()).registries.shaders.clear();
      ResourcesLocked(bridge()).material_parameters.clear();
      ResourcesLocked(bridge()).model_pass_programs.reset();
    }
    ModelGeometryTest::TearDown();
  }
  // The vertex stage's reflection, and the material's published
  // parameters, slots and values: none here, the constants drawn with.
  virtual FakeShaderReflection Vertex() const { return VertexTable(); }
  // These defaults do nothing. Prepare() calls them from SetUp(), not from a constructor, so a
  // derived fixture's versions are the ones that run.
  virtual void Parameters(NativeMaterialParameters::Groups&) {}
  virtual void Publish(NativeModelPassProgramEntry&, NativeSceneGroupMaterial&,
                       const NativeMaterialParameters::Groups&) {}
  static FakeShaderReflection Pixel() {
    FakeShaderReflection table;
    table.AddBuffer("cb0", 0, 16, {FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4)});
    return table;
  }

  // The batch's draw items; the third's material has another camera.
  NativeModelPassRecording Record(std::vector<std::uint32_t> slots = {kDrawItem, kSecondItem}) {
    // Layout batches and items are rebuilt on each call, while layout.skinned, the poses and the
    // palette stay as the test set them.
    layout.batches.clear();
    batch.slots = slots;
    layout.batches.emplace_back().draws.push_back(batch);
    items.clear();
    for (const std::uint32_t slot : slots) items.push_back({0, 0, slot});
    bone_worlds = {NativeGuestMatrixBytes{}};
    std::memcpy(bone_worlds[0].data(), GuestMatrix(60).data(), 64);
    NativeModelPassRecordRequest request;
    // The request only points into members of the fixture, so they must stay unchanged until
    // record() returns.
    request.reader = &reader;
    request.device = kDevice;
    request.layout = &layout;
    request.items = items;
    request.bone_worlds = bone_worlds;
    request.initial = &initial;
    request.poses = pose_span;
    request.palette = palette_;
    request.palette_capacity = capacity_;
    return DefaultNativeModelPassServices().record(request);
  }

  testing::SurfaceBackend surfaces;
  NativeModelLayout layout;
  std::vector<NativeModelDrawItem> items;
  std::vector<NativeGuestMatrixBytes> bone_worlds;
  NativeDrawMaterialState initial;
  std::span<const NativePoseMatrix> pose_span;
  std::uint32_t palette_ = 0;
  std::uint32_t capacity_ = 0;
};

TEST_F(ModelPassRecordingTest, ARigidModelIsRecordedInOneGroupOnTheOpenScene) {
  qel::test::LogCapture log;
  // The counter is not reset for a test, so the check compares it with the value before.
  const std::uint64_t flushes = NativeQueuedGroupFlushes();
  const NativeModelPassRecording recording = Record();
  ASSERT_FALSE(recording.declined.has_value())
      << NativeModelPassReasonName(*recording.declined) << "\n" << log.Text();
  EXPECT_EQ(recording.draws, 2u);
  EXPECT_EQ(recording.handoffs.size(), 2u);
  EXPECT_EQ(recording.programs.size(), 2u);
  EXPECT_EQ(NativeQueuedGroupFlushes(), flushes + 1) << "two draws of one state are one group";
  EXPECT_EQ(backend->recorder.calls.empty(), false) << "recorded on the scene's back end";
}

constexpr std::uint32_t kParameters = kWritable + 0x8000;
constexpr std::uint32_t kVectors = kWritable + 0x8100;
constexpr std::uint32_t kValues = kWritable + 0x8200;
// The palette is the fourth value block: kValues + 3 * 0x100.
constexpr std::uint32_t kPaletteValues = kValues + 0x300;

// A skinned material: the vertex stage declares a six-register
// "g_mWorldArray" whose global parameter keeps its values at the palette
// destination; world, view, projection and palette are the material's
// values over guest descriptors.
class ModelPassSkinnedRecordingTest : public ModelPassRecordingTest {
 public:
  FakeShaderReflection Vertex() const override {
    // Each matrix takes 64 bytes, so the palette starts at 192; its 96 bytes are six registers of
    // 16.
    return VertexTable({Matrix("g_mWorld", 0), Matrix("g_mView", 64, kClassMatrixColumns),
                        Matrix("g_mProjection", 128), FloatVariable("g_mWorldArray", 192, 96, kClassVector, 1, 4, 6)});
  }
  void Parameters(NativeMaterialParameters::Groups& groups) override {
    const char* names[] = {"g_mWorld", "g_mView", "g_mProjection", "g_mWorldArray"};
    for (std::uint32_t i = 0; i < 4; ++i) {
      const std::uint32_t registers = i == 3 ? 6 : 4;
      // A parameter record points to a vector record, which holds the address of the values at +0
      // and the register count at +8. For the palette, i = 3, the values are at kValues + 0x300 =
      // kPaletteValues.
      SetWord(kParameters + 16 * i, kVectors + 16 * i);
      SetWord(kVectors + 16 * i, kValues + 0x100 * i);
      SetWord(kVectors + 16 * i + 8, registers);
      groups.parameters[1].push_back({names[i], kParameters + 16 * i, registers, 200 + 8 * i});
      const std::vector<std::uint8_t> bytes = i == 3 ? std::vector<std::uint8_t>(96) : GuestMatrix(20.0f * i + 1);
      std::memcpy(Host(kValues + 0x100 * i), bytes.data(), bytes.size());
    }
  }
  void Publish(NativeModelPassProgramEntry& entry, NativeSceneGroupMaterial& material,
               const NativeMaterialParameters::Groups& groups) override {
    // The fixed constants of the base fixture are dropped: here the slots and values supply the
    // matrices.
    material.constants.clear();
    for (std::uint32_t i = 0; i < 4; ++i) {
      const NativeMaterialParameters::Parameter& parameter = groups.parameters[1][i];
      const std::uint32_t size = parameter.register_count * 16;
      // The size is 64 bytes for a matrix and 96 for the palette. Only the world's slot has 1 in
      // the last field.
      entry.slots.push_back({1, i, size, 0, static_cast<std::uint8_t>(i == 0 ? 1 : 0)});
      const std::uint8_t* bytes = Host(kValues + 0x100 * i);
      // The bytes come from guest memory, so Parameters() must have filled it; Prepare() calls it
      // first.
      material.values.push_back({0, parameter.name, std::vector<std::uint8_t>(bytes, bytes + size), 1});
    }
  }

  NativeModelPassRecording RecordSkinned(std::uint32_t palette, std::uint32_t capacity) {
    layout.skinned = 1;
    poses = {NativePoseMatrix{}, NativePoseMatrix{}};
    for (std::size_t k = 0; k < poses.size(); ++k) poses[k][0] = static_cast<float>(k + 1);
    palette_ = palette;
    capacity_ = capacity;
    pose_span = poses;
    return Record();
  }

  std::vector<NativePoseMatrix> poses;
};

TEST_F(ModelPassSkinnedRecordingTest, TheBonePaletteIsBoundWhereTheMaterialReadsIt) {
  qel::test::LogCapture log;
  const std::uint64_t flushes = NativeQueuedGroupFlushes();
  // The destination equals the address the palette parameter's vector points at, and two bones fit
  // its six registers, so the pass accepts the palette.
  const NativeModelPassRecording recording = RecordSkinned(kPaletteValues, 2);
  ASSERT_FALSE(recording.declined.has_value())
      << NativeModelPassReasonName(*recording.declined) << "\n" << log.Text();
  EXPECT_EQ(recording.draws, 2u);
  EXPECT_EQ(NativeQueuedGroupFlushes(), flushes + 1);
}

// A skinned material may take every world from its palette.
class ModelPassPaletteOnlyRecordingTest : public ModelPassSkinnedRecordingTest {
 public:
  FakeShaderReflection Vertex() const override {
    return VertexTable({Matrix("g_mView", 64, kClassMatrixColumns), Matrix("g_mProjection", 128),
                        FloatVariable("g_mWorldArray", 192, 96, kClassVector, 1, 4, 6)});
  }
};

TEST_F(ModelPassPaletteOnlyRecordingTest, AMaterialWithoutAWorldMatrixIsRecorded) {
  qel::test::LogCapture log;
  const NativeModelPassRecording recording = RecordSkinned(kPaletteValues, 2);
  ASSERT_FALSE(recording.declined.has_value())
      << NativeModelPassReasonName(*recording.declined) << "\n" << log.Text();
  EXPECT_EQ(recording.draws, 2u);
  // A rigid model needs the world its meshes are drawn at.
  layout.skinned = 0;
  // Only layout.skinned has changed; the palette and poses from the call before are still set.
  // Without a world matrix in the vertex stage the rigid model is declined with kPassState.
  const NativeModelPassRecording rigid = Record();
  ASSERT_TRUE(rigid.declined.has_value());
  EXPECT_EQ(*rigid.declined, NativeModelPassReason::kPassState);
}

TEST_F(ModelPassSkinnedRecordingTest, APaletteTheMaterialDoesNotReadDeclinesAndRecordsNothing) {
  struct Case {
    const char* name;
    std::uint32_t palette;
    std::uint32_t capacity;
  };
  // The cases each break one condition: a destination 48 bytes past the parameter's values, a
  // capacity of 0, and three bones where six registers hold two.
  for (const Case& c : {Case{"another destination", kPaletteValues + 48, 2}, Case{"no bones", kPaletteValues, 0},
                        Case{"more bones than the constant holds", kPaletteValues, 3}}) {
    // The vector already holds two poses here, filled in the first round, so this makes three and
    // matches the capacity.
    if (c.capacity == 3) poses.push_back(NativePoseMatrix{});
    const std::uint64_t flushes = NativeQueuedGroupFlushes();
    layout.skinned = 1;
    palette_ = c.palette;
    capacity_ = c.capacity;
    if (poses.empty()) poses = {NativePoseMatrix{}, NativePoseMatrix{}};
    // Taken after the push_back, which may move the vector's storage.
    pose_span = poses;
    const NativeModelPassRecording recording = Record();
    ASSERT_TRUE(recording.declined.has_value()) << c.name;
    EXPECT_EQ(*recording.declined, NativeModelPassReason::kPalette) << c.name;
    EXPECT_EQ(NativeQueuedGroupFlushes(), flushes) << c.name;
  }
}

TEST_F(ModelPassRecordingTest, TheRecordingsReasonsFromTheFixture) {
  using R = NativeModelPassReason;
  // The second draw item's program, changed.
  const auto change_program = [](const std::function<void(NativeSceneMaterialProgram&)>& change) {
    const std::lock_guard lock(bridge().mutex);
    NativeModelPassProgramEntry& entry = ModelPassProgramsLocked(bridge()).entries.at(kSecondItem);
    // The three items share one program. Program and material are copied before the change and
    // only kSecondItem's entry gets the copies, so the first item stays recordable and the refusal
    // is due to the second.
    auto program = std::make_shared<NativeSceneMaterialProgram>(*entry.material->program);
    change(*program);
    auto material = std::make_shared<NativeSceneGroupMaterial>(*entry.material);
    material->program = program;
    entry.material = material;
  };
  struct Case {
    const char* name;
    std::function<void(ModelPassRecordingTest&)> change;
    R reason;
  };
  const Case cases[] = {
      {"no open scene",
       [](ModelPassRecordingTest&) {
         const std::lock_guard lock(bridge().mutex);
         FullSceneStateLocked(bridge()).open_owner = 0;
       },
       R::kScene},
      {"a pending write batch",
       [](ModelPassRecordingTest&) { NativePhysicalWriterRegistry().Record(0x00700000, 4, false, {}); }, R::kPending},
      {"a material without a program",
       [](ModelPassRecordingTest&) {
         const std::lock_guard lock(bridge().mutex);
         ResourcesLocked(bridge()).material_parameters.erase(kSecondItem);
       },
       R::kProgram},
      {"the scissor state", [&](ModelPassRecordingTest&) {
         change_program([](NativeSceneMaterialProgram& p) { p.state_overrides.push_back({kNativeScissorStateId, 1}); });
       },
       R::kScissor},
      {"a device viewport the native side cannot take",
       [this](ModelPassRecordingTest&) { SetWord(kDevice + 0x3058 + 8, 0x8000); }, R::kScene},
      {"a render-target scope",
       [](ModelPassRecordingTest&) {
         const std::lock_guard lock(bridge().mutex);
         ResourcesLocked(bridge()).registries.render_target_scopes.push_back({0x82012000, 0});
       },
       R::kScene},
      {"no scene back end",
       [](ModelPassRecordingTest&) {
         const std::lock_guard lock(bridge().mutex);
         bridge().scene_backend.reset();
         // A write is left pending as well; the expected kScene shows that the scene is checked
         // before pending writes.
         NativePhysicalWriterRegistry().Record(0x00700000, 4, false, {});
       },
       R::kScene},
      {"geometry of another stride", [](ModelPassRecordingTest& t) { t.batch.stride = 32; }, R::kGeometry},
      {"a sampler slot out of range", [&](ModelPassRecordingTest&) {
         change_program([](NativeSceneMaterialProgram& p) { p.samplers.push_back({99, 0, 0, 0, 0.0f, 0, 0, 0}); });
       },
       R::kPassState},
  };
  for (const Case& c : cases) {
    {
      // Prepare() does not restore the scene's back end or the scopes, so they are put back here.
      // The block ends the lock before Reset() and Prepare(), which take it themselves.
      const std::lock_guard lock(bridge().mutex);
      bridge().scene_backend = backend;
      ResourcesLocked(bridge()).registries.render_target_scopes.clear();
    }
    Reset();
    Prepare();
    c.change(*this);
    const std::uint64_t flushes = NativeQueuedGroupFlushes();
    const NativeModelPassRecording recording = Record();
    (void)DrainNativeWriteBatch(NativePhysicalWriterRegistry());
    // The write batch has been drained before the first ASSERT, so a pending write does not carry
    // over into the next case or test.
    ASSERT_TRUE(recording.declined.has_value()) << c.name;
    EXPECT_EQ(*recording.declined, c.reason) << c.name << ": " << NativeModelPassReasonName(*recording.declined);
    EXPECT_EQ(NativeQueuedGroupFlushes(), flushes) << c.name << ": nothing recorded";
    // The recorder is not cleared between cases, so it has to be empty after the last one too.
    EXPECT_TRUE(backend->recorder.calls.empty()) << c.name;
  }
}

TEST_F(ModelPassRecordingTest, AThirdDrawOfAnotherStateStartsANewGroup) {
  qel::test::LogCapture log;
  const std::uint64_t flushes = NativeQueuedGroupFlushes();
  // The first two items share their state and form one group; the third's view matrix differs, so
  // it starts another: flushes + 2.
  const NativeModelPassRecording recording = Record({kDrawItem, kSecondItem, kThirdItem});
  ASSERT_FALSE(recording.declined.has_value())
      << NativeModelPassReasonName(*recording.declined) << "\n" << log.Text();
  EXPECT_EQ(recording.draws, 3u);
  EXPECT_EQ(NativeQueuedGroupFlushes(), flushes + 2);
}

}  // namespace
}  // namespace qel::native::test
