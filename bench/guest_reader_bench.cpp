// Checked guest reads against the unchecked loads they replace.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_guest_space.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_page_cache.h"

namespace {

using qel::bench::kGuestRange;
using qel::bench::kRangeSize;
using qel::bench::Space;


// 256 words spread over 16 pages, so that the cache serves several slots.
std::uint32_t WordAddress(std::uint32_t i) { return kGuestRange + ((i * 0x1F4u) & (kRangeSize - 4)); }

// The baseline adds the guest address straight to the memory base, with no check. The index wraps
// at 256, so the same words come round again and their cache lines stay warm.
void BM_WordUnchecked(benchmark::State& state) {
  const std::uint8_t* base = Space().memory.virtual_membase();
  std::uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kuv::LoadBE32(base + WordAddress(i++ & 255)));
  }
}
BENCHMARK(BM_WordUnchecked);

// Same addresses and same load as the unchecked benchmark, so the difference is the cost of
// Resolve. The epoch stays 0 for the whole run, so it never signals a change to the cache.
void BM_WordThroughPageCache(benchmark::State& state) {
  std::uint64_t epoch = 0;
  qel::native::GuestPageCache cache(Space().reader, &epoch);
  std::uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kuv::LoadBE32(cache.Resolve(WordAddress(i++ & 255), 4, false)));
  }
}
BENCHMARK(BM_WordThroughPageCache);

// The count is in words, so the source must hold four times as many bytes.
void SwapWords(const std::uint8_t* source, std::uint32_t* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) destination[i] = kuv::LoadBE32(source + 4 * i);
}

void BM_Bulk64KiBUnchecked(benchmark::State& state) {
  const std::uint8_t* host = Space().memory.TranslateVirtual(kGuestRange);
  std::vector<std::uint32_t> copy(kRangeSize / 4);
  for (auto _ : state) {
    std::memcpy(copy.data(), host, kRangeSize);
    // Copies first and swaps in place afterwards, two passes over the data.
    for (std::uint32_t& word : copy) word = kuv::ByteSwap(word);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRangeSize);
}
BENCHMARK(BM_Bulk64KiBUnchecked);

void BM_Bulk64KiBValidated(benchmark::State& state) {
  const qel::native::GuestReader& reader = Space().reader;
  std::vector<std::uint32_t> copy(kRangeSize / 4);
  for (auto _ : state) {
    // One check covers the whole range, followed by a single pass that loads and swaps.
    SwapWords(reader.Bytes(kGuestRange, kRangeSize), copy.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRangeSize);
}
BENCHMARK(BM_Bulk64KiBValidated);

}  // namespace
