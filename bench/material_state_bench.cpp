// The native render state of a material, in the same run as its baselines:
// resolving a program with 8 state and 4 sampler overrides against the same
// resolve without overrides (target: at most 12 ns more per override), and
// reading a device's state words through the device window against the
// guest-reader read of the same 17 fields (target: at most half its time).
// Run under Wine:
//   tools/wine-run.sh build/windows/bench/material_state_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>

#include "paired_blocks.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/materials/native_scene_material_program.h"

namespace {

using namespace qel::native;

// Measures two costs with Google Benchmark: resolving a material program over a base draw state,
// and reading a device's state words from guest memory by two routes. Program and Resolve serve
// the first; the single DeviceSpace behind Space() holds the guest memory for the second. Four
// benchmarks time one side alone. The other two hand both sides to PairedBlocks in one run and
// publish the difference or the ratio as counters, so the order of the two callables decides what
// each counter means.
constexpr std::uint32_t kRange = 0x82000000;
constexpr std::uint32_t kRangeSize = 0x10000;
constexpr std::uint32_t kDevice = 0x82004000;
// The device starts 0x4000 into the range and 13520 is 0x34D0, so it ends at 0x820074D0, inside
// the committed 0x10000 bytes. A larger size or later start must keep that end within kRange +
// kRangeSize.
constexpr std::uint32_t kDeviceSize = 13520;

struct DeviceSpace {
  DeviceSpace() {
    memory.LookupHeap(kRange)->AllocFixed(
        kRange, kRangeSize, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    std::uint8_t* host = memory.TranslateVirtual(kRange);
    // The product wraps at 32 bits and the multiplier is odd, so no two words of the range are
    // equal: i = 1 gives 0x9E3779B1, i = 2 gives 0x3C6EF362.
    for (std::uint32_t i = 0; i < kRangeSize / 4; ++i) kuv::StoreBE32(host + 4 * i, i * 2654435761u);
    // Must follow the fill, which would overwrite this word. The address becomes an offset into
    // the range, so it has to lie inside it.
    kuv::StoreBE32(host + (kGuestColorScaleAddress - kRange), kGuestColorScaleBits);
  }
  kuv::memory::Memory memory;
  // Initialised from memory before the constructor body runs, so memory must stay declared above
  // it.
  GuestReader reader{memory.virtual_membase(), &memory};
};

DeviceSpace& Space() {
  // Built on the first call, which the reading benchmarks make ahead of their timed code, so
  // allocation and fill are not measured.
  static DeviceSpace space;
  return space;
}

NativeSceneMaterialProgram Program(bool overrides) {
  NativeSceneMaterialProgram program;
  if (!overrides) return program;
  // These eight entries and the four samplers below make the 12 that ns_per_override divides by.
  // The divisor is taken from the list sizes, but the benchmark name with 8 and 4 in it is fixed
  // text.
  program.state_overrides = {{60, 1}, {72, 4}, {76, 5}, {44, 3}, {52, 0}, {104, 2}, {212, 0xF}, {68, 0xFF808080}};
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    program.samplers.push_back({slot, 0x3C4, 1, 0x80000000u, -0.5f, 1, 5, 2});
  }
  return program;
}

void Resolve(benchmark::State& state, bool overrides) {
  const NativeSceneMaterialProgram program = Program(overrides);
  NativeDrawMaterialState base;
  base.state.target_words[0] = 1;
  for (std::uint32_t slot = 0; slot < 16; ++slot) base.samplers[slot].words = {slot, 0x12345678, 0x9ABCDEF0, 0x1FF, 2};
  NativeDrawMaterialState out;
  for (auto _ : state) {
    // Makes the compiler assume base may have changed, so the resolve is not moved out of the loop
    // as a repeated result.
    benchmark::DoNotOptimize(base);
    base.ResolveNativeMaterialRenderState(out, program);
    benchmark::DoNotOptimize(out);
  }
  state.counters["overrides"] = static_cast<double>(program.state_overrides.size() + program.samplers.size());
}

void BM_ResolveWithoutOverrides(benchmark::State& state) { Resolve(state, false); }
void BM_ResolveWith8StateAnd4SamplerOverrides(benchmark::State& state) { Resolve(state, true); }

void BM_ReadGuestDeviceMaterialState(benchmark::State& state) {
  const GuestReader& reader = Space().reader;
  NativeMaterialState out;
  for (auto _ : state) {
    out = ReadNativeMaterialStateVia(reader, kDevice);
    benchmark::DoNotOptimize(out);
  }
}

void BM_ReadNativeMaterialStateWordsThroughWindow(benchmark::State& state) {
  const GuestReader& reader = Space().reader;
  // Made once before the loop, so the timing covers reads through the window and not the making of
  // it.
  const NativeSceneCpuWindow<GuestReader> window(reader, kDevice, kDeviceSize);
  for (auto _ : state) {
    NativeMaterialState out = ReadNativeMaterialStateVia(window, kDevice);
    benchmark::DoNotOptimize(out);
  }
}

// "ns_per_override": the resolve with 8 state and 4 sampler overrides less
// the resolve without, per override.
void BM_ResolvePerOverrideAboveNone(benchmark::State& state) {
  const NativeSceneMaterialProgram with = Program(true);
  const NativeSceneMaterialProgram without = Program(false);
  NativeDrawMaterialState base;
  base.state.target_words[0] = 1;
  for (std::uint32_t slot = 0; slot < 16; ++slot) base.samplers[slot].words = {slot, 0x12345678, 0x9ABCDEF0, 0x1FF, 2};
  NativeDrawMaterialState out;
  // Both sides run this one lambda, so they differ only in the program passed.
  const auto resolve = [&](const NativeSceneMaterialProgram& program) {
    benchmark::DoNotOptimize(base);
    base.ResolveNativeMaterialRenderState(out, program);
    benchmark::DoNotOptimize(out);
  };
  auto run_with = [&] { resolve(with); };
  auto run_without = [&] { resolve(without); };
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 256, run_with, run_without);
  const double overrides = static_cast<double>(with.state_overrides.size() + with.samplers.size());
  state.counters["with_ns"] = times.first_ns;
  state.counters["without_ns"] = times.second_ns;
  // With 200 ns against 80 ns this gives 120 / 12 = 10 ns per override. Swapping the callables
  // above would turn the sign.
  state.counters["ns_per_override"] = (times.first_ns - times.second_ns) / overrides;
  state.counters["best_ns_per_override"] = (times.first_best_ns - times.second_best_ns) / overrides;
}

