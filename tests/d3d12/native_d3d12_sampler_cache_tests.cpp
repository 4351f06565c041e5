/*
 * Checks a cache that keeps fixed-width tables of sampler descriptors in one shader-visible heap
 * and returns the GPU handle of the table whose content matches a list. Acquire takes the list,
 * its length, the frame being recorded and the last completed frame, and a full heap may overwrite
 * a table only once the frame that used it has completed. Prewarm fills tables without naming a
 * frame. The tests read the results back through the heap start, Counters and Tables, each on a
 * cache of its own over the fixture's device.
 */
#include "native_graphics/backend/d3d12/native_d3d12_sampler_cache.h"

#include "d3d12/d3d12_heaps_test_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

// Value-initialisation zeroes MipLODBias and BorderColor, which are not assigned here. The tests
// compare and key descriptors by raw bytes, so an indeterminate field would make equal samplers
// look different.
D3D12_SAMPLER_DESC Sampler(float min_lod) {
  D3D12_SAMPLER_DESC desc{};
  desc.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
  desc.AddressU = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  desc.AddressV = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  desc.MaxAnisotropy = 1;
  desc.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
  desc.MinLOD = min_lod;
  desc.MaxLOD = 16.0f;
  return desc;
}

// Only MinLOD varies: List(0) holds 0..7 and List(1) holds 1..8. They share seven samplers but
// differ as whole lists, so each needs its own table.
std::vector<D3D12_SAMPLER_DESC> List(float first, std::uint32_t count = 8) {
  std::vector<D3D12_SAMPLER_DESC> list;
  for (std::uint32_t i = 0; i < count; ++i) list.push_back(Sampler(first + static_cast<float>(i)));
  return list;
}

// Sizes are compared first, so memcmp never reads past the shorter list, and two empty lists are
// equal without passing a possibly null pointer.
bool SameBytes(const std::vector<D3D12_SAMPLER_DESC>& a, const std::vector<D3D12_SAMPLER_DESC>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

class NativeD3D12SamplerCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = test::CreateHeapsTestDevice();
    // A fatal failure in SetUp keeps the test body from running, so no test uses a null device.
    ASSERT_NE(device_, nullptr);
  }
  ComPtr<ID3D12Device> device_;
};

