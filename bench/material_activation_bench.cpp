// The native activation of the demo's material (diagnostics off) against a
// direct call of the demo's translated activation on the same records, in
// the same run (target: at most 1.5 times); and the shader bridge's
// observation of a repeated shader pair against copying its constants with
// byte swap (target: at most 3 times). Run under Wine:
//   tools/wine-run.sh build/windows/bench/material_activation_bench.exe

#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <memory>
#include <vector>

#include "bench_demo_material.h"
#include "paired_blocks.h"
#include "demo_material.h"
#include "kuv/byte_order.h"
#include "guest_records.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/fake_render_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "qelvane_image.h"

namespace {

constexpr std::uint32_t kStackTop = 0x7000F000;

struct ActivationSpace : qel::bench::DemoImageWorld {
  ActivationSpace() {
    CommitStack();
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_material_activation_storage_() = true;
  }
};

ActivationSpace& Space() {
  static ActivationSpace space;
  return space;
}

PPCContext Context() {
  PPCContext ctx{};
  ctx.r1.u64 = kStackTop;
  ctx.r3.u64 = qel::demo::kDemoMaterialAddress;
  ctx.r4.u64 = qel::demo::kDemoDeviceAddress;
  return ctx;
}

void BM_MaterialActivationTranslated(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  for (auto _ : state) {
    PPCContext ctx = Context();
    sub_821B8E48(ctx, base);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MaterialActivationTranslated);

void BM_MaterialActivationNative(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  const PPCContext ctx = Context();
  for (auto _ : state) {
    qel::native::ActivateNativeMaterial(ctx, base, qel::demo::kDemoMaterialAddress, qel::demo::kDemoDeviceAddress,
                                        true);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MaterialActivationNative);

// Both sides in blocks of 64 activations, paired in one run; "ratio" is
// native over translated.
void BM_MaterialActivationNativeOverTranslated(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  const PPCContext start = Context();
  auto native = [&] {
    qel::native::ActivateNativeMaterial(start, base, qel::demo::kDemoMaterialAddress, qel::demo::kDemoDeviceAddress,
                                        true);
    benchmark::ClobberMemory();
  };
  auto translated = [&] {
    PPCContext ctx = start;
    sub_821B8E48(ctx, base);
    benchmark::ClobberMemory();
  };
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 64, native, translated);
  state.counters["native_ns"] = times.first_ns;
  state.counters["translated_ns"] = times.second_ns;
  state.counters["ratio"] = times.first_ns / times.second_ns;
  state.counters["best_ratio"] = times.first_best_ns / times.second_best_ns;
}
BENCHMARK(BM_MaterialActivationNativeOverTranslated);

// The demo material's shaders registered with CPU binding sets, its
// parameters published: world-view-projection and light to the vertex
// stage, the tint to the pixel stage, one texture with its sampler.
class SamplerBackend final : public qel::native::testing::FakeRenderBackend {
 public:
  struct Sampler final : qel::native::NativeBackendSampler {};
  qel::native::NativeBackendSampler* CreateSampler(const qel::native::NativeSamplerDesc&) override { return &sampler; }
  Sampler sampler;
};

constexpr std::uint32_t kEntries = 0x82100000;

void PrepareObservation() {
  using namespace qel::native;
  using test::FloatVariable;
  Space();
  std::uint8_t* base = Space().memory.virtual_membase();
  const auto word = [&](std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(PPCHostAddress(base, address), value); };
  word(kEntries + 4, qel::demo::kDemoMaterialWvpAddress);
  word(kEntries + 0x14, qel::demo::kDemoMaterialLightAddress);
  word(kEntries + 0x24, qel::demo::kDemoMaterialTintAddress);
  word(kEntries + 0x34, 0);
  word(kEntries + 0x38, 0);
  const auto vertex = [] {
    test::FakeShaderReflection table;
    table.AddBuffer("cb", 0, 80,
                    {FloatVariable("g_mWorldViewProjection", 0, 64, kClassMatrixRows, 4, 4),
                     FloatVariable("g_LightVector", 64, 16, kClassVector, 1, 4)});
    return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<test::FakeShaderReflection>(table));
  };
  test::FakeShaderReflection pixel_table;
  pixel_table.AddBuffer("cb", 0, 16, {FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4)});
  pixel_table.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0);
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  static auto backend = std::make_shared<SamplerBackend>();
  bridge.scene_backend = backend;
  RegisteredShader vs;
  vs.bindings = vertex();
  vs.reversed_bindings = vertex();
  vs.same_layout = true;
  RegisteredShader ps;
  ps.bindings = std::make_unique<ShaderBindings>(1, "PS", std::make_unique<test::FakeShaderReflection>(pixel_table));
  ResourcesLocked(bridge).registries.shaders.insert_or_assign(qel::demo::kDemoMaterialVertexShader, std::move(vs));
  ResourcesLocked(bridge).registries.shaders.insert_or_assign(qel::demo::kDemoMaterialPixelShader, std::move(ps));
  // As registration does: the observation's remembered entries are gone.
  ++ResourcesLocked(bridge).registries.shader_generation;
  auto groups = std::make_shared<NativeMaterialParameters::Groups>();
  groups->parameters[0] = {{"g_mWorldViewProjection", kEntries, 4, 0}, {"g_LightVector", kEntries + 0x10, 1, 4}};
  groups->parameters[2] = {{"g_Tint", kEntries + 0x20, 1, 0}};
  groups->textures[0] = {{"g_Texture", kEntries + 0x30}};
  ResourcesLocked(bridge).material_parameters[qel::demo::kDemoMaterialAddress] = groups;
}

