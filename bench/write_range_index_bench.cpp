// Finding the subscriptions a 64-byte write reaches among 10,000: through
// the range index against the walk over every subscription it falls back
// to.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {
namespace {

// The last range starts at 9999 * 0x1000 = 0x270F000, so every start fits in 32 bits. With 0x400
// bytes subscribed in each 0x1000, no two ranges touch.
constexpr std::uint32_t kSubscriptions = 10000;
constexpr std::uint32_t kSpacing = 0x1000;

NativeWriteSubscriptionSet MakeSet() {
  NativeWriteSubscriptionSet set;
  for (std::uint32_t key = 0; key < kSubscriptions; ++key) set.Subscribe(key, key * kSpacing, 0x400);
  set.index.Rebuild(set);
  return set;
}

// Writes land on different subscriptions, one in each.
std::uint32_t WriteStart(std::uint64_t round) {
  // 7919 shares no factor with 10000, so 10000 successive rounds reach each key once: round 1
  // gives key 7919, round 2 gives 15838 % 10000 = 5838. The write covers 0x100 to 0x140 of a 0x400
  // range, well inside it.
  return static_cast<std::uint32_t>((round * 7919) % kSubscriptions) * kSpacing + 0x100;
}

void IndexLookup(benchmark::State& state) {
  NativeWriteSubscriptionSet set = MakeSet();
  std::uint64_t round = 0, reached = 0;
  for (auto _ : state) {
    NotifyWriteSubscriptions(set, WriteStart(round++), 64, [&](std::uint32_t, NativeWriteSubscription&) { ++reached; });
  }
  benchmark::DoNotOptimize(reached);
  // Each write overlaps exactly one range, so a missed or doubled hit makes the two counts differ.
  if (reached != round) state.SkipWithError("a write missed its subscription");
}
BENCHMARK(IndexLookup);

void MapWalk(benchmark::State& state) {
  NativeWriteSubscriptionSet set = MakeSet();
  std::uint64_t round = 0, reached = 0;
  for (auto _ : state) {
    const std::uint64_t start = WriteStart(round++);
    const std::uint64_t end = start + 64;
    for (auto& [key, subscription] : set.subscriptions) {
      // Both ranges are half-open, and the sums are 64-bit so that an end cannot wrap.
      if (subscription.start < end && start < std::uint64_t{subscription.start} + subscription.length) ++reached;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(reached);
  if (reached != round) state.SkipWithError("a write missed its subscription");
}
BENCHMARK(MapWalk);

}  // namespace
}  // namespace qel::native
