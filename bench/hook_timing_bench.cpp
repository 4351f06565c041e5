// The cost of hook timing where it sits: a scope with every option off
// around a 64-word guest read, against the bare read; and an uncontended
// timed bridge lock against a plain lock.

#include <benchmark/benchmark.h>

#include <array>
#include <mutex>

#include "bench_guest_space.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"

namespace {

using qel::bench::kGuestRange;
using qel::bench::kRangeSize;
using qel::bench::Space;

constexpr std::uint32_t kWords = 64;

std::uint32_t ReadWords(const qel::native::GuestReader& reader, std::uint32_t i) {
  // The mask keeps the whole 256-byte read inside the range and word-aligned. For a 64 KiB range
  // it is 0xFEFC, so the furthest read ends at 0xFFFC; i = 1 gives 0x1F4, masked to 0xF4.
  const std::uint32_t address = kGuestRange + ((i * 0x1F4u) & (kRangeSize - 1 - kWords * 4) & ~3u);
  const std::uint8_t* bytes = reader.Bytes(address, kWords * 4);
  std::uint32_t sum = 0;
  for (std::uint32_t w = 0; w < kWords; ++w) sum += kuv::LoadBE32(bytes + 4 * w);
  return sum;
}

// The bare read that the scoped benchmark below is compared with; both walk the same addresses.
void BM_GuestRead64Words(benchmark::State& state) {
  const qel::native::GuestReader& reader = Space().reader;
  std::uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ReadWords(reader, i++));
}
BENCHMARK(BM_GuestRead64Words);

void BM_GuestRead64WordsInOffScope(benchmark::State& state) {
  const qel::native::GuestReader& reader = Space().reader;
  std::uint32_t i = 0;
  for (auto _ : state) {
    // Constructed and destroyed once per iteration, so both ends of the scope are in the time.
    qel::native::HookTiming timing(33);
    benchmark::DoNotOptimize(ReadWords(reader, i++));
  }
}
BENCHMARK(BM_GuestRead64WordsInOffScope);

// The mutex is local and no other thread takes it, so this measures lock and unlock without
// waiting.
void BM_PlainLock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_PlainLock);

void BM_UncontendedTimedLock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    // Only the acquisition differs from the plain benchmark; the unlock is the same.
    qel::native::LockBridgeMutexTimed(mutex);
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_UncontendedTimedLock);

}  // namespace
