// The batched slot evaluation against the scalar one on the same slot of
// 64 records: keyed translations, rotations and scales; and constant
// rotations with the rotation cache warm (the scalar mode computes every
// rotation).

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <set>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "native_graphics/hooks/animation/skeletal_evaluation.h"
#include "paired_blocks.h"

namespace qel::native {
namespace {

// Builds a slot of records in guest memory and times the scalar and the batched evaluation of it
// in pairs. GuestSlot writes the whole layout in its constructor, and the flags passed to it
// choose the kind of channel all the records use. Each benchmark owns its slot, and both
// evaluations of a pair run on that same memory. The second benchmark also keeps a rotation cache,
// which one untimed pass fills before the pairs begin.
constexpr std::uint32_t kData = 0x82100000;
constexpr std::uint32_t kRecords = 64;

class GuestSlot {
 public:
  explicit GuestSlot(std::uint32_t flags) {
    memory_.LookupHeap(0x82000000)->AllocFixed(0x82000000, 0x10000, kCommit, kReadWrite);
    memory_.LookupHeap(kData)->AllocFixed(kData, 0x40000, kCommit, kReadWrite);
    Word(0x820008CC, std::bit_cast<std::uint32_t>(1.0f));
    Word(0x820009A4, 0);
    // The tables follow each other without gaps: records at +0x100, bones at +0x1900, locals at
    // +0x3100 and the palette at +0x4100. Each offset derives from kRecords and the entry sizes,
    // so a changed size moves all that follows.
    const std::uint32_t slot = kData;
    const std::uint32_t records = kData + 0x100;
    const std::uint32_t bones = records + 96 * kRecords;
    const std::uint32_t locals = bones + 96 * kRecords;
    const std::uint32_t palette = locals + 64 * kRecords;
    Word(slot + 0x0C, records);
    Word(slot + 0x14, kRecords);
    Word(slot + 0x18, palette);
    Word(slot + 0x20, std::bit_cast<std::uint32_t>(0.375f));
    Word(slot + 0x24, std::bit_cast<std::uint32_t>(4.0f));
    // Eight palette entries of three 16-bit values, 6 bytes apart. Entry 7 ends with 7 * 131 + 2 *
    // 17 = 951.
    for (std::uint32_t v = 0; v < 8; ++v) {
      for (std::uint32_t c = 0; c < 3; ++c) kuv::StoreBE16(Host(palette + 6 * v + 2 * c), static_cast<std::uint16_t>(v * 131 + c * 17));
    }
    // One channel a record, no two on one rotation cache entry.
    std::set<std::uint32_t> entries;
    // The palette uses 48 bytes, so the first channel at +0x100 clears it. Channels are at least
    // 0x80 apart, more where a candidate is skipped because its cache entry is taken.
    std::uint32_t channel = palette + 0x100;
    for (std::uint32_t j = 0; j < kRecords; ++j) {
      while (!entries.insert(SkeletalRotationCache::EntryOf(channel)).second) channel += 0x80;
      const std::uint32_t record = records + 96 * j;
      // Chains the tables: the record points at its bone and its channel, and the bone points at
      // its local matrix.
      Word(record, bones + 96 * j);
      Word(record + 4, channel);
      Word(bones + 96 * j, locals + 64 * j);
      *Host(bones + 96 * j + 4) = 1;
      Word(channel + 4, flags);
      for (std::uint32_t k = 0; k < 3; ++k) {
        Word(channel + 0x08 + 4 * k, std::bit_cast<std::uint32_t>(1000.0f + static_cast<float>(k)));
        Word(channel + 0x28 + 4 * k, std::bit_cast<std::uint32_t>(0.01f * static_cast<float>(j + k)));
      }
      // This is the offset from the channel at which the indices below are written.
      Word(channel + 0x14, 0x40);
      Word(channel + 0x18, 3);
      // Eighteen 16-bit indices, taken modulo 8 to stay within the palette's eight entries. They
      // end at +0x64, inside the channel's 0x80 bytes.
      for (std::uint32_t k = 0; k < 6 * 3; ++k) kuv::StoreBE16(Host(channel + 0x40 + 2 * k), static_cast<std::uint16_t>((k + j) % 8));
      channel += 0x80;
    }
  }
  std::uint8_t* base() { return memory_.virtual_membase(); }
  std::uint32_t slot() const { return kData; }

 private:
  static constexpr std::uint32_t kCommit = kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit;
  static constexpr std::uint32_t kReadWrite = kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite;
  std::uint8_t* Host(std::uint32_t a) { return PPCHostAddress(base(), a); }
  void Word(std::uint32_t a, std::uint32_t v) { kuv::StoreBE32(Host(a), v); }
  kuv::memory::Memory memory_;
};

void Report(benchmark::State& state, const bench::PairedTimes& times) {
  state.counters["scalar_ns"] = times.first_ns;
  state.counters["batched_ns"] = times.second_ns;
  // Scalar time over batched time, so a value above 1 means the batched evaluation is faster.
  state.counters["ratio"] = times.first_ns / times.second_ns;
  state.counters["best_ratio"] = times.first_best_ns / times.second_best_ns;
}

// Passes no cache to the batched side, so neither side can reuse a rotation.
void BM_BatchedOverScalarKeyedSlot(benchmark::State& state) {
  GuestSlot slot(0x07);
  Report(state, bench::PairedBlocks(
                    state, 64, [&] { benchmark::DoNotOptimize(EvaluateSlotScalar(slot.base(), slot.slot())); },
                    [&] { benchmark::DoNotOptimize(EvaluateSlotBatched(slot.base(), slot.slot(), nullptr)); }));
}
BENCHMARK(BM_BatchedOverScalarKeyedSlot);

void BM_BatchedWarmCacheOverScalarConstantRotations(benchmark::State& state) {
  GuestSlot slot(0x10);
  SkeletalRotationCache cache;
  // Fills the cache outside the timed blocks; otherwise the first batched evaluation would be
  // timed computing the rotations.
  EvaluateSlotBatched(slot.base(), slot.slot(), &cache);
  Report(state, bench::PairedBlocks(
                    state, 64, [&] { benchmark::DoNotOptimize(EvaluateSlotScalar(slot.base(), slot.slot())); },
                    [&] { benchmark::DoNotOptimize(EvaluateSlotBatched(slot.base(), slot.slot(), &cache)); }));
  // The cache isn't reset after the warming pass, so this count includes the misses of that pass.
  state.counters["misses"] = static_cast<double>(cache.misses);
}
BENCHMARK(BM_BatchedWarmCacheOverScalarConstantRotations);

}  // namespace
}  // namespace qel::native