void BM_ObserveRepeatedPair(benchmark::State& state) {
  PrepareObservation();
  const qel::native::GuestReader reader(Space().memory.virtual_membase());
  for (auto _ : state) {
    qel::native::ObserveActivation(reader, qel::demo::kDemoMaterialAddress, qel::demo::kDemoDeviceAddress);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ObserveRepeatedPair);

// The bridge gate and mutex a repeated observation holds, taken and given
// back: the part of its cost that no check of the repeat can remove.
void BM_BridgeGateAndMutex(benchmark::State& state) {
  qel::native::Bridge& bridge = qel::native::BridgeInstance();
  for (auto _ : state) {
    qel::native::LockBridgeGateAndMutexTimed(bridge);
    bridge.mutex.unlock();
    bridge.gate.unlock();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BridgeGateAndMutex);

// The same 96 bytes of constants copied with byte swap.
void BM_CopyConstantsByteSwap(benchmark::State& state) {
  const std::uint8_t* source = PPCHostAddress(Space().memory.virtual_membase(), qel::demo::kDemoMaterialWvpAddress);
  std::uint32_t target[24];
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 24; ++i) target[i] = kuv::LoadBE32(source + 4 * i);
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyConstantsByteSwap);

}  // namespace

// The shader setter's defaults: the demo material activated with a vertex
// shader whose defaults table is 64 words (a copy run of 62) against the
// same activation through a copy of the material whose vertex shader has
// no defaults, in one run; "ns_per_word" is the difference over 64
// (target: at most 6 ns).
namespace {

constexpr std::uint32_t kPlainMaterial = 0x82108000;
constexpr std::uint32_t kPlainPair = kPlainMaterial + 0x80;
constexpr std::uint32_t kPlainVertexObject = kPlainMaterial + 0x90;
constexpr std::uint32_t kPlainShader = kPlainMaterial + 0x1000;
constexpr std::uint32_t kTableWords = 64;

void PrepareDefaultsTables() {
  std::uint8_t* base = Space().memory.virtual_membase();
  const auto word = [&](std::uint32_t address, std::uint32_t value) {
    kuv::StoreBE32(PPCHostAddress(base, address), value);
  };
  // The demo vertex shader's table: an empty skip section, then one copy
  // run of 62 words into the register shadow's pixel constants from c16 on.
  // (A block of its own: the demo's blocks are too close for 64 words.)
  const std::uint32_t block = kPlainMaterial + 0x2000;
  word(block, 0);
  word(block + 4, 0);
  word(block + 8, 0);
  word(block + 12, 1);
  word(qel::demo::kDemoVertexShaderAnchor + 0x14, block - qel::demo::kDemoVertexShaderAnchor);
  word(block + 0x18, 4 * kTableWords);
  word(block + 0x20, 0);
  word(block + 0x24, (0x1400u << 16) | (kTableWords - 2));
  for (std::uint32_t i = 2; i < kTableWords; ++i) word(block + 0x20 + 4 * i, 0x3F800000u + i);
  // The same material whose vertex shader has none.
  std::memcpy(PPCHostAddress(base, kPlainMaterial), PPCHostAddress(base, qel::demo::kDemoMaterialAddress),
              qel::demo::kMaterialRecordSize);
  word(kPlainMaterial + 108, kPlainPair);
  word(kPlainPair, kPlainVertexObject);
  word(kPlainPair + 4, qel::demo::kDemoMaterialPixelObjectAddress);
  word(kPlainVertexObject, kPlainShader);
  word(kPlainVertexObject + 4, qel::demo::kDemoMaterialPixelObjectAddress);
  word(kPlainShader + 0x368 + 0x14, 0);
}

}  // namespace

void BM_ShaderDefaultsPerTableWord(benchmark::State& state) {
  PrepareDefaultsTables();
  std::uint8_t* base = Space().memory.virtual_membase();
  const PPCContext start = Context();
  auto with_table = [&] {
    qel::native::ActivateNativeMaterial(start, base, qel::demo::kDemoMaterialAddress, qel::demo::kDemoDeviceAddress,
                                        true);
    benchmark::ClobberMemory();
  };
  auto without = [&] {
    qel::native::ActivateNativeMaterial(start, base, kPlainMaterial, qel::demo::kDemoDeviceAddress, true);
    benchmark::ClobberMemory();
  };
  try {
    with_table();
    without();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 64, with_table, without);
  state.counters["with_ns"] = times.first_ns;
  state.counters["without_ns"] = times.second_ns;
  state.counters["ns_per_word"] = (times.first_ns - times.second_ns) / kTableWords;
  state.counters["best_ns_per_word"] = (times.first_best_ns - times.second_best_ns) / kTableWords;
}
BENCHMARK(BM_ShaderDefaultsPerTableWord);
