// A native texture bind that queues the old texture, against the demo's
// translated texture setter on the same records, in the same run: each
// call binds one of two busy textures to slot 3 of a device with no fence
// stamp, so the texture that leaves is queued; every 16th call the queue is
// full and refills through the guest (on both sides). Figures are per
// call. Run under Wine:
//   tools/wine-run.sh build/windows/bench/texture_setter_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "demo_material.h"
#include "guest_records.h"
#include "guest_records_material.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/draw/texture_setter.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "paired_blocks.h"
#include "qelvane_image.h"
#include "test_support/guest_test_image.h"

namespace {

using namespace qel::demo;

constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kTextures[2] = {0x82104200, 0x82104300};
constexpr std::uint32_t kSlot = 3;
constexpr std::uint32_t kStackTop = 0x82180000;

struct SetterSpace {
  SetterSpace() {
    memory.LookupHeap(qel::test::kGuestImageBase)
        ->AllocFixed(qel::test::kGuestImageBase, qel::test::kGuestImageSize,
                     kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    kuv::runtime::InitializeFunctionTable(memory, qel::test::GuestTestImage(PPCFuncMappings));
    kernel = std::make_unique<kuv::system::KernelState>(nullptr, memory, exports);
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_material_activation_storage_() = true;
    qel::native::BridgeInstance();
    qel::native::InstallTextureSetter();
    base = memory.virtual_membase();
    const auto at = [&](std::uint32_t address, std::size_t size) { return GuestRecordWriter(base, address, size); };
    at(kDevice + kDeviceRetirementTagOffset, 8).U32(0).U32(1);
    at(kDevice + kDeviceMaxMipOffset + kSlot, 1).U8(15);
    BigEndianWriter first = at(kTextures[0], kMaterialTextureSize);
    WriteDemoMaterialTexture(first, 0x1A000000);
    BigEndianWriter second = at(kTextures[1], kMaterialTextureSize);
    WriteDemoMaterialTexture(second, 0x1A010000);
    direct = kuv::runtime::GetOriginalFunction(kGuestTextureSetterAddress);
    overridden = kuv::runtime::ResolveIndirectFunction(kGuestTextureSetterAddress);
  }
  static constexpr std::uint32_t kGuestTextureSetterAddress = 0x8213BA98;
  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  std::unique_ptr<kuv::system::KernelState> kernel;
  std::uint8_t* base = nullptr;
  PPCFunc* direct = nullptr;
  PPCFunc* overridden = nullptr;
};

SetterSpace& Space() {
  static SetterSpace space;
  return space;
}

// The queue empty again, and slot 3 holding texture 0.
void Prepare() {
  SetterSpace& space = Space();
  const auto at = [&](std::uint32_t address, std::size_t size) { return GuestRecordWriter(space.base, address, size); };
  at(kDevice + kDeviceRetirementCursorOffset, 8)
      .U32(kDemoRetirementQueueAddress)
      .U32(kDemoRetirementQueueAddress + kDemoRetirementQueueSize);
  at(kDevice + kDeviceBoundTexturesOffset + 4 * kSlot, 4).U32(kTextures[0]);
}

void Bind(PPCFunc* setter, std::uint32_t& turn) {
  PPCContext ctx{};
  ctx.r1.u64 = kStackTop;
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = kSlot;
  ctx.r5.u64 = kTextures[++turn & 1];
  ctx.r6.u64 = std::uint64_t{1} << (43 - kSlot);
  setter(ctx, Space().base);
  benchmark::ClobberMemory();
}

void BM_TextureSetterTranslated(benchmark::State& state) {
  Prepare();
  std::uint32_t turn = 0;
  for (auto _ : state) Bind(Space().direct, turn);
}
void BM_TextureSetterNative(benchmark::State& state) {
  Prepare();
  std::uint32_t turn = 0;
  for (auto _ : state) Bind(Space().overridden, turn);
}
BENCHMARK(BM_TextureSetterTranslated);
BENCHMARK(BM_TextureSetterNative);

// Both sides in blocks of 64 calls that take turns; counters are
// nanoseconds a call and the native bind's added cost.
void BM_PairedTextureSetter(benchmark::State& state) {
  std::uint32_t turn = 0;
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, 64, [&] { Bind(Space().direct, turn); }, [&] { Bind(Space().overridden, turn); }, [] { Prepare(); });
  state.counters["translated_ns"] = times.first_ns;
  state.counters["native_ns"] = times.second_ns;
  state.counters["added_ns"] = times.second_ns - times.first_ns;
  state.counters["added_best_ns"] = times.second_best_ns - times.first_best_ns;
}
BENCHMARK(BM_PairedTextureSetter);

}  // namespace
