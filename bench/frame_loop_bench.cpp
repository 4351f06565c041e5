// The frame loop's overrides against the translated routines they stand
// in for, in the same run: the step dispatch and the heartbeat with every
// diagnostic off against a direct call of a translated routine reading 64
// guest words, and the frame dispatch's native bucket routine against the
// guest's bucket walk over 4,096 render objects. Run under Wine:
//   tools/wine-run.sh build/windows/bench/frame_loop_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include <x86intrin.h>

#include "bench_guest_world.h"
#include "guest_state_hash.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/frame/engine_pacing_overrides.h"
#include "native_graphics/hooks/frame/engine_step_dispatch.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_image.h"

namespace {

constexpr std::uint32_t kStackTop = qel::bench::kBenchStackBase + 0xF000;
constexpr std::uint32_t kWords = 0x82010000;  // 64 words the translated routines read
constexpr std::uint32_t kPacing = 0x82011000;
// Render records in the guest's virtual heap, where the game keeps them.
constexpr std::uint32_t kHeapRange = 0x40000000;
constexpr std::uint32_t kHeapSize = 0x50000;
constexpr std::uint32_t kScene = 0x40000000;
constexpr std::uint32_t kObjectTable = 0x40001000;
constexpr std::uint32_t kObjects = 0x40010000;
constexpr std::uint32_t kObjectCount = 4096;
constexpr std::uint32_t kDrawSlot = 0x82300400;
constexpr std::uint32_t kGuestBuckets = 0x82300500;
constexpr std::uint32_t kScratch = kStackTop - 144;

std::uint8_t* Host(std::uint8_t* base, std::uint32_t address) { return PPCHostAddress(base, address); }
std::uint32_t Load(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBE32(Host(base, address)); }
void Store(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(Host(base, address), value);
}

// A translated routine's body: 64 guest words read, each through a guest
// register in the context as translated code keeps them.
void ReadWords(PPCContext& ctx, std::uint8_t* base) {
  ctx.r3.u64 = 0;
  for (std::uint32_t i = 0; i < 64; ++i) {
    ctx.r11.u64 = Load(base, kWords + 4 * i);
    ctx.r3.u64 += ctx.r11.u64;
    // Translated code keeps every register in the context: no folding.
    benchmark::ClobberMemory();
  }
}
void TranslatedStep(PPCContext& ctx, std::uint8_t* base) { ReadWords(ctx, base); }
void TranslatedHeartbeat(PPCContext& ctx, std::uint8_t* base) { ReadWords(ctx, base); }
void CounterRead(PPCContext& ctx, std::uint8_t* base) { kuv::StoreBE64(Host(base, ctx.r3.u32), 1); }
std::uint64_t g_draws = 0;
void Draw(PPCContext&, std::uint8_t*) { ++g_draws; }

// The guest's bucket walk as translated code makes it.
void GuestBuckets(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t scene = ctx.r3.u32;
  const std::uint32_t scratch = ctx.r4.u32;
  const std::uint32_t a = Load(base, 0x820009A4);
  Store(base, scratch + 0x20, a);
  Store(base, scratch + 0x24, a);
  Store(base, scratch + 0x28, a);
  Store(base, scratch + 0x2C, Load(base, 0x820008CC));
  for (std::uint32_t list = 0; list < 256; ++list) {
    std::uint32_t object = Load(base, scene + 0xA8 + 4 * list);
    while (object != 0) {
      const std::uint32_t next = Load(base, object + 0x3C);
      const std::uint32_t head = scene + 0x4A8 + 4 * *Host(base, object + 0x29);
      Store(base, object + 0x3C, Load(base, head));
      Store(base, head, object);
      object = next;
    }
  }
  for (std::uint32_t bucket = 255; bucket >= 1; --bucket) {
    for (std::uint32_t object = Load(base, scene + 0x4A8 + 4 * bucket); object != 0;
         object = Load(base, object + 0x3C)) {
      Store(base, object + 0x2C, scratch + 0x28);
      ctx.r3.u64 = object;
      ctx.lr = 0x821A3C54;
      const std::uint32_t target = Load(base, Load(base, object) + 16);
      ctx.ctr = target;
      kuv::runtime::ResolveIndirectFunction(target)(ctx, base);
    }
  }
}

struct FrameLoopSpace : qel::bench::GuestBenchWorld {
  FrameLoopSpace() {
    CommitStack();
    Commit(kHeapRange, kHeapSize);
    static const PPCFuncMapping kFunctions[] = {{0x821A4BA0, &TranslatedStep},
                                                {0x821BEAB0, &TranslatedHeartbeat},
                                                {0x821FAC28, &CounterRead},
                                                {kDrawSlot, &Draw},
                                                {kGuestBuckets, &GuestBuckets},
                                                {0, nullptr}};
    Start(qel::test::GuestTestImage(kFunctions));
    qel::native::InstallEnginePacingOverrides();
    qel::native::InstallEngineStepDispatch();
    FLAGS_qel_native_host_storage_() = true;
    // Free-running: the heartbeat never waits.
    FLAGS_qel_native_unlock_framerate_storage_() = true;
    std::uint8_t* base = memory.virtual_membase();
    Store(base, kPacing + 4, 1);
    PPCContext ctx{};
    ctx.r3.u64 = kPacing;
    ctx.r4.u64 = 1;
    kuv::runtime::ResolveIndirectFunction(qel::native::kPacingSetupAddress)(ctx, base);
    Store(base, kObjectTable + 16, kDrawSlot);
    for (std::uint32_t i = 0; i < kObjectCount; ++i) {
      const std::uint32_t object = kObjects + 0x40 * i;
      Store(base, object, kObjectTable);
      *Host(base, object + 0x29) = static_cast<std::uint8_t>((i * 7) % 256);
    }
  }
  // The 4,096 objects in the input lists again, buckets empty.
  void Gather() {
    std::uint8_t* base = memory.virtual_membase();
    std::memset(Host(base, kScene + 0xA8), 0, 2 * 256 * 4);
    for (std::uint32_t i = 0; i < kObjectCount; ++i) {
      const std::uint32_t object = kObjects + 0x40 * i;
      const std::uint32_t head = kScene + 0xA8 + 4 * (i % 256);
      Store(base, object + 0x3C, Load(base, head));
      Store(base, head, object);
    }
  }
};

FrameLoopSpace& Space() {
  static FrameLoopSpace space;
  return space;
}

// The translated routine called as translated code calls it, through the
// table's pointer.
void BM_StepDispatchDirect(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCFunc* direct = kuv::runtime::GetOriginalFunction(qel::native::kStepDispatchAddress);
  benchmark::DoNotOptimize(direct);
  PPCContext ctx{};
  for (auto _ : state) {
    ctx.r4.u64 = 1;
    ctx.lr = qel::native::kStepDispatchFromEngineLoop;
    direct(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
}
BENCHMARK(BM_StepDispatchDirect);

void BM_StepDispatchOverride(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCFunc* dispatch = kuv::runtime::ResolveIndirectFunction(qel::native::kStepDispatchAddress);
  PPCContext ctx{};
  for (auto _ : state) {
    ctx.r4.u64 = 1;
    ctx.lr = qel::native::kStepDispatchFromEngineLoop;
    dispatch(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
}
BENCHMARK(BM_StepDispatchOverride);

void BM_HeartbeatDirect(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCFunc* direct = kuv::runtime::GetOriginalFunction(qel::native::kHeartbeatAddress);
  benchmark::DoNotOptimize(direct);
  PPCContext ctx{};
  for (auto _ : state) {
    ctx.r3.u64 = kPacing;
    ctx.lr = qel::native::kHeartbeatFromEngineLoop;
    direct(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
}
BENCHMARK(BM_HeartbeatDirect);

void BM_HeartbeatOverride(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCFunc* heartbeat = kuv::runtime::ResolveIndirectFunction(qel::native::kHeartbeatAddress);
  PPCContext ctx{};
  for (auto _ : state) {
    ctx.r3.u64 = kPacing;
    ctx.lr = qel::native::kHeartbeatFromEngineLoop;
    heartbeat(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
}
BENCHMARK(BM_HeartbeatOverride);

// The override and the direct call above in one run, in alternating blocks
// of 64 calls, so that both see the same load on a busy machine: the
// counter "ratio" is the override's time over the direct call's.
template <std::uint32_t Address, std::uint64_t Caller, bool kStep>
void OverrideOverDirect(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCFunc* direct = kuv::runtime::GetOriginalFunction(Address);
  PPCFunc* hooked = kuv::runtime::ResolveIndirectFunction(Address);
  benchmark::DoNotOptimize(direct);
  PPCContext ctx{};
  const auto block = [&](PPCFunc* routine) {
    const std::uint64_t start = __rdtsc();
    for (int i = 0; i < 64; ++i) {
      if (kStep) {
        ctx.r4.u64 = 1;
      } else {
        ctx.r3.u64 = kPacing;
      }
      ctx.lr = Caller;
      routine(ctx, base);
      benchmark::DoNotOptimize(ctx.r3.u64);
    }
    return __rdtsc() - start;
  };
  std::uint64_t direct_ticks = 0;
  std::uint64_t override_ticks = 0;
  for (auto _ : state) {
    direct_ticks += block(direct);
    override_ticks += block(hooked);
  }
  state.counters["ratio"] = static_cast<double>(override_ticks) / static_cast<double>(direct_ticks);
}
void BM_StepDispatchOverrideOverDirect(benchmark::State& state) {
  OverrideOverDirect<qel::native::kStepDispatchAddress, qel::native::kStepDispatchFromEngineLoop, true>(state);
}
BENCHMARK(BM_StepDispatchOverrideOverDirect);
void BM_HeartbeatOverrideOverDirect(benchmark::State& state) {
  OverrideOverDirect<qel::native::kHeartbeatAddress, qel::native::kHeartbeatFromEngineLoop, false>(state);
}
BENCHMARK(BM_HeartbeatOverrideOverDirect);

// The pacing clock's read, which the free-running heartbeat makes once.
void BM_PacingClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qel::native::CurrentPacingTimeSource().now_ns());
}
BENCHMARK(BM_PacingClockRead);

// The heartbeat beside its clock read: a clock that continues from the real
// one by 1 ns a read, so that it never runs ahead of it.
std::int64_t g_injected_ns = 0;
std::int64_t InjectedNow() { return ++g_injected_ns; }
void InjectedSleep(std::uint32_t) {}
void BM_HeartbeatOverrideInjectedClock(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCFunc* heartbeat = kuv::runtime::ResolveIndirectFunction(qel::native::kHeartbeatAddress);
  static constexpr qel::native::PacingTimeSource kInjected{&InjectedNow, &InjectedSleep};
  g_injected_ns = qel::native::CurrentPacingTimeSource().now_ns();
  qel::native::SetPacingTimeSourceForTest(&kInjected);
  PPCContext ctx{};
  for (auto _ : state) {
    ctx.r3.u64 = kPacing;
    ctx.lr = qel::native::kHeartbeatFromEngineLoop;
    heartbeat(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
  qel::native::SetPacingTimeSourceForTest(nullptr);
}
BENCHMARK(BM_HeartbeatOverrideInjectedClock);

// The re-gathering both bucket benchmarks include, alone.
void BM_BucketsGatherOnly(benchmark::State& state) {
  for (auto _ : state) Space().Gather();
}
BENCHMARK(BM_BucketsGatherOnly);

void BM_BucketsGuestWalk(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCContext ctx{};
  for (auto _ : state) {
    Space().Gather();
    ctx.r3.u64 = kScene;
    ctx.r4.u64 = kScratch;
    GuestBuckets(ctx, base);
  }
  benchmark::DoNotOptimize(g_draws);
}
BENCHMARK(BM_BucketsGuestWalk);

void BM_BucketsNative(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  const qel::native::GuestReader reader(base);
  PPCContext ctx{};
  ctx.r1.u64 = kStackTop;
  qel::native::NativeBucketDispatch dispatch(ctx, reader, base);
  for (auto _ : state) {
    Space().Gather();
    dispatch.Call(qel::native::kBucketRoutineAddress, kScene, kScratch, 0, 0x821A520C);
  }
  benchmark::DoNotOptimize(g_draws);
}
BENCHMARK(BM_BucketsNative);

// Both bucket routines in one run, one after the other in each iteration,
// so that both see the same load: the counter "ratio" is the native
// routine's time over the guest walk's, the re-gathering outside both.
void BM_BucketsNativeOverGuestWalk(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  const qel::native::GuestReader reader(base);
  PPCContext guest_ctx{};
  PPCContext native_ctx{};
  native_ctx.r1.u64 = kStackTop;
  qel::native::NativeBucketDispatch dispatch(native_ctx, reader, base);
  std::uint64_t guest_ticks = 0;
  std::uint64_t native_ticks = 0;
  for (auto _ : state) {
    Space().Gather();
    std::uint64_t start = __rdtsc();
    guest_ctx.r3.u64 = kScene;
    guest_ctx.r4.u64 = kScratch;
    GuestBuckets(guest_ctx, base);
    guest_ticks += __rdtsc() - start;
    Space().Gather();
    start = __rdtsc();
    dispatch.Call(qel::native::kBucketRoutineAddress, kScene, kScratch, 0, 0x821A520C);
    native_ticks += __rdtsc() - start;
  }
  benchmark::DoNotOptimize(g_draws);
  state.counters["ratio"] = static_cast<double>(native_ticks) / static_cast<double>(guest_ticks);
}
BENCHMARK(BM_BucketsNativeOverGuestWalk);

}  // namespace

namespace {
// What one checked 4 KiB page of render objects costs.
void BM_CheckedObjectPage(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  const qel::native::GuestReader reader(base);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::native::ResolveGuestWriteBytes(reader, kObjects, 0x1000, 4));
  }
}
BENCHMARK(BM_CheckedObjectPage);
}  // namespace

namespace {
// The exactness gate's part of each dispatch, with its trace off.
void BM_GateAfterStepDispatch(benchmark::State& state) {
  std::uint8_t* base = Space().memory.virtual_membase();
  for (auto _ : state) qel::gate::AfterStepDispatch(base, 1, qel::gate::BeginStepDispatchTiming());
}
BENCHMARK(BM_GateAfterStepDispatch);
}  // namespace

namespace {
// One read of the thread's step grant (a thread-local).
void BM_ThreadGrantRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qel::native::ThisThreadEngineStepGrant().active);
}
BENCHMARK(BM_ThreadGrantRead);
}  // namespace
