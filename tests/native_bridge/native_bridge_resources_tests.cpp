/*
 * Checks the resources a bridge keeps for drawing, first as a new bridge has them and then when
 * their construction stops half way. The fresh-state tests read them through ResourcesLocked on a
 * new Bridge. The failure test installs a checkpoint hook that fills both mesh caches and the
 * geometry table and then throws. Weak pointers and a list of returned keys show afterwards that
 * everything put in was let go.
 */
#include "native_graphics/resources/native_bridge_resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "guest_records.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native {
namespace {

using testing::FloatInput;
using testing::MeshTestBackend;
using testing::MeshTestShader;

TEST(BridgeResources, TheBridgeBuildsBothMeshCachesAndEmptyRegistries) {
  Bridge bridge;
  BridgeResources& resources = ResourcesLocked(bridge);
  struct Case {
    const NativeMeshCache* cache;
    std::uint64_t budget;
    std::uint64_t entries;
    bool dynamic;
  };
  // The budgets are 64 MiB for indexed meshes and 4 MiB for immediate ones; only the immediate
  // cache is dynamic.
  const Case cases[] = {{&resources.indexed_mesh_cache, 0x4000000, 1024, false},
                        {&resources.immediate_mesh_cache, 0x400000, 256, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.cache->byte_budget(), c.budget);
    EXPECT_EQ(c.cache->entry_limit(), c.entries);
    EXPECT_EQ(c.cache->dynamic(), c.dynamic);
    EXPECT_EQ(c.cache->entry_count(), 0u);
  }
  EXPECT_TRUE(resources.material_parameters.empty());
  EXPECT_TRUE(resources.declarations.empty());
}

TEST(BridgeResources, AFreshBridgeMissesEveryPatternAndKeepsNoContract) {
  Bridge bridge;
  BridgeResources& resources = ResourcesLocked(bridge);
  const NativeGeneratedIndexCache& patterns = resources.generated_indices;
  EXPECT_EQ(patterns.entry_limit(), 64u);
  EXPECT_EQ(patterns.byte_budget(), 0x400000u);
  EXPECT_EQ(patterns.size(), 0u);
  EXPECT_EQ(patterns.bytes_in_use(), 0u);
  // The counters are read before the lookups below, so they describe a cache that nobody has used.
  EXPECT_EQ(patterns.uses(), 0u);
  for (std::uint32_t kind = 0; kind < 3; ++kind) {
    for (const std::uint64_t count : {3u, 4u, 6u, 65536u}) EXPECT_EQ(patterns.Find(kind, count), nullptr);
  }
  const NativeContractCoverage& contracts = resources.contract_rejections;
  EXPECT_EQ(contracts.limit, 4096u);
  EXPECT_TRUE(contracts.rejected.empty());
  EXPECT_TRUE(contracts.submitted.empty());
  EXPECT_TRUE(contracts.declarations.empty());
  EXPECT_EQ(contracts.rejected_draws, 0u);
  for (const std::uint64_t path : contracts.path_rejections) EXPECT_EQ(path, 0u);
  EXPECT_EQ(resources.indexed_mesh_cache.bytes(), 0u);
  EXPECT_EQ(resources.immediate_mesh_cache.fast_hits(), 0u);
  EXPECT_EQ(resources.immediate_mesh_cache.backend(), nullptr);
}

TEST(BridgeResources, AFreshBridgeStartsFromTheEmptyStaticGeometryPublication) {
  Bridge bridge;
  const NativePublishedGeometryTable& published = ResourcesLocked(bridge).published_geometry;
  // Each bridge has a table of its own, so entries in the default table do not show up in it.
  EXPECT_NE(&published, &DefaultNativePublishedGeometryTable());
  EXPECT_TRUE(published.entries.empty());
  EXPECT_EQ(published.counters.stores + published.counters.verified_stores + published.counters.refusals, 0u);
  // With both pointers null the store is refused and reports false.
  EXPECT_FALSE(StorePublishedNativeMesh(ResourcesLocked(bridge).published_geometry, 0x82031800, nullptr, nullptr));
}

// What the failing construction below put into the members built before it.
struct PartialConstruction {
  // Notes the keys handed back to it, so the test can tell which published entries were let go.
  class Owner final : public NativePublishedGeometryOwner {
   public:
    void ReleasePublishedGeometry(std::uint32_t key, std::shared_ptr<const NativeRetainedDraw>) noexcept override {
      released.push_back(key);
    }
    std::vector<std::uint32_t> released;
  };

