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

}  // namespace
}  // namespace qel::native
