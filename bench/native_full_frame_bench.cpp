// The native full frame's host against the translated render helper over
// the same owner, views and empty translated callees, paired in one run:
// the per-view cost above the helper (target at most 1.2 us a view) at 4
// and 16 views, and how it scales (16 views at most 4.4 times 4: the
// ratio counter of its own pair). Stub passes, the post that is not built,
// GPU timings off. Run under Wine:
//   tools/wine-run.sh build/windows/bench/native_full_frame_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "bench_guest_world.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/passes/native_frame_plan.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "paired_blocks.h"
#include "test_support/guest_test_image.h"

namespace {

constexpr std::uint32_t kStackBase = qel::bench::kBenchStackBase;
constexpr std::uint32_t kStackTop = kStackBase + 0xF000;
constexpr std::uint32_t kSceneRecord = kStackTop - 144;
constexpr std::uint32_t kOwner = 0x82100000;
constexpr std::uint32_t kVtable = 0x82110000;  // every object's: slots +12 and +16 empty
constexpr std::uint32_t kObject = 0x82110100;  // the renderer object and the listener
constexpr std::uint32_t kPostObject = 0x82120000;
constexpr std::uint32_t kNodes = 0x82200000;
constexpr std::uint32_t kViews = 0x82300000;
constexpr std::uint32_t kListenerNode = 0x82140000;
constexpr std::uint32_t kEmpty = 0x82300F00;
constexpr std::uint32_t kTranslatedHelper = 0x821A5080;

std::uint8_t* Host(std::uint8_t* base, std::uint32_t address) { return PPCHostAddress(base, address); }
std::uint32_t Load(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBE32(Host(base, address)); }
void Store(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(Host(base, address), value);
}

void Empty(PPCContext&, std::uint8_t*) { benchmark::ClobberMemory(); }

void CallVirtual(PPCContext& ctx, std::uint8_t* base, std::uint32_t object, std::uint32_t offset, std::uint32_t r4,
                 std::uint32_t link) {
  const std::uint32_t target = Load(base, Load(base, object) + offset);
  ctx.r3.u64 = object;
  ctx.r4.u64 = r4;
  ctx.r5.u64 = 0;
  ctx.lr = link;
  ctx.ctr = target;
  kuv::runtime::ResolveIndirectFunction(target)(ctx, base);
}

// The guest helper as translated code makes it: the scene record and view
// serial, the 512 bucket words one by one, the listeners and the view's own
// overlay, the finish stage and the HUD phases (the guest's own view
// begin, gatherers and buckets are the passes' work here, left out).
void TranslatedHelper(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t record = ctx.r1.u32 - 144;
  const std::uint32_t a = Load(base, 0x820009A4);
  for (const std::uint32_t offset : {0u, 4u, 32u, 36u, 40u}) Store(base, record + offset, a);
  Store(base, record + 44, Load(base, 0x820008CC));
  for (std::uint32_t node = Load(base, owner); node != Load(base, owner + 12); node = Load(base, node)) {
    const std::uint32_t view = Load(base, node + 8);
    const std::uint32_t serial = Load(base, owner + 136);
    Store(base, record + 0, Load(base, 0x8201711C));
    Store(base, record + 4, Load(base, 0x82017120));
    Store(base, record + 8, Load(base, view + 400));
    Store(base, record + 12, serial);
    Store(base, record + 16, view);
    Store(base, owner + 136, serial + 1);
    for (std::uint32_t i = 0; i < 512; ++i) Store(base, owner + 168 + 4 * i, 0);
    const std::uint32_t head = Load(base, owner + 2232);
    for (std::uint32_t listener = Load(base, head); listener != head; listener = Load(base, listener)) {
      CallVirtual(ctx, base, Load(base, listener + 12), 12, record, 0x821A5268);
    }
    CallVirtual(ctx, base, view, 16, 0, 0x821A5294);
  }
  CallVirtual(ctx, base, Load(base, owner + 132), 12, 0, 0x821A52E8);
  for (std::uint32_t phase = Load(base, owner + 140); phase != Load(base, owner + 144); ++phase) {
    const std::uint32_t head = Load(base, owner + 2232);
    for (std::uint32_t listener = Load(base, head); listener != head; listener = Load(base, listener)) {
      CallVirtual(ctx, base, Load(base, listener + 12), 16, phase, 0x821A536C);
    }
  }
}

struct FullFrameSpace : qel::bench::GuestBenchWorld {
  FullFrameSpace() {
    CommitStack();
    static const PPCFuncMapping kFunctions[] = {
        {kTranslatedHelper, &TranslatedHelper}, {kEmpty, &Empty}, {0, nullptr}};
    Start(qel::test::GuestTestImage(kFunctions));
    std::uint8_t* base = memory.virtual_membase();
    Store(base, kVtable + 12, kEmpty);
    Store(base, kVtable + 16, kEmpty);
    Store(base, kObject, kVtable);
    Store(base, kOwner + 132, kObject);
    Store(base, 0x8257C030, kPostObject);
    Store(base, kOwner + 140, 0);
    Store(base, kOwner + 144, 2);
    Store(base, kOwner + 2232, kListenerNode);
    Store(base, kListenerNode, kListenerNode + 0x40);
    Store(base, kListenerNode + 0x40, kListenerNode);
    Store(base, kListenerNode + 0x40 + 12, kObject);
    *Host(base, kOwner + 2217) = 1;
    // Quiet: the host's once-only lines are not what is timed.
    spdlog::set_level(spdlog::level::off);
  }
  void Views(std::uint32_t count) {
    std::uint8_t* base = memory.virtual_membase();
    Store(base, kOwner, kNodes);
    for (std::uint32_t i = 0; i < count; ++i) {
      Store(base, kNodes + 16 * i, kNodes + 16 * (i + 1));
      Store(base, kNodes + 16 * i + 8, kViews + 0x400 * i);
      Store(base, kViews + 0x400 * i, kVtable);
    }
    Store(base, kOwner + 12, kNodes + 16 * count);
  }
};

FullFrameSpace& Space() {
  static FullFrameSpace space;
  return space;
}

// One host frame over the owner, its guest calls through `ctx`.
void HostFrame(qel::native::NativeFramePlan& plan, std::uint8_t* base,
               const std::shared_ptr<qel::native::NativeFullFrameModelsShared>& shared, PPCContext& ctx) {
  ctx.r1.u64 = kStackTop - 224;
  qel::native::RunNativeFullFrame(
      plan, base, kOwner, kSceneRecord, shared,
      [&](std::uint32_t target, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5, std::uint32_t link) {
        ctx.r3.u64 = r3;
        ctx.r4.u64 = r4;
        ctx.r5.u64 = r5;
        ctx.lr = link;
        ctx.ctr = target;
        kuv::runtime::ResolveIndirectFunction(target)(ctx, base);
      });
}

void BM_FullFrameAgainstTranslatedHelper(benchmark::State& state) {
  const auto views = static_cast<std::uint32_t>(state.range(0));
  FullFrameSpace& space = Space();
  space.Views(views);
  std::uint8_t* base = space.memory.virtual_membase();
  qel::native::NativeFramePlan plan;
  const auto shared = std::make_shared<qel::native::NativeFullFrameModelsShared>();
  PPCContext helper_ctx{};
  PPCContext host_ctx{};
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, 16,
      [&] {
        helper_ctx.r1.u64 = kStackTop;
        helper_ctx.r3.u64 = kOwner;
        kuv::runtime::GetOriginalFunction(kTranslatedHelper)(helper_ctx, base);
      },
      [&] { HostFrame(plan, base, shared, host_ctx); });
  state.counters["helper_ns"] = times.first_ns;
  state.counters["host_ns"] = times.second_ns;
  state.counters["per_view_over_ns"] = (times.second_ns - times.first_ns) / views;
  state.counters["best_per_view_over_ns"] = (times.second_best_ns - times.first_best_ns) / views;
}
BENCHMARK(BM_FullFrameAgainstTranslatedHelper)->Arg(4)->Arg(16);

// How the host's frame scales: 16 views against 4 of the same list (the
// list's end word moved between them), paired in one run; the ratio's
// target is at most 4.4.
void BM_FullFrameSixteenViewsAgainstFour(benchmark::State& state) {
  FullFrameSpace& space = Space();
  space.Views(16);
  std::uint8_t* base = space.memory.virtual_membase();
  qel::native::NativeFramePlan plan;
  const auto shared = std::make_shared<qel::native::NativeFullFrameModelsShared>();
  PPCContext host_ctx{};
  const auto frame = [&](std::uint32_t views) {
    Store(base, kOwner + 12, kNodes + 16 * views);
    HostFrame(plan, base, shared, host_ctx);
  };
  const qel::bench::PairedTimes times =
      qel::bench::PairedBlocks(state, 16, [&] { frame(4); }, [&] { frame(16); });
  state.counters["four_views_ns"] = times.first_ns;
  state.counters["sixteen_views_ns"] = times.second_ns;
  state.counters["ratio"] = times.second_ns / times.first_ns;
  state.counters["best_ratio"] = times.second_best_ns / times.first_best_ns;
}
BENCHMARK(BM_FullFrameSixteenViewsAgainstFour);

}  // namespace
