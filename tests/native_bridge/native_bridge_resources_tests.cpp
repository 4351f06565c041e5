#include "native_graphics/resources/native_bridge_resources.h"

#include <gtest/gtest.h>

namespace qel::native {
namespace {

TEST(BridgeResources, TheBridgeBuildsBothMeshCachesAndEmptyRegistries) {
  Bridge bridge;
  BridgeResources& resources = ResourcesLocked(bridge);
  struct Case {
    const NativeMeshCache* cache;
    std::uint64_t budget;
    std::uint64_t entries;
    bool dynamic;
  };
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

}  // namespace
}  // namespace qel::native
