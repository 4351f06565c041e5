// The utility draw's host form with an unchanged stride against the demo
// title's translated routine on the same device record: both keep the
// frames, the stride byte and the dirty masks; the host form checks every
// guest access.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_guest_world.h"
#include "kuv/byte_order.h"
#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/draw/native_utility_draw_body.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"
#include "test_support/guest_test_image.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;

struct Space : bench::GuestBenchWorld {
  Space() {
    Start(test::GuestTestImage(PPCFuncMappings));
    CommitStack();
    std::uint8_t* device = PPCHostAddress(memory.virtual_membase(), kDevice);
    device[0x2FE0] = 4;
    device[0x2D20] = 4;
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
};

Space& TheSpace() {
  static Space space;
  return space;
}

PPCContext Call() {
  PPCContext ctx{};
  ctx.r1.u64 = bench::kBenchStackBase + 0xF000;
  ctx.lr = 0x82300010;
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = 4;
  ctx.r5.u64 = 6;
  ctx.r6.u64 = 0x82150000;
  ctx.r7.u64 = 16;
  return ctx;
}

void BM_TranslatedUtilityDraw(benchmark::State& state) {
  Space& space = TheSpace();
  for (auto _ : state) {
    PPCContext ctx = Call();
    sub_821FD8F8(ctx, space.base());
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
}
BENCHMARK(BM_TranslatedUtilityDraw);

void BM_HostFormUtilityDraw(benchmark::State& state) {
  Space& space = TheSpace();
  for (auto _ : state) {
    PPCContext ctx = Call();
    RunGuestBody821FD8F8(ctx, space.base());
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
}
BENCHMARK(BM_HostFormUtilityDraw);

}  // namespace
}  // namespace qel::native
