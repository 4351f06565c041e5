/*
 * Checks that a sampler cache hands back the same backend sampler for a repeated key and can do so
 * without searching its map. The tests watch the map lookup count and the number of samplers the
 * backend made, so a memo hit shows as a count that stands still.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/resources/native_sampler_cache.h"
#include "test_support/fake_render_backend.h"

namespace qel::native {
namespace {

class SamplerBackend final : public testing::FakeRenderBackend {
 public:
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override {
    made.push_back(std::make_unique<NativeBackendSampler>());
    return made.back().get();
  }
  std::vector<std::unique_ptr<NativeBackendSampler>> made;
};

constexpr GuestSamplerKey kA = {0, 0, 0, 0};
// Differs from kA only in the bias field, which is enough to need its own sampler.
constexpr GuestSamplerKey kB = {0, 0, 0x200u << 12, 0};

TEST(NativeSamplerCacheTest, AlternatingKeysComeFromTheMemo) {
  SamplerBackend backend;
  NativeSamplerCache cache;
  NativeBackendSampler* a = cache.SamplerForKey(backend, kA);
  NativeBackendSampler* b = cache.SamplerForKey(backend, kB);
  EXPECT_NE(a, b);
  EXPECT_EQ(cache.SamplerForKey(backend, kA), a);
  EXPECT_EQ(cache.SamplerForKey(backend, kB), b);
  EXPECT_EQ(cache.map_lookups(), 2u) << "A, B, A, B searches the map twice";
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(backend.made.size(), 2u);
}

TEST(NativeSamplerCacheTest, ReuseOffSearchesEveryTime) {
  SamplerBackend backend;
  NativeSamplerCache cache;
  SetNativeThreadReuseOff(true);
  NativeBackendSampler* a = cache.SamplerForKey(backend, kA);
  EXPECT_EQ(cache.SamplerForKey(backend, kA), a);
  EXPECT_EQ(cache.map_lookups(), 2u);
  // The switch lives outside the cache object, so leaving it on would carry over into later tests.
  SetNativeThreadReuseOff(false);
  EXPECT_EQ(cache.SamplerForKey(backend, kA), a) << "the memo was still updated";
  EXPECT_EQ(cache.map_lookups(), 2u);
  EXPECT_EQ(backend.made.size(), 1u);
}

}  // namespace
}  // namespace qel::native
