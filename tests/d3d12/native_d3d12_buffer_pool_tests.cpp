/*
 * Checks how the pool places buffers in shared 64 KiB-aligned heaps and gets the space back.
 * Allocate attaches an object to the resource as private data; when the resource dies, that
 * object's release returns the run to the ledger. The ledger sits in shared state that can outlive
 * the pool, so buffers may be released later and from other threads. Pinned heaps stay for the
 * pool's life, while on-demand heaps go with their last buffer.
 */
#include "native_graphics/backend/d3d12/native_d3d12_buffer_pool.h"

#include "d3d12/d3d12_heaps_test_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;
constexpr std::uint64_t k64K = 65536;

class NativeD3D12BufferPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = test::CreateHeapsTestDevice();
    ASSERT_NE(device_, nullptr);
  }
  ComPtr<ID3D12Device> device_;
};

TEST_F(NativeD3D12BufferPoolTest, ZeroSizesAreRefused) {
  const std::uint64_t sizes[][2] = {{0, k64K}, {k64K, 0}};
  for (const auto& size : sizes) {
    try {
      NativeD3D12BufferPool pool(device_.Get(), size[0], size[1], 1);
      // ADD_FAILURE records the miss and goes on, so the second pair is still tried.
      ADD_FAILURE() << size[0] << " / " << size[1];
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "a buffer pool needs a heap and a buffer size");
    }
  }
}

