// The draw recorders' bookkeeping against its baselines, in one run: a
// contract tally of a kept contract against a lookup of the same key in an
// ordered map of the same 4,096 contracts, and (Windows) a mesh-watch
// observation of an unchanged 64 KiB range against a memcmp of the range
// with its snapshot.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

#include "native_graphics/materials/native_draw_contracts.h"

#ifdef _WIN32
#include "kuv/memory/base_heap.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_page_watch_audit.h"
#endif

namespace qel::native {
namespace {

// Times two pairs of a bookkeeping step and its baseline. Each pair fills its state before the
// timed loop, so the loop meets contracts or bytes that are already known. The contract pair
// builds its keys with the same Contract function inside the loop, so the cost of making a key is
// part of both figures.
constexpr std::uint32_t kContracts = 4096;

// Every index below kContracts gives a different vertex_shader_source, so no two contracts are
// equal in all fields. For i = 9 the path is 2, the vertex source 0x1009 and the declaration key
// 0x3001, which eight neighbours share.
NativeDrawContract Contract(std::uint32_t i) {
  NativeDrawContract c;
  c.path = i % 7;
  c.vertex_shader_source = 0x1000 + i;
  c.pixel_shader_source = 0x2000;
  c.declaration_key = 0x3000 + (i >> 3);
  c.topology = 4;
  c.stride = 20;
  c.index_width = 2;
  c.element_count = 6;
  return c;
}

void BM_ContractMapLookup(benchmark::State& state) {
  std::map<NativeDrawContract, NativeContractRejection> map;
  for (std::uint32_t i = 0; i < kContracts; ++i) map.emplace(Contract(i), NativeContractRejection{"r", 1});
  std::uint32_t i = 0;
  for (auto _ : state) {
    const NativeDrawContract key = Contract(i++ % kContracts);
    benchmark::DoNotOptimize(map.find(key));
  }
}
BENCHMARK(BM_ContractMapLookup);

void BM_TallyKeptContract(benchmark::State& state) {
  NativeContractCoverage coverage;
  // Tallies every contract once before timing, so that no timed call is the first for its key.
  for (std::uint32_t i = 0; i < kContracts; ++i) TallyNativeContractRejection(coverage, Contract(i), "r");
  std::uint32_t i = 0;
  for (auto _ : state) {
    const NativeDrawContract key = Contract(i++ % kContracts);
    benchmark::DoNotOptimize(TallyNativeContractRejection(coverage, key, "r"));
  }
}
BENCHMARK(BM_TallyKeptContract);

#ifdef _WIN32
constexpr std::uint32_t kRange = 0xA0010000;
constexpr std::uint32_t kBytes = 0x10000;

void BM_MemcmpRange(benchmark::State& state) {
  const std::vector<std::uint8_t> snapshot(kBytes, 0x5A);
  std::vector<std::uint8_t> bytes(kBytes, 0x5A);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(snapshot.data(), bytes.data(), kBytes));
    // Makes the compiler assume memory has changed; otherwise it could compare once and reuse the
    // result.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcmpRange);

void BM_AuditObservationUnchanged(benchmark::State& state) {
  kuv::memory::Memory memory;
  memory.LookupHeap(kRange)->AllocFixed(kRange, kBytes,
                                        kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
  GuestMeshWatchAudit audit(&memory);
  const std::vector<std::uint8_t> bytes(kBytes, 0x5A);
  const NativeMeshAuditTicket ticket = audit.Begin(kRange, kBytes);
  if (!ticket.ok) {
    state.SkipWithError("the audit refused the range");
    return;
  }
  // The first observation has none before it to be compared with, so it stays outside the timing.
  RecordNativeMeshAuditObservation(audit, ticket, bytes);
  for (auto _ : state) {
    RecordNativeMeshAuditObservation(audit, ticket, bytes);
    benchmark::ClobberMemory();
  }
  // A run that counted no stable observation has not measured the unchanged case, so it reports an
  // error.
  if (audit.counters().stable == 0) state.SkipWithError("no stable observation");
}
BENCHMARK(BM_AuditObservationUnchanged);
#endif

}  // namespace
}  // namespace qel::native
