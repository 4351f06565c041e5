// Capturing a scene material from a shader pair's binding sets: a fresh
// capture (reflection walk, copies, the material built) against one that
// reuses the previous material while only the world matrix changes
// (target: at least 5 times cheaper). Run under Wine:
//   tools/wine-run.sh build/windows/bench/scene_capture_bench.exe

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hooks/scene_capture_test_sets.h"
#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "bench_scene_objects.h"
#include "test_support/fake_render_backend.h"

namespace {

using namespace qel::native;
using qel::native::test::FloatVariable;
using qel::native::test::Matrix;

using qel::bench::BenchPipeline;
using qel::bench::BenchSampler;
using qel::bench::BenchTexture;

// A vertex stage with the four transforms and eight light vectors in 384
// bytes; a pixel stage with six vectors, two textures and their samplers.
struct CaptureWorld {
  CaptureWorld() {
    std::vector<test::FakeVariable> vertex_variables = {
        Matrix("g_mWorld", 0), Matrix("g_mView", 64, kClassMatrixColumns), Matrix("g_mProjection", 128),
        Matrix("g_mViewProjection", 192)};
    for (std::uint32_t i = 0; i < 8; ++i) {
      vertex_variables.push_back(FloatVariable("g_Light" + std::to_string(i), 256 + 16 * i, 16, kClassVector, 1, 4));
    }
    test::FakeShaderReflection vertex_table;
    vertex_table.AddBuffer("cb0", 0, 384, vertex_variables);
    std::vector<test::FakeVariable> pixel_variables;
    for (std::uint32_t i = 0; i < 6; ++i) {
      pixel_variables.push_back(FloatVariable("g_Colour" + std::to_string(i), 16 * i, 16, kClassVector, 1, 4));
    }
    test::FakeShaderReflection pixel_table;
    pixel_table.AddBuffer("cb0", 0, 96, pixel_variables);
    pixel_table.AddTexture("g_Diffuse", 0).AddSampler("g_Diffuse", 0).AddTexture("g_Normal", 1).AddSampler("g_Normal", 1);
    vertex = test::MakeTestSet(0, vertex_table).bindings;
    pixel = test::MakeTestSet(1, pixel_table).bindings;
    test::SetMatrix(*vertex, "g_mWorld", test::Sequence(1));
    test::SetMatrix(*vertex, "g_mView", test::Sequence(2));
    test::SetMatrix(*vertex, "g_mProjection", test::Sequence(3));
    test::SetMatrix(*vertex, "g_mViewProjection", test::Sequence(4));
    for (std::uint32_t i = 0; i < 8; ++i) test::SetVector(*vertex, "g_Light" + std::to_string(i), {1, 2, 3, 4});
    for (std::uint32_t i = 0; i < 6; ++i) test::SetVector(*pixel, "g_Colour" + std::to_string(i), {1, 1, 1, 1});
    pixel->BindNamedTexture("g_Diffuse", diffuse);
    pixel->BindNamedSampler("g_Diffuse", &sampler);
    pixel->BindNamedTexture("g_Normal", normal);
    pixel->BindNamedSampler("g_Normal", &sampler);
  }
  NativeSceneCapture Capture(std::shared_ptr<const NativeSceneMaterial> previous) {
    return CaptureNativeSceneMaterial(backend, &pipeline, *vertex, *pixel, std::nullopt, std::move(previous), false);
  }

  std::shared_ptr<testing::FakeRenderBackend> backend = std::make_shared<testing::FakeRenderBackend>();
  BenchPipeline pipeline;
  std::shared_ptr<NativeBackendTexture> diffuse = std::make_shared<BenchTexture>();
  std::shared_ptr<NativeBackendTexture> normal = std::make_shared<BenchTexture>();
  BenchSampler sampler;
  std::unique_ptr<ShaderBindings> vertex;
  std::unique_ptr<ShaderBindings> pixel;
};

// Each iteration moves the object (its world is written into the vertex
// set, as the guest's instance setup does), then captures.
void MoveObject(CaptureWorld& world, float& x) {
  std::array<float, 16> matrix = test::Sequence(1);
  matrix[12] = x;
  x += 1.0f;
  test::SetMatrix(*world.vertex, "g_mWorld", matrix);
}

void BM_FreshCapture(benchmark::State& state) {
  CaptureWorld world;
  float x = 0.0f;
  for (auto _ : state) {
    MoveObject(world, x);
    NativeSceneCapture capture = world.Capture(nullptr);
    benchmark::DoNotOptimize(capture.material.get());
  }
}
BENCHMARK(BM_FreshCapture);

void BM_CaptureReusingThePreviousMaterial(benchmark::State& state) {
  CaptureWorld world;
  const std::shared_ptr<const NativeSceneMaterial> first = world.Capture(nullptr).material;
  float x = 0.0f;
  for (auto _ : state) {
    MoveObject(world, x);
    NativeSceneCapture capture = world.Capture(first);
    if (capture.material != first) throw std::logic_error("the previous material was not reused");
    benchmark::DoNotOptimize(capture.world.data());
  }
}
BENCHMARK(BM_CaptureReusingThePreviousMaterial);

// The world write alone, to tell it from the captures above.
void BM_MoveObjectOnly(benchmark::State& state) {
  CaptureWorld world;
  float x = 0.0f;
  for (auto _ : state) {
    MoveObject(world, x);
    benchmark::DoNotOptimize(world.vertex.get());
  }
}
BENCHMARK(BM_MoveObjectOnly);

}  // namespace
