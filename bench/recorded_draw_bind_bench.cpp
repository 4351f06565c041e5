// A recorded draw's bind on the scene recorder in one run: a draw equal to
// the one the memory remembers, against the same draw after a scene frame
// submission cleared the memory (every target, viewport, pipeline,
// constant buffer, texture and sampler set again). Both over a pipeline
// cache of the back end and a recorder that keeps nothing.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "native_graphics/resources/native_recorded_state_memory.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native {
namespace {

using test::FakeShaderReflection;
using test::FloatVariable;

struct Draw {
  testing::RecordedTestBackend backend;
  testing::StateLogRecorder recorder;
  testing::TestColourTarget colour;
  testing::TestColourTarget depth;
  std::shared_ptr<testing::TestTexture> texture = std::make_shared<testing::TestTexture>();
  testing::TestSampler sampler;
  std::unique_ptr<ShaderBindings> vertex;
  std::unique_ptr<ShaderBindings> pixel;
  std::vector<NativeBackendInputElement> elements;
  std::vector<std::uint8_t> code = std::vector<std::uint8_t>(64, 0xAB);
  NativeRecordedStateMemory memory;
  NativeRecordedDrawEnvironment env;
  NativeRecordedDrawRequest request;

  Draw() {
    recorder.log = false;
    FakeShaderReflection vs;
    vs.AddBuffer("cbv0", 0, 256, {FloatVariable("g_mWorld", 0, 64, kClassMatrixRows, 4, 4)});
    vs.AddBuffer("cbv1", 1, 256, {FloatVariable("g_mViewProjection", 0, 64, kClassMatrixRows, 4, 4)});
    vertex = std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(vs));
    FakeShaderReflection ps;
    ps.AddBuffer("cbp", 0, 64, {FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4)});
    ps.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0);
    pixel = std::make_unique<ShaderBindings>(1, "PS", std::make_unique<FakeShaderReflection>(ps));
    pixel->BindNamedTexture("g_Texture", texture);
    pixel->BindNamedSampler("g_Texture", &sampler);
    for (std::uint32_t i = 0; i < 3; ++i) elements.push_back({"TEXCOORD", i, 2, 0, 16 * i, 0, 0});
    env.backend = &backend;
    env.recorder = &recorder;
    env.targets.count = 1;
    env.targets.colors[0] = &colour;
    env.targets.formats[0] = 10;
    env.targets.depth = &depth;
    env.targets.depth_format = 20;
    env.frame_serial = 1;
    env.bind_generation = 1;
    request.vertex = vertex.get();
    request.pixel = pixel.get();
    request.vertex_code.bytecode = code;
    request.pixel_code.bytecode = code;
    request.viewport.viewport = {0, 0, 1280, 720, 0, 1};
    request.viewport.scissor = {0, 0, 1280, 720};
    request.render_words = {0x10, 0x20, 0x30, 0x40, 15, 0};
    request.input_elements = elements;
    request.input_layout_hash = 0x1234;
    request.vertex_key = 2 * 0x82100100ull;
    request.pixel_key = 0x82100180;
    memory.Bind(env, request);
  }
};

void BM_BindEqualToTheRemembered(benchmark::State& state) {
  Draw draw;
  for (auto _ : state) benchmark::DoNotOptimize(&draw.memory.Bind(draw.env, draw.request));
  state.counters["pipeline_skips"] = static_cast<double>(draw.memory.counters().pipeline_skips);
}
BENCHMARK(BM_BindEqualToTheRemembered);

void BM_BindAfterASubmission(benchmark::State& state) {
  Draw draw;
  for (auto _ : state) {
    draw.memory.Forget();
    benchmark::DoNotOptimize(&draw.memory.Bind(draw.env, draw.request));
  }
}
BENCHMARK(BM_BindAfterASubmission);

}  // namespace
}  // namespace qel::native