// "ratio": the window read of the state words over the guest-reader read of
// the same 17 fields.
void BM_WindowReadOverGuestRead(benchmark::State& state) {
  const GuestReader& reader = Space().reader;
  const NativeSceneCpuWindow<GuestReader> window(reader, kDevice, kDeviceSize);
  NativeMaterialState out;
  auto window_read = [&] {
    NativeMaterialState words = ReadNativeMaterialStateVia(window, kDevice);
    benchmark::DoNotOptimize(words);
  };
  auto guest_read = [&] {
    out = ReadNativeMaterialStateVia(reader, kDevice);
    benchmark::DoNotOptimize(out);
  };
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 256, window_read, guest_read);
  state.counters["window_ns"] = times.first_ns;
  state.counters["guest_ns"] = times.second_ns;
  // A window read of 30 ns against a guest read of 75 ns gives 0.4; below 1 the window is the
  // faster.
  state.counters["ratio"] = times.first_ns / times.second_ns;
  state.counters["best_ratio"] = times.first_best_ns / times.second_best_ns;
}

BENCHMARK(BM_ResolveWithoutOverrides);
BENCHMARK(BM_ResolveWith8StateAnd4SamplerOverrides);
BENCHMARK(BM_ReadGuestDeviceMaterialState);
BENCHMARK(BM_ReadNativeMaterialStateWordsThroughWindow);
BENCHMARK(BM_ResolvePerOverrideAboveNone);
BENCHMARK(BM_WindowReadOverGuestRead);

}  // namespace
