// The indexed draw's geometry step (ownership, snapshots, mesh, range) for
// a repeated draw of a 36-index mesh over registered physical buffers, on
// a recording fake back end:
// - the prepared fast path (queued group site: remembered pair, last mesh,
//   cached draw) against
// - the guarded path (revision-proven snapshots, last-mesh reuse) and
// - the live lookup that compares the guest bytes on every draw.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "guest_records.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_indexed_geometry.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/recording_mesh_backend.h"

namespace {

using namespace qel::native;

// Sends one unchanging draw through ownership resolution and then mesh acquisition, over guest
// memory, a buffer registry and a mesh cache built afresh for each run. The three benchmarks share
// this route and differ in two inputs alone: the caller address, which parts the prepared path
// from the guarded one, and the verify interval, which parts the guarded path from the live
// compare. The options outlive a fixture, so each constructor sets them again before its first
// draw.
constexpr std::uint32_t kArena = 0x00100000;
constexpr std::uint32_t kVertexBuffer = kArena;
constexpr std::uint32_t kIndexBuffer = kArena + 0x100;
// The vertex bytes must end before the index data begins 0x1000 bytes later: with 24 vertices a
// stride of up to 170 bytes fits (24 * 170 = 4080).
constexpr std::uint32_t kVertexData = kArena + 0x1000;
constexpr std::uint32_t kIndexData = kArena + 0x2000;
constexpr std::uint32_t kVertices = 24;
constexpr std::uint32_t kIndices = 36;

struct GeometryBench {
  explicit GeometryBench(std::int32_t interval) {
    FLAGS_qel_native_geometry_verify_initial_storage_() = 0;
    FLAGS_qel_native_geometry_verify_interval_storage_() = interval;
    FLAGS_qel_native_retirement_audit_storage_() = false;
    FLAGS_qel_native_prepared_geometry_storage_() = true;
    FLAGS_qel_native_seam_draws_storage_() = true;
    memory.LookupHeap(kArena)->AllocFixed(kArena, 0x10000,
                                          kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                          kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    qel::demo::BigEndianWriter vertex_out;
    for (std::uint32_t i = 0; i < kVertices; ++i) {
      qel::demo::WriteGuestColoredVertex(vertex_out, static_cast<float>(i), 1.0f, 2.0f, 0xFF102030u);
    }
    const std::vector<std::uint8_t> vertex_bytes = vertex_out.Take();
    std::copy(vertex_bytes.begin(), vertex_bytes.end(), memory.TranslateVirtual(kVertexData));
    qel::demo::BigEndianWriter index_out;
    // The indices run 0 to 23 and then 0 to 11, so none reaches past the 24 registered vertices.
    for (std::uint32_t i = 0; i < kIndices; ++i) index_out.U16(static_cast<std::uint16_t>(i % kVertices));
    const std::vector<std::uint8_t> index_bytes = index_out.Take();
    std::copy(index_bytes.begin(), index_bytes.end(), memory.TranslateVirtual(kIndexData));
    // Address, stride and count must agree with the bytes written above. Nothing is written at the
    // buffer addresses themselves; here they only name the buffers in the registry and in the
    // draw.
    buffers.Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData, qel::demo::kGuestMeshVertexStride,
                     kVertices, kVertexData);
    buffers.Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, kIndices, kIndexData);
    // These are plain pointers to sibling members, so a copy of the fixture would still point into
    // the original.
    services.buffers = &buffers;
    services.meshes = &meshes;
    services.backend = &backend;
  }

  void Draw(std::uint32_t caller) {
    NativeIndexedGeometryDraw draw;
    // Each draw gets a request number of its own, 101 for the first and 102 for the next, so a
    // repeat counts as a new request for the same geometry.
    draw.request = ++requests + 100;
    draw.primitive = 4;
    draw.count = kIndices;
    draw.caller = caller;
    draw.vertex_buffer = kVertexBuffer;
    draw.stride = qel::demo::kGuestMeshVertexStride;
    draw.index_buffer = kIndexBuffer;
    draw.declaration = 0x82400000;
    draw.declaration_identity = declaration;
    draw.vertex_shader = 0x82500000;
    // Ownership comes first because the acquisition works from the same draw record.
    ResolveIndexedGeometryOwnership(services, reader, draw);
    bool rejected = false;
    const NativeIndexedGeometry geometry = AcquireIndexedGeometry(services, reader, shader.View(), draw, rejected);
    benchmark::DoNotOptimize(geometry.mesh);
  }

  kuv::memory::Memory memory;
  // Declared after the memory because its initializer takes the membase from it; the registry
  // below needs its hub in the same way.
  GuestReader reader{memory.virtual_membase(), &memory};
  NativeWriteSubscriptionHub hub;
  NativeWriteSubscriptions buffers{&hub};
  NativeMeshCache meshes{0x4000000, 1024, false};
  testing::MeshTestBackend backend;
  testing::MeshTestShader shader{{testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
  std::shared_ptr<const NativeDeclaration> declaration =
      MakeNativeDeclaration(qel::demo::GuestColoredVertexDeclaration());
  NativeIndexedGeometryServices services;
  std::uint64_t requests = 0;
};

void Run(benchmark::State& state, std::int32_t interval, std::uint32_t caller) {
  GeometryBench bench(interval);
  // Four untimed draws build the mesh and let the caches settle, so the loop times repeats only.
  for (int warm = 0; warm < 4; ++warm) bench.Draw(caller);
  for (auto _ : state) bench.Draw(caller);
}

void BM_IndexedGeometryPreparedHit(benchmark::State& state) { Run(state, 1 << 20, 0x821D97E8); }
void BM_IndexedGeometryGuarded(benchmark::State& state) { Run(state, 1 << 20, 0x82300000); }
void BM_IndexedGeometryLiveCompared(benchmark::State& state) { Run(state, 0, 0x82300000); }

BENCHMARK(BM_IndexedGeometryPreparedHit);
BENCHMARK(BM_IndexedGeometryGuarded);
BENCHMARK(BM_IndexedGeometryLiveCompared);

}  // namespace
