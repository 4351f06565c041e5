// The write hub's snapshot of a clean 64 KiB subscription: re-used inside
// the schedule's window (lock, lookup, weak-reference check) against the same
// request when the schedule compares the bytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kKey = 0x8200A000;
constexpr std::uint32_t kStart = 0x00400000;
constexpr std::uint32_t kBytes = 64 * 1024;

struct CleanSubscription {
  CleanSubscription() : bytes(kBytes, 0x3C) {
    hub.Subscribe(kKey, {kStart, kBytes, true});
    previous = Acquire({}).bytes;
  }
  NativeSubscriptionSnapshot Acquire(const NativeSnapshotPolicy& policy) {
    return hub.AcquireSnapshot({kKey, kStart, bytes.data(), bytes.size(), previous}, nullptr, policy);
  }
  NativeWriteSubscriptionHub hub;
  std::vector<std::uint8_t> bytes;
  NativeSnapshotBytes previous;
};

// A period too long to come round and no forced compare: every request is
// re-used; all zero: every request compares.
constexpr NativeSnapshotPolicy kReuse{0, ~std::uint64_t{0}, false};
constexpr NativeSnapshotPolicy kCompare{};

void Snapshot(benchmark::State& state, const NativeSnapshotPolicy& policy, bool want_compared) {
  CleanSubscription s;
  for (auto _ : state) {
    const NativeSubscriptionSnapshot snapshot = s.Acquire(policy);
    benchmark::DoNotOptimize(snapshot.bytes.get());
    if (snapshot.compared != want_compared || snapshot.bytes != s.previous) {
      state.SkipWithError("the snapshot took the other way");
      break;
    }
  }
}
void BM_SnapshotReused(benchmark::State& state) { Snapshot(state, kReuse, false); }
void BM_SnapshotCompared(benchmark::State& state) { Snapshot(state, kCompare, true); }

// Both in one run, in alternating blocks of 32 requests, so both see the same
// load: "ratio" is the compared request's time over the re-used one's.
void BM_SnapshotComparedOverReused(benchmark::State& state) {
  CleanSubscription s;
  const auto block = [&](const NativeSnapshotPolicy& policy) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 32; ++i) benchmark::DoNotOptimize(s.Acquire(policy).bytes.get());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double reused = 0, compared = 0;
  for (auto _ : state) {
    reused += block(kReuse);
    compared += block(kCompare);
  }
  state.counters["ratio"] = compared / reused;
}

BENCHMARK(BM_SnapshotReused);
BENCHMARK(BM_SnapshotCompared);
BENCHMARK(BM_SnapshotComparedOverReused);

}  // namespace
}  // namespace qel::native
