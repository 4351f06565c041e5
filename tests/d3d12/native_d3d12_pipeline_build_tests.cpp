/*
 * Checks that the pipeline cache writes its pipelines to a manifest, builds them again from that
 * file on background threads and serves later requests from the result. The first two tests use a
 * real device and are skipped where none can be made. The last one swaps in a builder that only
 * notes its thread's priority. In both manifest tests a first cache acquires and saves, is
 * destroyed, and a second one on the same path must finish prebuilding before its results are
 * read.
 */
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_d3d12.h"

#include "d3d12/native_d3d12_pipeline_device_support.h"
#include "d3d12/native_pipeline_manifest_test_support.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qel::native {
namespace {

// A request on the test shaders; the variant picks write mask, depth test
// and target format so that every variant is a distinct pipeline.
struct DeviceRequest {
  NativeD3D12InputElement elements[2] = {{"POSITION", 0, 6, 0, 0, 0, 0}, {"TEXCOORD", 0, 16, 0, 12, 0, 0}};
  NativeD3D12PipelineRequest request;

  DeviceRequest(const test::D3D12PipelineTestDevice& device, std::uint32_t variant) {
    static constexpr std::uint32_t kFormats[] = {28, 87, 10, 24};
    auto& prefix = request.prefix;
    prefix.vertex_shader_key = 1;
    prefix.pixel_shader_key = 2;
    prefix.input_layout_key = 3;
    // With the format below, the variant is split into three digits: variant 13 takes format index
    // 13 % 4 = 1, depth word 0x6 because 13 / 4 % 2 = 1, and last word 1 + 13 / 8 = 2. That gives
    // 4 * 2 * 15 = 120 distinct requests before they repeat.
    prefix.state_words = {0x00010001, (variant / 4 % 2) * 0x6, 0, 0, 1 + variant / 8 % 15};
    prefix.topology_type = 3;
    prefix.render_target_count = 1;
    prefix.render_target_formats[0] = kFormats[variant % 4];
    prefix.depth_format = 40;
    prefix.sample_count = 1;
    request.vertex_shader = device.vertex_shader;
    request.pixel_shader = device.pixel_shader;
    // The request views this object's own array, so it must not outlive the object, and a copied
    // DeviceRequest would still point at the old one.
    request.input_elements = elements;
  }
};

class NativeD3D12PipelineBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      device_ = test::MakeD3D12PipelineTestDevice();
    } catch (const std::exception& error) {
      // Skipping in SetUp also keeps the test body from running with an empty device_.
      GTEST_SKIP() << error.what();
    }
  }
  std::unique_ptr<NativeD3D12PipelineCache> MakeCache(const std::filesystem::path& manifest) {
    NativeD3D12PipelineCacheOptions options;
    options.manifest_path = manifest;
    options.adapter_vendor_id = 0x1002;
    return CreateNativeD3D12PipelineCache(device_.device.Get(), device_.root_signature.Get(),
                                          device_.serialized_root_signature, options);
  }

  test::D3D12PipelineTestDevice device_;
};

