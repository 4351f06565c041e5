// The list link and unlink overrides on addresses the membership never
// tracked, against direct calls of the translated routines they stand in
// for, in the same run (target: at most 1.5 times). 512 list heads and their
// nodes are tracked elsewhere, so the prefilter holds bits. Run under Wine:
//   tools/wine-run.sh build/windows/bench/scene_membership_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench_guest_world.h"
#include "guest_records_scene_world.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/scene/membership_overrides.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_image.h"

namespace {

constexpr std::uint32_t kTrackedHeads = 0x82100000;
constexpr std::uint32_t kUntrackedHead = 0x82300000;
constexpr std::uint32_t kUntrackedNode = 0x82300100;

std::uint32_t Load(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBE32(PPCHostAddress(base, address)); }
void Store(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}

// The guest's list routines as translated code makes them: every value
// passes through a register of the context (no folding), the branches on
// zero links included.
void TranslatedUnlink(PPCContext& ctx, std::uint8_t* base) {
  ctx.r11.u64 = Load(base, ctx.r3.u32 + 0);
  benchmark::ClobberMemory();
  ctx.r10.u64 = Load(base, ctx.r3.u32 + 4);
  benchmark::ClobberMemory();
  if (ctx.r10.u32 != 0) Store(base, ctx.r10.u32 + 0, ctx.r11.u32);
  benchmark::ClobberMemory();
  if (ctx.r11.u32 != 0) Store(base, ctx.r11.u32 + 4, ctx.r10.u32);
  benchmark::ClobberMemory();
  ctx.r9.u64 = 0;
  Store(base, ctx.r3.u32 + 0, ctx.r9.u32);
  Store(base, ctx.r3.u32 + 4, ctx.r9.u32);
  benchmark::ClobberMemory();
}
void TranslatedLink(PPCContext& ctx, std::uint8_t* base) {
  ctx.r31.u64 = ctx.r3.u64;
  ctx.r3.u64 = ctx.r4.u64;
  TranslatedUnlink(ctx, base);
  ctx.r11.u64 = Load(base, ctx.r31.u32 + 0);
  benchmark::ClobberMemory();
  Store(base, ctx.r4.u32 + 0, ctx.r11.u32);
  Store(base, ctx.r4.u32 + 4, ctx.r31.u32);
  Store(base, ctx.r31.u32 + 0, ctx.r4.u32);
  benchmark::ClobberMemory();
  if (ctx.r11.u32 != 0) Store(base, ctx.r11.u32 + 4, ctx.r4.u32);
  ctx.r3.u64 = ctx.r31.u64;
  benchmark::ClobberMemory();
}

struct MembershipSpace : qel::bench::GuestBenchWorld {
  MembershipSpace() {
    static const PPCFuncMapping kFunctions[] = {{qel::native::kGuestListLinkAddress, &TranslatedLink},
                                                {qel::native::kGuestListUnlinkAddress, &TranslatedUnlink},
                                                {0, nullptr}};
    const kuv::PPCImageInfo info = qel::test::GuestTestImage(kFunctions);
    Start(info);
    qel::native::InstallSceneMembershipOverrides();
    FLAGS_qel_native_scene_membership_owned_storage_() = true;
    std::uint8_t* base = memory.virtual_membase();
    qel::native::BridgeLock lock(qel::native::BridgeInstance());
    for (std::uint32_t i = 0; i < 512; ++i) {
      const std::uint32_t head = kTrackedHeads + i * 0x40;
      qel::demo::GuestListInitHead(base, head);
      qel::native::MembershipPrefilter().Mark(head);
      qel::native::MembershipPrefilter().Mark(head + 0x20);
      qel::native::SceneMirror().membership.RegisterListLifetime(head, head);
    }
    qel::demo::GuestListInitHead(base, kUntrackedHead);
  }
};

MembershipSpace& Space() {
  static MembershipSpace space;
  return space;
}

// One link and one unlink of an untracked node, as translated code calls
// them through the table.
void LinkAndUnlink(benchmark::State& state, PPCFunc* link, PPCFunc* unlink) {
  std::uint8_t* base = Space().memory.virtual_membase();
  benchmark::DoNotOptimize(link);
  benchmark::DoNotOptimize(unlink);
  PPCContext ctx{};
  for (auto _ : state) {
    ctx.r3.u64 = kUntrackedHead;
    ctx.r4.u64 = kUntrackedNode;
    link(ctx, base);
    ctx.r3.u64 = kUntrackedNode;
    unlink(ctx, base);
    benchmark::ClobberMemory();
  }
}

void BM_ListLinkUnlinkDirect(benchmark::State& state) {
  Space();
  LinkAndUnlink(state, kuv::runtime::GetOriginalFunction(qel::native::kGuestListLinkAddress),
                kuv::runtime::GetOriginalFunction(qel::native::kGuestListUnlinkAddress));
}
BENCHMARK(BM_ListLinkUnlinkDirect);

void BM_ListLinkUnlinkOverride(benchmark::State& state) {
  Space();
  LinkAndUnlink(state, kuv::runtime::ResolveIndirectFunction(qel::native::kGuestListLinkAddress),
                kuv::runtime::ResolveIndirectFunction(qel::native::kGuestListUnlinkAddress));
}
BENCHMARK(BM_ListLinkUnlinkOverride);

}  // namespace
