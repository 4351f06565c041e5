// One controller read through the read override: with a 16-item remap, the
// menu chord and a reload button (texts unchanged between reads, so cached)
// against the same read with empty texts. Run under Wine:
//   tools/wine-run.sh build/windows/bench/pad_read_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>

#include "app_options.h"
#include "input_hooks/controller_hooks.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "manual_reload/manual_reload.h"
#include "test_support/guest_test_image.h"

// Times a controller read called through the guest function table, where GuestGetState is
// registered and InstallControllerHooks then adds the override. TheGuest sets up memory, table and
// hooks once. Reads puts the given texts into the options, resolves the read by its guest address
// and calls it in the loop, so the two benchmarks differ only in their texts.
KUV_DECLARE_bool(qel_manual_reload);
KUV_DECLARE_string(qel_manual_reload_pad);

namespace {

constexpr std::uint32_t kState = 0x40000000;
// Eight swaps, each written in both directions, which makes the 16 items.
constexpr const char* kSixteenItems =
    "a=b,b=a,x=y,y=x,lb=rb,rb=lb,lt=rt,rt=lt,ls=rs,rs=ls,back=start,start=back,up=down,down=up,left=right,"
    "right=left";

// The guest's read: a pad with A, a trigger and both sticks pushed.
void GuestGetState(PPCContext& ctx, std::uint8_t* base) {
  // r4 carries the guest address of the state to fill.
  std::uint8_t* out = base + ctx.r4.u32;
  // The first word goes up by one per read, so no two successive states are identical.
  kuv::StoreBE32(out, kuv::LoadBE32(out) + 1);
  kuv::StoreBE16(out + 4, 0x1080);
  out[6] = 40;
  out[7] = 200;
  kuv::StoreBE16(out + 8, 12000);
  // The cast keeps the two's complement bits: -9000 is stored as 56536, or 0xDCD8.
  kuv::StoreBE16(out + 10, static_cast<std::uint16_t>(-9000));
  kuv::StoreBE16(out + 12, 30000);
  kuv::StoreBE16(out + 14, 500);
  ctx.r3.u64 = 0;
}

struct Guest {
  Guest() {
    // Static, so the mappings outlive the constructor; the zero entry ends the list.
    static const PPCFuncMapping functions[] = {{qel::input::kXInputGetStateAddress, &GuestGetState}, {0, nullptr}};
    const kuv::PPCImageInfo info = qel::test::GuestTestImage(functions);
    kuv::runtime::InitializeFunctionTable(memory, info);
    // The state page must be committed before the first read, which loads the old word before
    // storing the new one.
    memory.LookupHeap(kState)->AllocFixed(kState, 0x10000,
                                          kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                          kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    memory.LookupHeap(0x82570000)
        ->AllocFixed(0x82570000, 0x10000,
                     kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    qel::input::InstallControllerHooks();
  }
  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  // Declared last because it is built from memory and exports; it is also destroyed before them.
  kuv::system::KernelState kernel{nullptr, memory, exports};
};

Guest& TheGuest() {
  static Guest guest;
  return guest;
}

void Reads(benchmark::State& state, const char* remap, const char* chord, const char* reload) {
  Guest& guest = TheGuest();
  FLAGS_qel_pad_remap_p1_storage_() = remap;
  FLAGS_qel_menu_pad_chord_storage_() = chord;
  FLAGS_qel_manual_reload_pad_storage_() = reload;
  // On in both cases, so the empty run still has manual reload enabled and lacks only its button
  // text.
  FLAGS_qel_manual_reload_storage_() = true;
  // Resolved once before the loop, so the table lookup is not timed, and after TheGuest has
  // installed the hooks.
  PPCFunc* read = kuv::runtime::ResolveIndirectFunction(qel::input::kXInputGetStateAddress);
  std::uint8_t* base = guest.memory.virtual_membase();
  for (auto _ : state) {
    // A fresh zeroed context per read, so nothing carries over from the last call. Clearing it is
    // part of the time in both cases.
    alignas(64) PPCContext ctx{};
    ctx.r4.u64 = kState;
    read(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
    benchmark::ClobberMemory();
  }
}

void BM_PadReadEmptyTexts(benchmark::State& state) { Reads(state, "", "", ""); }
void BM_PadReadRemapChordReload(benchmark::State& state) { Reads(state, kSixteenItems, "back+start", "rs"); }

BENCHMARK(BM_PadReadEmptyTexts);
BENCHMARK(BM_PadReadRemapChordReload);

}  // namespace
