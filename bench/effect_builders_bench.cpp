// The guest's effects rebuilt on the CPU. The per-view collection over
// 4,096 objects of a mix of classes against the same mix of 1,024 (target:
// at most 4.4 times); and one particle object of 65,536 particles read,
// built and encoded against its nine checked guest reads a particle alone
// (target: at most 50 ns a particle above them).
// Run under Wine:
//   tools/wine-run.sh build/windows/bench/effect_builders_bench.exe

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <memory>

#include "paired_blocks.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/effects/native_effect_buffers.h"
#include "native_graphics/effects/native_effect_class_draws.h"
#include "native_graphics/effects/native_effect_collection.h"
#include "native_graphics/hooks/draw/native_effect_item_encoding.h"

namespace {

using namespace qel::native;

// Lays out effect objects by hand in guest memory and times the native code that reads them back.
// Space commits the pages and writes every record once; TheSpace hands that one instance to both
// benchmarks, which go through its reader. Each benchmark gives PairedBlocks two callables and
// derives its counters from the paired times, so the order of the callables decides what a ratio
// or a difference means.
constexpr std::uint32_t kArena = 0x01000000;
constexpr std::uint32_t kArenaSize = 0x01000000;
constexpr std::uint32_t kPoints = kArena;              // shared point records and line points
// Records are 48 bytes apart, so 65,536 of them take 0x300000 bytes and end at kArena + 0x310000,
// below kVtables. A larger kParticleCount must still fit that gap.
constexpr std::uint32_t kParticles = kArena + 0x10000;  // 65,536 point records
constexpr std::uint32_t kVtables = kArena + 0x400000;
constexpr std::uint32_t kView = kArena + 0x401000;
constexpr std::uint32_t kCamera = kArena + 0x402000;
constexpr std::uint32_t kHeads = kArena + 0x403000;
constexpr std::uint32_t kBig = kArena + 0x404000;
constexpr std::uint32_t kNodes = kArena + 0x410000;
constexpr std::uint32_t kObjects = kArena + 0x500000;
// 4,096 objects at this stride take 0x400000 bytes and end at kArena + 0x900000, inside the arena.
// The highest field written, at +0x2C0, fits in one stride.
constexpr std::uint32_t kStride = 0x400;
constexpr std::uint32_t kMany = 4096;
constexpr std::uint32_t kFew = 1024;
constexpr std::uint32_t kParticleCount = 65536;

struct Space {
  Space() {
    const auto commit = [&](std::uint32_t address, std::uint32_t size) {
      memory.LookupHeap(address)->AllocFixed(
          address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
          kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    };
    // Pages must be committed before the first store. The constants written below at 0x8200xxxx
    // and 0x8201xxxx all fall in the 0x20000 bytes from 0x82000000.
    commit(kArena, kArenaSize);
    commit(0x82000000, 0x20000);
    commit(0x82554000, 0x1000);
    commit(0x8257C000, 0x1000);
    F32(0x820009A4, 0.0f);
    F32(0x820008CC, 1.0f);
    F32(0x820008D4, 0.5f);
    F32(0x82018EB4, 65535.0f);
    F32(0x82019A20, 1.0f);
    F32(0x820013DC, -1.0f);
    Build();
  }
  // Guest words are big-endian; floats go through the same store as their bit pattern.
  void U32(std::uint32_t a, std::uint32_t v) { kuv::StoreBE32(memory.TranslateVirtual(a), v); }
  void F32(std::uint32_t a, float v) { U32(a, std::bit_cast<std::uint32_t>(v)); }

  void Build() {
    F32(kView, -1.0f);
    F32(kView + 8, 1.0f);
    U32(kView + 0x10, kCamera);
    // A step of 20 bytes is one row of four floats plus one float, so this sets the diagonal of a
    // 4x4 matrix to 1.
    for (int i = 0; i < 4; ++i) F32(kCamera + 0x60 + 20 * i, 1.0f);
    for (std::uint32_t i = 0; i < 4; ++i) F32(kCamera + 0x140 + 16 * i + 8, 1.0f);
    F32(kCamera + 0x180, -1000.0f);
    for (std::uint32_t i = 0; i < 16; ++i) {
      for (std::uint32_t w = 0; w < 12; ++w) F32(kPoints + 48 * i + 4 * w, static_cast<float>(i + w));
      // Has to follow the inner loop, which also writes the third word. Record 3 ends up starting
      // 3, 4, -13, 6.
      F32(kPoints + 48 * i + 8, -10.0f - i);
    }
    for (std::uint32_t i = 0; i < kParticleCount; ++i) {
      for (std::uint32_t w = 0; w < 10; ++w) F32(kParticles + 48 * i + 4 * w, 0.001f * i + w);
    }
    // The mix: particles (depth-keyed), a strip and segment lists
    // (priority-keyed), a quad list, a clEffectEtc01, one hidden, one of
    // an unknown class.
    const std::uint32_t functions[8] = {0x8211D250, 0x8211E7A0, 0x821897A8, 0x8217C4A0,
                                        0x8217ECB8, 0x821897A8, 0x8211D250, 0x82400000};
    // Entries 0 and 6 share a function address, as do 2 and 5. Objects of those pairs differ in
    // other words: 6 has the byte at +0x40 set, and 2 has 2 at +0x34 where 5 has 0.
    for (std::uint32_t k = 0; k < 8; ++k) U32(kVtables + 0x20 * k + 0x10, functions[k]);
    for (std::uint32_t i = 0; i < kMany; ++i) {
      const std::uint32_t o = kObjects + kStride * i;
      const std::uint32_t k = i % 8;
      U32(o, kVtables + 0x20 * k);
      U32(o + 0x34, k == 0 ? 1 : k == 1 || k == 2 ? 2 : 0);
      // Gives 40 for k = 0, 300 for k = 1 and 900 for k = 7. The subtraction is unsigned, but k =
      // 0 takes the other branch.
      F32(o + 0x38, k == 0 ? 40.0f : 300.0f + 100.0f * (k - 1));
      *memory.TranslateVirtual(o + 0x40) = k == 6 ? 1 : 0;
      F32(o + 0x4C, 5000.0f);
      F32(o + 0x128, -10.0f);
      F32(o + 0x12C, 1.0f);
      F32(o + 0x160, 1.0f);
      // kind 1: 4 particles
      U32(o + 0x18C, kPoints);
      // The fields of all the kinds are written into every object whatever its class, so offsets
      // that two kinds share must suit both.
      U32(o + 0x194, 4);
      // kind 12: 8 line points
      U32(o + 0x220, kPoints);
      U32(o + 0x22C, 8);
      F32(o + 0x1B8, 0.5f);
      // kind 13: two segments and one
      U32(o + 0x1D0, kPoints);
      U32(o + 0x180, kPoints);
      U32(o + 0x1A8, 2);
      // kind 11: 4 quads (its count word is +0x220 too: the strip's)
      U32(o + 0x280, kPoints);
      // kind 16: 2 entries
      U32(o + 0x264, 2);
      U32(o + 0x2C0, kPoints);
      const std::uint32_t node = kNodes + 16 * i;
      // Each node holds the next node's address at +0 and its object at +8. The last one links to
      // node 4,096, which gets no object and serves as the end.
      U32(node, node + 16);
      U32(node + 8, o);
    }
    // Both lists start at the same node and differ in their end: kNodes + 0x4000 for the few,
    // kNodes + 0x10000 for the many. The short list is thus the first 1,024 nodes of the long one,
    // and as 1,024 is a multiple of 8 it has the same mix, 128 objects of each k.
    for (std::uint32_t count : {kFew, kMany}) {
      const std::uint32_t head = kHeads + (count == kFew ? 0 : 16);
      U32(head, kNodes);
      U32(head + 0xC, kNodes + 16 * count);
    }
    // Only the particle pointer and count are set here; the benchmark passes the kind itself.
    U32(kBig + 0x18C, kParticles);
    U32(kBig + 0x194, kParticleCount);
  }

  kuv::memory::Memory memory;
  // Initialised from memory, so it must stay declared after it.
  GuestReader reader{memory.virtual_membase(), &memory};
};

// Built on the first call, ahead of any timing, and kept until the process ends.
Space& TheSpace() {
  static Space* space = new Space;
  return *space;
}

void BM_CollectFourTimesTheObjects(benchmark::State& state) {
  Space& space = TheSpace();
  const NativeMatrix view{};
  std::uint32_t sequence = 0;
  std::size_t items = 0;
  const auto collect = [&](std::uint32_t head) {
    NativeEffectCollection c = CollectNativeEffects(space.reader, head, kView, view, sequence, true);
    items += c.filed.size() + c.immediate.size();
    benchmark::DoNotOptimize(c);
  };
  // The long list goes first, so ratio is many over few: 4 means the cost grows in line with the
  // object count, and more means it grows faster.
  const qel::bench::PairedTimes times =
      qel::bench::PairedBlocks(state, 4, [&] { collect(kHeads + 16); }, [&] { collect(kHeads); });
  state.counters["many_us"] = times.first_ns / 1000;
  state.counters["few_us"] = times.second_ns / 1000;
  state.counters["ratio"] = times.first_ns / times.second_ns;
  state.counters["best_ratio"] = times.first_best_ns / times.second_best_ns;
  benchmark::DoNotOptimize(items);
}
BENCHMARK(BM_CollectFourTimesTheObjects)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ParticlesAboveTheirReads(benchmark::State& state) {
  Space& space = TheSpace();
  NativeEffectBuildContext context;
  const auto build = [&] {
    std::vector<NativeEffectDraw> draws = BuildNativeEffectClassDraws(space.reader, kBig, 1, context);
    for (NativeEffectDraw& draw : draws) EncodeNativeEffectItemVertices(draw);
    benchmark::DoNotOptimize(draws);
    // As the effects pass does once the frame is recorded.
    RecycleNativeEffectDraws(draws);
  };
  float sum = 0;
  const auto reads = [&] {
    for (std::uint32_t i = 0; i < kParticleCount; ++i) {
      const std::uint32_t a = kParticles + 48 * i;
      // Nine of the ten words Build fills in a particle; the one at +0x0C is not read. The sum
      // gives the reads a result, so they can't be dropped.
      for (std::uint32_t w : {0u, 4u, 8u, 0x10u, 0x14u, 0x18u, 0x1Cu, 0x20u, 0x24u}) {
        sum += ReadGuestFloat(space.reader, a + w);
      }
    }
    benchmark::DoNotOptimize(sum);
  };
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 2, build, reads);
  // The reads are subtracted before dividing: a build of 5,242,880 ns against reads of 1,966,080
  // ns leaves 3,276,800 ns, or 50 ns for each of the 65,536 particles.
  state.counters["above_reads_ns_per_particle"] = (times.first_ns - times.second_ns) / kParticleCount;
  state.counters["best_above_reads_ns_per_particle"] = (times.first_best_ns - times.second_best_ns) / kParticleCount;
  state.counters["reads_ns_per_particle"] = times.second_ns / kParticleCount;
}
BENCHMARK(BM_ParticlesAboveTheirReads)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