TEST_F(NativeD3D12SamplerCacheTest, ShapeIsCheckedBeforeTheHeapIsMade) {
  struct Case {
    std::uint32_t width;
    std::uint32_t tables;
    const char* error;
  };
  const Case cases[] = {
      {64, 64, "sampler cache of 4096 descriptors exceeds the shader-visible limit of 2048"},
      {0, 8, "sampler cache needs a non-zero shape"},
  };
  for (const Case& c : cases) {
    try {
      NativeD3D12SamplerCache cache(device_.Get(), c.width, c.tables);
      ADD_FAILURE() << c.width << " x " << c.tables;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  // 8 x 256 is exactly 2048 descriptors, so the limit itself is still accepted.
  NativeD3D12SamplerCache cache(device_.Get(), 8, 256);
  const D3D12_DESCRIPTOR_HEAP_DESC desc = cache.Heap()->GetDesc();
  EXPECT_EQ(desc.Type, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  EXPECT_EQ(desc.NumDescriptors, 2048u);
  EXPECT_EQ(desc.Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
}

TEST_F(NativeD3D12SamplerCacheTest, TablesAreSharedByContent) {
  NativeD3D12SamplerCache cache(device_.Get(), 8, 256);
  const std::uint64_t gpu_start = cache.Heap()->GetGPUDescriptorHandleForHeapStart().ptr;
  const std::uint64_t table_bytes =
      8ull * device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  const std::vector<D3D12_SAMPLER_DESC> eight = List(0.0f);
  const std::vector<D3D12_SAMPLER_DESC> three = List(100.0f, 3);

  const std::uint64_t first = cache.Acquire(eight.data(), 8, 1, 0);
  EXPECT_EQ(cache.Acquire(eight.data(), 8, 1, 0), first);
  // A list of three still occupies a whole table, so it starts eight descriptors after the first
  // one.
  const std::uint64_t partial = cache.Acquire(three.data(), 3, 1, 0);
  EXPECT_EQ(first, gpu_start);
  EXPECT_EQ(partial, gpu_start + table_bytes);
  const NativeSamplerCacheCounters counters = cache.Counters();
  EXPECT_EQ(counters.hits, 1u);
  EXPECT_EQ(counters.tables_created, 2u);
  EXPECT_EQ(counters.tables_in_use, 2u);

  // Tables returns each list at its own length, and either order is accepted here.
  const std::vector<std::vector<D3D12_SAMPLER_DESC>> tables = cache.Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_TRUE(SameBytes(tables[0], eight) || SameBytes(tables[1], eight));
  EXPECT_TRUE(SameBytes(tables[0], three) || SameBytes(tables[1], three));

  const std::vector<D3D12_SAMPLER_DESC> nine = List(0.0f, 9);
  try {
    cache.Acquire(nine.data(), 9, 1, 0);
    FAIL() << "nine samplers must not fit a table of eight";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "a shader asked for 9 samplers but the root signature has 8");
  }
}

TEST_F(NativeD3D12SamplerCacheTest, FullHeapOverwritesOnlyCompletedTables) {
  NativeD3D12SamplerCache cache(device_.Get(), 8, 256);
  std::map<std::string, std::uint64_t> handle_by_key;
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::vector<D3D12_SAMPLER_DESC> list = List(static_cast<float>(i));
    const std::string key(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(list[0]));
    handle_by_key[key] = cache.Acquire(list.data(), 8, 1, 0);
  }
  const std::vector<D3D12_SAMPLER_DESC> newcomer = List(1000.0f);
  try {
    // Every table was acquired in frame 1 and the completed frame is still 0, so nothing may be
    // overwritten.
    cache.Acquire(newcomer.data(), 8, 1, 0);
    FAIL() << "every table is still in flight";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "sampler cache is full at 256 distinct combinations and every one is still in flight; the "
                 "shader-visible sampler heap holds at most 2048 descriptors");
  }
  // Prewarm meets the same full heap but answers false instead of throwing.
  EXPECT_FALSE(cache.Prewarm(newcomer.data(), 8));

  // Frame 1 completes: the first table in key order among the oldest goes.
  const std::vector<D3D12_SAMPLER_DESC> victim = cache.Tables().front();
  const std::string victim_key(reinterpret_cast<const char*>(victim.data()), victim.size() * sizeof(victim[0]));
  // With frame 1 completed, the newcomer takes over the victim's handle. The victim has to be read
  // from Tables beforehand, since this call replaces it. One table goes and one comes, so the
  // count stays at 256.
  EXPECT_EQ(cache.Acquire(newcomer.data(), 8, 2, 1), handle_by_key.at(victim_key));
  EXPECT_EQ(cache.Counters().evictions, 1u);
  EXPECT_EQ(cache.Counters().tables_in_use, 256u);
}

TEST_F(NativeD3D12SamplerCacheTest, PrewarmCreatesTablesAheadOfUse) {
  NativeD3D12SamplerCache cache(device_.Get(), 8, 2);
  const std::vector<D3D12_SAMPLER_DESC> a = List(0.0f, 2);
  const std::vector<D3D12_SAMPLER_DESC> b = List(5.0f);
  EXPECT_TRUE(cache.Prewarm(a.data(), 2));
  // False also means that the content already has a table, so nothing was created.
  EXPECT_FALSE(cache.Prewarm(a.data(), 2));
  const std::uint64_t handle = cache.Acquire(a.data(), 2, 3, 0);
  EXPECT_EQ(handle, cache.Heap()->GetGPUDescriptorHandleForHeapStart().ptr);
  EXPECT_TRUE(cache.Prewarm(b.data(), 8));
  // Both tables are taken, one by frame 3 and one prewarmed, and Prewarm does not evict to make
  // room.
  EXPECT_FALSE(cache.Prewarm(List(9.0f).data(), 8));
  EXPECT_EQ(cache.Counters().tables_prewarmed, 2u);
  EXPECT_EQ(cache.Counters().hits, 1u);
}

TEST_F(NativeD3D12SamplerCacheTest, RecordersOnManyThreadsShareTables) {
  NativeD3D12SamplerCache cache(device_.Get(), 8, 256);
  std::vector<std::thread> recorders;
  for (int t = 0; t < 4; ++t) {
    recorders.emplace_back([&cache] {
      for (int i = 0; i < 200; ++i) {
        // Each thread asks for each of the 50 lists four times, so the threads compete to create
        // the same tables.
        const std::vector<D3D12_SAMPLER_DESC> list = List(static_cast<float>(i % 50));
        cache.Acquire(list.data(), 8, 1, 0);
      }
    });
  }
  for (std::thread& recorder : recorders) recorder.join();
  const NativeSamplerCacheCounters counters = cache.Counters();
  EXPECT_EQ(counters.tables_created, 50u);
  // 800 calls less 50 creations leaves 750 hits. This holds only if lookup and insertion act as
  // one step across threads; otherwise two threads could both create one list.
  EXPECT_EQ(counters.hits, 4u * 200u - 50u);
}

}  // namespace
}  // namespace qel::native
