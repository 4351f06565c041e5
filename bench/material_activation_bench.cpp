// The native activation of the demo's material (diagnostics off) against a
// direct call of the demo's translated activation on the same records, in
// the same run (target: at most 1.5 times). Run under Wine:
//   tools/wine-run.sh build/windows/bench/material_activation_bench.exe

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "demo_material.h"
#include "guest_records.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/options/native_renderer_options.h"
#include "qelvane_image.h"

namespace {

constexpr std::uint32_t kStackBase = 0x70000000;
constexpr std::uint32_t kStackTop = 0x7000F000;

struct ActivationSpace {
  ActivationSpace() {
    for (const auto& [address, size] : {std::pair{qel::demo::kImageBase, qel::demo::kImageSize},
                                        std::pair{kStackBase, 0x10000u}}) {
      memory.LookupHeap(address)->AllocFixed(
          address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
          kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    }
    kuv::PPCImageInfo info;
    info.image_base = qel::demo::kImageBase;
    info.image_size = qel::demo::kImageSize;
    info.code_base = qel::demo::kCodeBase;
    info.code_size = qel::demo::kCodeSize;
    info.func_mappings = PPCFuncMappings;
    kuv::runtime::InitializeFunctionTable(memory, info);
    kernel = std::make_unique<kuv::system::KernelState>(nullptr, memory, exports);
    const std::vector<std::uint8_t> file = qel::demo::BuildDemoBaseFile(0, 0);
    std::memcpy(PPCHostAddress(memory.virtual_membase(), qel::demo::kImageBase), file.data(), file.size());
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_material_activation_storage_() = true;
  }
  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  std::unique_ptr<kuv::system::KernelState> kernel;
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

}  // namespace