TEST_F(NativeD3D12PipelineBuild, PipelinesAreRebuiltFromTheManifestAlone) {
  test::TempDir dir;
  const auto manifest = dir.path() / "d3d12_pipelines.bin";
  constexpr std::uint32_t kVariants = 24;
  {
    auto cache = MakeCache(manifest);
    std::set<ID3D12PipelineState*> states;
    for (std::uint32_t v = 0; v < kVariants; ++v) {
      DeviceRequest request(device_, v);
      states.insert(AcquireNativeD3D12PipelineState(*cache, request.request));
    }
    // The set drops equal pointers, so a size of 24 shows that no two variants shared a pipeline.
    EXPECT_EQ(states.size(), kVariants);
    EXPECT_EQ(states.count(nullptr), 0u);
    EXPECT_TRUE(cache->SaveManifest({}));
  }
  // The next run knows nothing but the file: every pipeline is created from
  // its stored bytecode and description before anyone asks.
  auto cache = MakeCache(manifest);
  // Without the wait, prebuilt could still be below 24, and requests might be built on demand
  // instead.
  cache->WaitForPrebuild();
  NativeD3D12PipelineCacheStatistics s = cache->Statistics();
  EXPECT_EQ(cache->StatusText(), "loaded");
  EXPECT_EQ(s.loaded_entries, kVariants);
  EXPECT_EQ(s.prebuilt, kVariants);
  EXPECT_EQ(s.prebuild_failures, 0u);
  for (std::uint32_t v = 0; v < kVariants; ++v) {
    DeviceRequest request(device_, v);
    ID3D12PipelineState* state = AcquireNativeD3D12PipelineState(*cache, request.request);
    ASSERT_NE(state, nullptr);
  }
  EXPECT_EQ(cache->BuiltOnDemandCount(), 0u);
  // Read afresh because s was taken before the loop; 24 hits and no build on demand mean the
  // prebuilt pipelines met all requests.
  EXPECT_EQ(cache->Statistics().ready_hits, kVariants);
}

TEST_F(NativeD3D12PipelineBuild, ARefusedCreationRaisesTheD3D12TextAndIsRetried) {
  auto cache = MakeCache({});
  DeviceRequest request(device_, 0);
  const std::vector<std::uint8_t> not_bytecode(64, 0xAB);
  request.request.vertex_shader = not_bytecode;
  try {
    cache->Acquire(request.request);
    FAIL() << "a vertex shader of garbage was accepted";
  } catch (const std::runtime_error& error) {
    // rfind with position 0 tests for a prefix, leaving the error code after 0x open.
    EXPECT_EQ(std::string(error.what()).rfind("D3D12 pipeline state creation failed: 0x", 0), 0u) << error.what();
  }
  EXPECT_EQ(cache->Statistics().entries, 1u);
  // The failed entry stays in the cache, but asking again must raise the error again and not
  // return an empty state.
  EXPECT_THROW(cache->Acquire(request.request), std::runtime_error);
}

TEST(NativeD3D12PipelineWorkers, RunBelowNormalPriority) {
  // The cache owns the builder, so results go out through pointers to the test's own variables.
  struct PriorityBuilder final : NativeD3D12PipelineBuilder {
    std::vector<int>* priorities;
    std::mutex* mutex;
    std::unique_ptr<NativeD3D12PipelineStateObject> CreatePipelineState(
        const NativeD3D12PipelineDescription&) override {
      // Several prebuild threads may build at the same time and share the one vector.
      std::lock_guard lock(*mutex);
      priorities->push_back(GetThreadPriority(GetCurrentThread()));
      return std::make_unique<test::TestPipelineState>(1);
    }
  };
  test::TempDir dir;
  NativeD3D12PipelineCacheOptions options;
  options.manifest_path = dir.path() / "d3d12_pipelines.bin";
  options.prebuild_threads = 20;
  // Declared before the caches, so the vector and the mutex outlive the threads that write to
  // them.
  std::vector<int> priorities;
  std::mutex mutex;
  auto make = [&] {
    auto builder = std::make_unique<PriorityBuilder>();
    builder->priorities = &priorities;
    builder->mutex = &mutex;
    return std::make_unique<NativeD3D12PipelineCache>(std::move(builder), test::TestRootDigest(), options);
  };
  {
    auto cache = make();
    for (std::uint32_t seed = 0; seed < 3; ++seed) {
      test::TestRequest request(seed);
      cache->Acquire(request.request);
    }
    EXPECT_TRUE(cache->SaveManifest({}));
  }
  // Drops what the first cache's Acquire calls noted. This has to come before the second cache is
  // made, whose threads may start writing at once.
  priorities.clear();
  auto cache = make();
  cache->WaitForPrebuild();
  ASSERT_EQ(priorities.size(), 3u);
  for (int priority : priorities) EXPECT_EQ(priority, THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace
}  // namespace qel::native