TEST_F(NativeD3D12BufferPoolTest, OneByteTakesOneRunAndComesBackOnRelease) {
  NativeD3D12BufferPool pool(device_.Get(), 64u << 20, 8u << 20, 1);
  EXPECT_EQ(pool.Statistics().live_heaps, 1u);
  // The pinned heap exists before the first allocation, so its full 64 MiB is already counted.
  EXPECT_EQ(pool.Statistics().heap_bytes, 64u << 20);

  ComPtr<ID3D12Resource> buffer = pool.Allocate(1);
  ASSERT_NE(buffer, nullptr);
  const D3D12_RESOURCE_DESC desc = buffer->GetDesc();
  EXPECT_EQ(desc.Dimension, D3D12_RESOURCE_DIMENSION_BUFFER);
  EXPECT_EQ(desc.Width, 1u);
  NativeD3D12BufferPoolStatistics statistics = pool.Statistics();
  EXPECT_EQ(statistics.allocations, 1u);
  EXPECT_EQ(statistics.requested_bytes, 1u);
  EXPECT_EQ(statistics.live_allocations, 1u);
  // Space is handed out in runs of 64 KiB, the default placement alignment for buffers: one
  // requested byte occupies 65536.
  EXPECT_EQ(statistics.live_bytes, k64K);

  ComPtr<IUnknown> attached;
  UINT attached_size = sizeof(IUnknown*);
  ASSERT_HRESULT_SUCCEEDED(
      buffer->GetPrivateData(kNativeBufferPoolAllocationGuid, &attached_size,
                             reinterpret_cast<void*>(attached.GetAddressOf())));
  ASSERT_NE(attached, nullptr);
  ComPtr<IUnknown> same;
  EXPECT_EQ(attached->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(same.GetAddressOf())), S_OK);
  EXPECT_EQ(same.Get(), attached.Get());
  int sentinel = 0;
  // The pointer starts non-null so the check below can prove that a failed QueryInterface writes
  // null to it.
  void* none = &sentinel;
  EXPECT_EQ(attached->QueryInterface(__uuidof(ID3D12Resource), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(attached->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
  // Both references must go before the buffer does. The run comes back on the final release of the
  // attached object, so a reference kept here would leave it counted as live.
  same.Reset();
  attached.Reset();

  buffer.Reset();
  statistics = pool.Statistics();
  EXPECT_EQ(statistics.live_allocations, 0u);
  EXPECT_EQ(statistics.live_bytes, 0u);
  EXPECT_EQ(statistics.live_heaps, 1u);  // the pinned heap stays
}

TEST_F(NativeD3D12BufferPoolTest, LargestBufferIsTheLimit) {
  NativeD3D12BufferPool pool(device_.Get(), 4 * k64K, 2 * k64K + 10, 1);
  struct Case {
    std::uint64_t size;
    bool made;
  };
  // The limit is 2 * 65536 + 10 = 131082 bytes. That size is made and takes three of the heap's
  // four runs; 131083 is refused, and so is 0.
  const Case cases[] = {{2 * k64K + 10, true}, {2 * k64K + 11, false}, {0, false}};
  std::uint64_t failures = 0;
  for (const Case& c : cases) {
    ComPtr<ID3D12Resource> buffer = pool.Allocate(c.size);
    EXPECT_EQ(buffer != nullptr, c.made) << c.size;
    if (!c.made) ++failures;
    // Both refusals, too large and zero, count as failed allocations. The buffer made in one pass
    // is gone before the next, so lack of room plays no part.
    EXPECT_EQ(pool.Statistics().failed_allocations, failures) << c.size;
  }
}

TEST_F(NativeD3D12BufferPoolTest, OnDemandHeapsLiveWhileUsed) {
  // One heap holds exactly two runs, so a and b fill the pinned heap.
  NativeD3D12BufferPool pool(device_.Get(), 2 * k64K, 2 * k64K, 1);
  ComPtr<ID3D12Resource> a = pool.Allocate(k64K);
  ComPtr<ID3D12Resource> b = pool.Allocate(k64K);
  ComPtr<ID3D12Resource> c = pool.Allocate(k64K);  // needs a second heap
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pool.Statistics().heaps_created, 2u);
  EXPECT_EQ(pool.Statistics().live_heaps, 2u);
  c.Reset();
  NativeD3D12BufferPoolStatistics statistics = pool.Statistics();
  // The second heap held just c and goes with it, while the pinned one stays with its 131072
  // bytes.
  EXPECT_EQ(statistics.heaps_released, 1u);
  EXPECT_EQ(statistics.live_heaps, 1u);
  EXPECT_EQ(statistics.heap_bytes, 2 * k64K);

  // Two neighbouring runs leave one free range: a whole-heap buffer fits the
  // pinned heap again without a new heap.
  a.Reset();
  b.Reset();
  ComPtr<ID3D12Resource> whole = pool.Allocate(2 * k64K);
  ASSERT_NE(whole, nullptr);
  statistics = pool.Statistics();
  EXPECT_EQ(statistics.heaps_created, 2u);
  EXPECT_EQ(statistics.live_heaps, 1u);
  // This count adds up over time: a, b, c and whole make 4, although one buffer is live.
  EXPECT_EQ(statistics.allocations, 4u);
}

TEST_F(NativeD3D12BufferPoolTest, ResourcesOutliveThePoolAndMayBeReleasedOnAnyThread) {
  std::shared_ptr<NativeD3D12BufferPool::State> state;
  ComPtr<ID3D12Resource> pinned_run;
  ComPtr<ID3D12Resource> on_demand_run;
  {
    // The pinned count is 0 and a heap holds a single run, so the two buffers get a heap each and
    // both heaps may go.
    NativeD3D12BufferPool pool(device_.Get(), k64K, k64K, 0);
    pinned_run = pool.Allocate(100);
    on_demand_run = pool.Allocate(200);
    ASSERT_NE(pinned_run, nullptr);
    ASSERT_NE(on_demand_run, nullptr);
    // This reference keeps the ledger readable after the pool object is gone at the end of the
    // block.
    state = pool.SharedState();
  }
  // The last releases happen on another thread after the pool's end, so the attached objects may
  // rely on the shared state alone, not on the pool.
  std::thread releaser([&] {
    pinned_run.Reset();
    on_demand_run.Reset();
  });
  releaser.join();
  // The ledger is read directly here, without the pool's own accessors, so the test takes the lock
  // itself.
  std::lock_guard lock(state->mutex);
  const NativeD3D12BufferPoolStatistics statistics = state->ledger.Statistics();
  EXPECT_EQ(statistics.live_allocations, 0u);
  EXPECT_EQ(statistics.live_heaps, 0u);
  EXPECT_EQ(statistics.heaps_released, 2u);
  EXPECT_TRUE(state->heaps.empty());
}

}  // namespace
}  // namespace qel::native
