// One keyboard-and-mouse merge into the guest's input device through its
// override, with W and Space held and mouse motion, the bindings unchanged
// since the last merge (so cached), against one parse of all twenty
// binding texts. Run under Wine:
//   tools/wine-run.sh build/windows/bench/kbm_merge_bench.exe

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>

#include "app_options.h"
#include "kuv/byte_order.h"
#include "kuv/cvar.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_kbm/kbm_merge.h"
#include "native_kbm/kbm_overrides.h"
#include "native_kbm/kbm_state.h"
#include "native_kbm/key_bindings.h"
#include "test_support/guest_test_image.h"

namespace {

using namespace qel::kbm;

// Builds a small guest input device in memory, puts the merge override over a device update that
// does nothing, and times calls made through the function table. The guest is built once and
// shared by later runs, while key and mouse state is set up and cleared around each timed loop.
// The parsing benchmark needs no guest: it works on copies of the option texts.
constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kButtonArray = 0x82100100;
constexpr std::uint32_t kRecords = 0x82101000;
constexpr std::uint32_t kStride = 0x40;

// The guest's device update: the pad left everything released.
void GuestDeviceUpdate(PPCContext&, std::uint8_t*) {}

struct Guest {
  Guest() {
    // Ends with a zero entry; static storage keeps the table valid after the constructor returns.
    static const PPCFuncMapping functions[] = {{kDeviceUpdateAddress, &GuestDeviceUpdate}, {0, nullptr}};
    const kuv::PPCImageInfo info = qel::test::GuestTestImage(functions);
    kuv::runtime::InitializeFunctionTable(memory, info);
    memory.LookupHeap(kDevice)->AllocFixed(kDevice, 0x10000,
                                           kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                           kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    memory.LookupHeap(0x82570000)
        ->AllocFixed(0x82570000, 0x10000, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    std::uint8_t* base = memory.virtual_membase();
    kuv::StoreBE32(base + kDevice + kDeviceButtonArray, kButtonArray);
    kuv::StoreBE32(base + kDevice + kDeviceButtonCount, 14);
    // Fourteen records of 0x40 bytes end at kRecords + 0x380, below the 0x400 where the records of
    // the next loop start.
    for (std::uint32_t i = 0; i < 14; ++i) kuv::StoreBE32(base + kButtonArray + 4 * i, kRecords + i * kStride);
    // Each pointer field gets a record placed by its own offset, so no two share one: offset 0x20
    // would give kRecords + 0xC00, and the next field's record lies 0x100 further on.
    for (std::uint32_t offset = kDeviceLeftTrigger; offset < kDeviceRecordEnd; offset += 4) {
      kuv::StoreBE32(base + kDevice + offset, kRecords + 0x400 + offset * kStride);
    }
    // Comes after the function table is filled, since the override takes the place of an entry in
    // it.
    InstallKbmOverrides();
  }
  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  // Declared last because its constructor takes the memory and the exports above.
  kuv::system::KernelState kernel{nullptr, memory, exports};
};

Guest& TheGuest() {
  static Guest guest;
  return guest;
}

void BM_MergeWithUnchangedBindings(benchmark::State& state) {
  Guest& guest = TheGuest();
  SetFocus(true);
  SetKey(0x57, 1);
  SetKey(0x20, 1);
  // Looked up after TheGuest() has installed the overrides, so this is the merge and not the bare
  // update.
  PPCFunc* merge = kuv::runtime::ResolveIndirectFunction(kDeviceUpdateAddress);
  std::uint8_t* base = guest.memory.virtual_membase();
  for (auto _ : state) {
    // Fresh motion on every pass gives each merge mouse input to handle; adding it is part of the
    // measured time.
    AddMouseDelta(3.0f, -1.0f);
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    merge(ctx, base);
    benchmark::ClobberMemory();
  }
  // Input state is shared by the whole process, so the held keys must not reach a later run.
  ClearInput();
}

void BM_ParseAllTwentyBindings(benchmark::State& state) {
  std::string texts[kActionCount];
  // Copied before the loop to keep the option lookups out of the time; one iteration then parses
  // the whole set, not a single text.
  for (std::size_t i = 0; i < kActionCount; ++i) texts[i] = kuv::cvar::GetFlagByName(qel::kKeyBindings[i].option);
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(ParseKeyBindingList(text));
  }
}

BENCHMARK(BM_MergeWithUnchangedBindings);
BENCHMARK(BM_ParseAllTwentyBindings);

}  // namespace
