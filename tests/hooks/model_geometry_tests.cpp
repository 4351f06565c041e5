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
constexpr std::uint32_t kDrawItem = kWritable + 0x3000;
constexpr std::uint32_t kSecondItem = kWritable + 0x3400;
constexpr std::uint32_t kDeclaration = kWritable + 0x4000;
constexpr std::uint32_t kVertexBuffer = kWritable + 0x5000;
constexpr std::uint32_t kIndexBuffer = kWritable + 0x5100;
constexpr std::uint32_t kBatch = kWritable + 0x6000;
constexpr std::uint32_t kVertexShader = 0x5A000001;
constexpr std::uint32_t kOtherShader = 0x5A000002;
constexpr std::uint32_t kVertexPhysical = 0x00401000;
constexpr std::uint32_t kIndexPhysical = 0x00402000;
constexpr std::uint32_t kStride = 16;
constexpr std::uint32_t kVertexCount = 4;

// A back end whose buffer creation can run the test's hook (a writer that
// races the build).
class HookedBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    if (on_create) on_create();
    return std::make_unique<testing::MeshTestBuffer>(++created, desc, initial);
  }
  std::function<void()> on_create;
  int created = 0;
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
    SetWord(item + 108, item + 0x100);
    SetWord(item + 0x100, item + 0x200);
    SetWord(item + 0x200, key);
  }

  // Bridge mutex held.
  void Register() {
    NativeWriteSubscriptions& buffers = TrackedModelBuffers();
    buffers.Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData, kStride, kVertexCount,
                     kVertexPhysical);
    buffers.Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, 6, kIndexPhysical);
    batch.batch = kBatch;
    batch.declaration = kDeclaration;
    batch.stride = kStride;
    batch.index_count = 6;
    batch.vertex_buffer_object = kVertexBuffer;
    batch.index_buffer_object = kIndexBuffer;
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
    const std::lock_guard lock(bridge().mutex);
    const NativeModelDrawLayout layout = ReadNativeModelLayout(reader, batch, item);
    return ResolveNativeModelGeometry(bridge(), reader, layout, batch);
  }
  std::string ResolveError() {
    try {
      Resolve();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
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
  for (const Case& c : {Case{0xFFFFFF91, "invalid guest shader address"}, Case{0xFFFFFF92, "invalid guest shader address"},
                        Case{0xFFFFFF93, "invalid guest shader address"},
                        Case{0xFFFFFF94, "guest shader reference overflow"}}) {
    EXPECT_EQ(ErrorOf([&] { ReadNativeModelLayout(reader, batch, c.item); }), c.error) << std::hex << c.item;
  }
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
  const std::lock_guard lock(bridge().mutex);
  const NativeTrackedModelBuffer* vertex = TrackedModelBuffers().Find(kVertexBuffer);
  ASSERT_NE(vertex->vertex_snapshot, nullptr) << "the build is committed to the records";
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
         const std::lock_guard lock(bridge().mutex);
         TrackedModelBuffers().Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData, kStride,
                                        kVertexCount, kVertexPhysical);
       }},
      {"no physical range",
       [](ModelGeometryTest& t) {
         const std::lock_guard lock(bridge().mutex);
         TrackedModelBuffers().Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, 6, std::nullopt);
         t.batch.index_generation = TrackedModelBuffers().Find(kIndexBuffer)->generation;
       }},
      {"unknown vertex shader", [](ModelGeometryTest& t) { t.Chain(kDrawItem, 0x5A0000FF); }},
  };
  for (const Case& c : cases) {
    {
      const std::lock_guard lock(bridge().mutex);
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
  EXPECT_EQ(ResolveError(), "invalid map<K, T> key");
}

// Calls that compared guest bytes, of `calls` resolutions of unchanged
// geometry; every one answers the first build.
std::vector<int> ComparedCalls(const std::function<std::shared_ptr<const NativeRetainedDraw>()>& resolve, int calls) {
  std::vector<int> compared;
  const std::shared_ptr<const NativeRetainedDraw> first = resolve();
  EXPECT_NE(first, nullptr);
  compared.push_back(0);
  for (int i = 1; i < calls; ++i) {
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
  const Case cases[] = {
      {"defaults: 0 to 7, then 256 and 512", 8, 256, false, 600, {0, 1, 2, 3, 4, 5, 6, 7, 256, 512}},
      {"interval 0 compares every call", 8, 0, false, 20, every},
      {"the retirement audit compares every call", 8, 256, true, 20, every},
  };
  for (const Case& c : cases) {
    Reset();
    SetVerify(c.initial, c.interval, c.audit);
    EXPECT_EQ(ComparedCalls([this] { return Resolve(); }, c.calls), c.compared) << c.name;
    EXPECT_EQ(Cache().builds, 1u) << c.name << ": the retained draw is reused";
  }
}

TEST_F(ModelGeometryTest, ANotifiedWriteComparesInsideTheSampledRange) {
  const std::shared_ptr<const NativeRetainedDraw> first = Resolve();
  for (int i = 0; i < 20; ++i) Resolve();
  const std::uint64_t before = hub().compared_snapshots;
  Resolve();
  EXPECT_EQ(hub().compared_snapshots, before) << "in the sampled range nothing compares";
  {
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
  Chain(kSecondItem, kOtherShader);
  ASSERT_NE(Resolve(kSecondItem), nullptr);
  EXPECT_EQ(Cache().entries.size(), 2u);
}

TEST_F(ModelGeometryTest, AWriterRacingTheBuildRefusesTheCommit) {
  backend->on_create = [] {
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
  bridge().frame_open = false;
  const NativeModelPassRecording recording = DefaultNativeModelPassServices().record(request);
  ASSERT_TRUE(recording.declined.has_value());
  EXPECT_EQ(*recording.declined, NativeModelPassReason::kScene);
  EXPECT_TRUE(recording.handoffs.empty());
  EXPECT_EQ(Cache().builds, 0u) << "nothing resolved before the scene check";
}

}  // namespace
}  // namespace qel::native::test
