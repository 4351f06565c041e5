/*
 * Checks a helper that keeps erased map nodes and reuses them for new keys, releasing the stored
 * value at the moment of the erase.
 */
#include "native_graphics/native_spare_map_nodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>

namespace qel::native {
namespace {

using Map = std::map<std::uint32_t, std::shared_ptr<int>>;

TEST(SpareMapNodes, AnErasedNodeHoldsNothingAndServesTheNextNewAddress) {
  Map map;
  SpareMapNodes<Map> spares;
  auto held = std::make_shared<int>(7);
  spares.TryEmplace(map, 0x10).first->second = held;
  spares.TryEmplace(map, 0x20);
  // A map node keeps its address when it is taken out and put back, so this pointer can prove the
  // reuse.
  const auto* node = &*map.find(0x10);

  EXPECT_TRUE(spares.Erase(map, 0x10));
  EXPECT_FALSE(spares.Erase(map, 0x10));
  EXPECT_EQ(held.use_count(), 1) << "a kept node releases its value at once";
  EXPECT_EQ(spares.size(), 1u);

  const auto [at, added] = spares.TryEmplace(map, 0x30);
  EXPECT_TRUE(added);
  EXPECT_EQ(&*at, node) << "the new address takes the kept node";
  EXPECT_EQ(at->first, 0x30u);
  EXPECT_EQ(at->second, nullptr);
  EXPECT_EQ(spares.size(), 0u);
  EXPECT_FALSE(spares.TryEmplace(map, 0x30).second);
  EXPECT_EQ(map.size(), 2u);
}

TEST(SpareMapNodes, SparesNeverOutnumberTheLiveEntries) {
  Map map;
  SpareMapNodes<Map> spares;
  for (std::uint32_t key = 1; key <= 8; ++key) spares.TryEmplace(map, key);
  // The first four erases leave 4 entries and 4 spares. From the fifth on, nodes are freed, but
  // spares already kept stay even when the map is empty.
  for (std::uint32_t key = 1; key <= 8; ++key) spares.Erase(map, map.find(key));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(spares.size(), 4u);
}

}  // namespace
}  // namespace qel::native