  MeshTestBackend backend;
  MeshTestShader shader{{FloatInput("POSITION"), FloatInput("COLOR")}};
  std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  std::vector<std::uint8_t> vertices = std::vector<std::uint8_t>(4 * demo::kGuestMeshVertexStride, 0);
  // Three 2-byte indices, high byte first: 0, 1 and 2, all within the four vertices above.
  std::vector<std::uint8_t> indices = {0, 0, 0, 1, 0, 2};
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
  // Weak, so that they watch the vertex buffers without keeping them alive.
  std::weak_ptr<NativeVertexBuffer> general;
  std::weak_ptr<NativeVertexBuffer> immediate;
  int checkpoints = 0;
};
// The hook receives nothing but the resources, so it finds the test's state through this pointer.
// It is set only while that state exists.
PartialConstruction* g_partial = nullptr;

// Puts one mesh into the cache and returns a weak pointer to its vertex buffer, so the cache's own
// hold on it decides how long it lives. If Acquire gives no mesh, the result is an empty pointer.
std::weak_ptr<NativeVertexBuffer> CacheOneMesh(NativeMeshCache& cache, PartialConstruction& p) {
  NativeMeshRequest request;
  request.declaration = p.declaration;
  request.guest_stride = demo::kGuestMeshVertexStride;
  request.vertices = p.vertices;
  request.indices = p.indices;
  request.index_size = 2;
  NativeIndexedMesh* mesh = cache.Acquire(p.backend, p.shader.View(), {{1, 2, 3, 4, 5}}, std::move(request));
  return mesh ? mesh->vertex_buffer() : nullptr;
}

void FailAfterTheMeshCaches(BridgeResources& resources) {
  PartialConstruction& p = *g_partial;
  ++p.checkpoints;
  p.general = CacheOneMesh(resources.indexed_mesh_cache, p);
  p.immediate = CacheOneMesh(resources.immediate_mesh_cache, p);
  // Written straight into the table, with the owner that has to get this key back when the table
  // is destroyed.
  resources.published_geometry.entries[0x82031800] = {false, p.owner, nullptr, 0, 0};
  // Construction ends here, and unwinding destroys the members that were already built; that is
  // what the test measures.
  throw std::runtime_error("construction stopped after the mesh caches");
}

TEST(BridgeResources, AConstructionFailingAfterTheMeshCachesReleasesWhatWasBuilt) {
  PartialConstruction partial;
  g_partial = &partial;
  SetBridgeResourcesCheckpointForTest(&FailAfterTheMeshCaches);
  std::string error;
  try {
    MakeBridgeResources();
  } catch (const std::runtime_error& thrown) {
    error = thrown.what();
  }
  // Taken out before the checks, so the construction at the end runs without it, and g_partial
  // does not outlive the local it points to.
  SetBridgeResourcesCheckpointForTest(nullptr);
  g_partial = nullptr;
  EXPECT_EQ(error, "construction stopped after the mesh caches");
  EXPECT_EQ(partial.checkpoints, 1);
  // Both caches held a mesh when the construction failed, and both went.
  EXPECT_EQ(partial.backend.buffers_created, 4);
  // An empty weak pointer also counts as expired, so this proves a release only together with the
  // buffer count above: four buffers, two for each cached mesh.
  EXPECT_TRUE(partial.general.expired());
  EXPECT_TRUE(partial.immediate.expired());
  // The publication built before them handed its entry back.
  EXPECT_EQ(partial.owner->released, std::vector<std::uint32_t>{0x82031800});
  // Without the hook a construction goes through.
  EXPECT_NE(MakeBridgeResources(), nullptr);
  // Still 1: the second construction did not call the hook.
  EXPECT_EQ(partial.checkpoints, 1);
}

}  // namespace
}  // namespace qel::native
