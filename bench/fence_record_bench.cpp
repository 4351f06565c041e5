// A fence record's begin and end pair through the fence overrides (the
// record on the host, the busy ticks added with a compare-and-exchange),
// against the guest routines' own work: writing the 24-byte record and
// adding the tick difference to the device's counter in guest memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench_guest_world.h"
#include "kuv/byte_order.h"
#include "kuv/chrono/clock.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/fences/native_fence_overrides.h"
#include "native_graphics/hooks/fences/native_fence_records.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_image.h"

namespace qel::native {
namespace {

// The device and fence block lie in the 0x20000 bytes that Guest commits at 0x82000000; the thread
// and record lie in the 0x10000 at kPcr, where the record ends at 0x7000FF18.
constexpr std::uint32_t kDevice = 0x82004000;
constexpr std::uint32_t kFenceBlock = 0x82013000;
constexpr std::uint32_t kPcr = 0x70000000;
constexpr std::uint32_t kThread = kPcr + 0x200;
constexpr std::uint32_t kRecord = 0x7000FF00;

std::uint32_t Load(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBE32(PPCHostAddress(base, address)); }
void Store(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}

// The guest routines, as the demo title's.
void GuestBegin(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t record = ctx.r3.u32;
  // Two dependent loads: r13 holds the PCR address, the PCR gives the thread, and the thread gives
  // the kernel time.
  const std::uint32_t kernel_time = Load(base, Load(base, ctx.r13.u32 + kPcrThreadOffset) + kThreadKernelTimeOffset);
  Store(base, record, ctx.r4.u32);
  Store(base, record + 4, ctx.r5.u32);
  // The device holds the block's address, so the inner load fetches that pointer and the outer one
  // the block's first word.
  Store(base, record + 8, Load(base, Load(base, ctx.r4.u32 + kDeviceFenceBlockOffset)));
  Store(base, record + 12, kernel_time);
  Store(base, record + 16, kernel_time);
  // Only the low 32 bits of the tick count fit the record's last word; GuestEnd subtracts them in
  // the same width.
  Store(base, record + 20, static_cast<std::uint32_t>(kuv::chrono::Clock::QueryGuestTickCount()));
}
void GuestEnd(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t record = ctx.r3.u32;
  const std::uint32_t kind = Load(base, record + 4);
  // A record of kind 0 adds no ticks; RunPairs passes kind 3, so the timed path goes on to the
  // counter.
  if (kind == 0) return;
  // Unsigned subtraction stays right across one wrap of the low word: a start of 0xFFFFFFF0 and an
  // end of 0x10 give 0x20.
  const std::uint32_t ticks =
      static_cast<std::uint32_t>(kuv::chrono::Clock::QueryGuestTickCount()) - Load(base, record + 20);
  const std::uint32_t device = Load(base, record);
  std::uint8_t* counter =
      PPCHostAddress(base, device + (kind == 3 ? kDeviceBusyTicksKind3Offset : kDeviceBusyTicksOffset));
  // The counter is 64 bits wide, so the 32-bit difference carries into its high word. This is a
  // plain load, add and store.
  kuv::StoreBE64(counter, kuv::LoadBE64(counter) + ticks);
  // No callback is called here; DoNotOptimize gives the branch an effect, so the load and test
  // stay in the measured work.
  if (Load(base, device + kDeviceFenceCallbackOffset) != 0) benchmark::DoNotOptimize(record);
}

kuv::PPCImageInfo Image() {
  static const PPCFuncMapping kFunctions[] = {
      {kGuestFenceRecordBegin, &GuestBegin}, {kGuestFenceRecordEnd, &GuestEnd}, {0, nullptr}};
  const kuv::PPCImageInfo info = qel::test::GuestTestImage(kFunctions);
  return info;
}

struct Guest : qel::bench::GuestBenchWorld {
  Guest() {
    Commit(0x82000000, 0x20000);
    Commit(kPcr, 0x10000);
    BuildTable(Image());
    std::uint8_t* base = memory.virtual_membase();
    // GuestBegin follows these two pointers, so both must be stored before the first pair runs.
    Store(base, kPcr + kPcrThreadOffset, kThread);
    Store(base, kDevice + kDeviceFenceBlockOffset, kFenceBlock);
  }
};

Guest& TheGuest() {
  // Built on first use and shared by both benchmarks, so counter values carry over from one to the
  // other.
  static Guest guest;
  return guest;
}

void RunPairs(benchmark::State& state, PPCFunc* begin, PPCFunc* end) {
  std::uint8_t* base = TheGuest().memory.virtual_membase();
  alignas(64) PPCContext ctx{};
  ctx.r1.u64 = kRecord - 0x100;
  ctx.r13.u64 = kPcr;
  for (auto _ : state) {
    ctx.r3.u64 = kRecord;
    ctx.r4.u64 = kDevice;
    ctx.r5.u64 = 3;
    begin(ctx, base);
    // Set again because begin may leave another value in r3, the register that also carries return
    // values.
    ctx.r3.u64 = kRecord;
    end(ctx, base);
  }
}

void GuestRecordPair(benchmark::State& state) { RunPairs(state, &GuestBegin, &GuestEnd); }
BENCHMARK(GuestRecordPair);

void OverrideRecordPair(benchmark::State& state) {
  // Builds the function table first, since the install below needs slots in it.
  TheGuest();
  FLAGS_qel_native_host_storage_() = true;
  FLAGS_qel_native_retirement_audit_storage_() = false;
  FLAGS_qel_native_shader_bridge_storage_() = false;
  if (!InstallNativeFenceOverrides()) {
    state.SkipWithError("the fence overrides have no table slot");
    return;
  }
  // Resolved only after a successful install, and outside the timed loop, so the lookup is not
  // measured.
  RunPairs(state, kuv::runtime::ResolveIndirectFunction(kGuestFenceRecordBegin),
           kuv::runtime::ResolveIndirectFunction(kGuestFenceRecordEnd));
}
BENCHMARK(OverrideRecordPair);

}  // namespace
}  // namespace qel::native
