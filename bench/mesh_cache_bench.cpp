// The mesh cache and the vertex expansion against their baselines:
// - an Acquire of an unchanged 1,000-vertex draw whose guest snapshots are
//   the same memory (identity hits) against the same Acquire after Clear,
//   which builds the mesh again, on a recording fake back end;
// - ExpandInto of 4,096 vertices (float3, packed colour, float2) against a
//   loop that byte-swaps the same guest bytes into a buffer of the host size.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "guest_records.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_vertex_buffer.h"
#include "test_support/recording_mesh_backend.h"

namespace {

using namespace qel::native;

constexpr std::uint32_t kDrawVertices = 1000;
constexpr std::uint32_t kExpandVertices = 4096;

// The demo's coloured vertices, shared guest bytes, and 16-bit indices of a
// triangle list over them.
struct MeshDraw {
  MeshDraw() {
    qel::demo::BigEndianWriter vertex_out;
    for (std::uint32_t i = 0; i < kDrawVertices; ++i) {
      qel::demo::WriteGuestColoredVertex(vertex_out, static_cast<float>(i), 1.0f, 2.0f, 0xFF102030u);
    }
    vertices = std::make_shared<const std::vector<std::uint8_t>>(vertex_out.Take());
    qel::demo::BigEndianWriter index_out;
    for (std::uint32_t i = 0; i + 2 < kDrawVertices; ++i)
      index_out.U16(static_cast<std::uint16_t>(i))
          .U16(static_cast<std::uint16_t>(i + 1))
          .U16(static_cast<std::uint16_t>(i + 2));
    indices = std::make_shared<const std::vector<std::uint8_t>>(index_out.Take());
  }
  NativeMeshRequest Request() const {
    NativeMeshRequest request;
    request.declaration = declaration;
    request.guest_stride = qel::demo::kGuestMeshVertexStride;
    request.vertices = *vertices;
    request.indices = *indices;
    request.index_size = 2;
    request.guest_vertex_bytes = vertices;
    request.guest_index_bytes = indices;
    return request;
  }
  std::vector<std::uint8_t> declaration = qel::demo::GuestColoredVertexDeclaration();
  NativeGuestBytes vertices;
  NativeGuestBytes indices;
  qel::native::testing::MeshTestShader shader{
      {qel::native::testing::FloatInput("POSITION"), qel::native::testing::FloatInput("COLOR")}};
};

void BM_AcquireUnchangedDraw(benchmark::State& state) {
  qel::native::testing::MeshTestBackend backend;
  NativeMeshCache cache(0x4000000, 1024, false);
  const MeshDraw draw;
  const NativeMeshKey key{{1, 2, 3, 4, 5}};
  cache.Acquire(backend, draw.shader.View(), key, draw.Request());
  for (auto _ : state) benchmark::DoNotOptimize(cache.Acquire(backend, draw.shader.View(), key, draw.Request()));
  state.counters["builds"] = static_cast<double>(cache.counters().builds);
}

void BM_AcquireAfterClear(benchmark::State& state) {
  qel::native::testing::MeshTestBackend backend;
  NativeMeshCache cache(0x4000000, 1024, false);
  const MeshDraw draw;
  const NativeMeshKey key{{1, 2, 3, 4, 5}};
  for (auto _ : state) {
    cache.Clear();
    benchmark::DoNotOptimize(cache.Acquire(backend, draw.shader.View(), key, draw.Request()));
  }
  state.counters["builds"] = static_cast<double>(cache.counters().builds);
}

// float3 POSITION at 0, packed COLOR at 12, float2 TEXCOORD at 16: 24 guest
// bytes, 36 host bytes.
struct ExpandSetup {
  ExpandSetup() {
    qel::demo::BigEndianWriter out;
    for (std::uint32_t i = 0; i < kExpandVertices; ++i) {
      out.F32(static_cast<float>(i)).F32(1.0f).F32(2.0f).U32(0x80FF4000u).F32(0.25f).F32(0.75f);
    }
    guest = out.Take();
  }
  std::vector<NativeVertexConversion> conversions = {{0, 0, 3, kGuestTypeFloat3, false, false},
                                                     {12, 12, 4, kGuestTypePackedColor, false, false},
                                                     {16, 28, 2, kGuestTypeFloat2, false, false}};
  std::vector<std::uint8_t> guest;
  static constexpr std::uint32_t kGuestStride = 24;
  static constexpr std::uint32_t kHostStride = 36;
};

void BM_ExpandInto(benchmark::State& state) {
  qel::native::testing::MeshTestBackend backend;
  const ExpandSetup setup;
  const NativeVertexBuffer buffer(backend, setup.conversions, ExpandSetup::kGuestStride, ExpandSetup::kHostStride,
                                  setup.guest, false, nullptr, 0);
  std::vector<std::uint8_t> host;
  for (auto _ : state) {
    buffer.ExpandInto(setup.guest, host);
    benchmark::DoNotOptimize(host.data());
  }
  state.SetItemsProcessed(state.iterations() * kExpandVertices);
}

// The baseline: every guest word byte-swapped into a buffer of the host size.
void BM_ByteSwapBaseline(benchmark::State& state) {
  const ExpandSetup setup;
  std::vector<std::uint8_t> host;
  for (auto _ : state) {
    host.assign(std::size_t{kExpandVertices} * ExpandSetup::kHostStride, 0);
    const std::uint8_t* in = setup.guest.data();
    std::uint8_t* out = host.data();
    for (std::size_t at = 0; at < setup.guest.size(); at += 4) {
      const std::uint32_t word = kuv::LoadBE32(in + at);
      std::memcpy(out + at, &word, 4);
    }
    benchmark::DoNotOptimize(host.data());
  }
  state.SetItemsProcessed(state.iterations() * kExpandVertices);
}

BENCHMARK(BM_AcquireUnchangedDraw);
BENCHMARK(BM_AcquireAfterClear);
BENCHMARK(BM_ExpandInto);
BENCHMARK(BM_ByteSwapBaseline);

}  // namespace
