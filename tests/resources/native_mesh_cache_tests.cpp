/*
 * Exercises a cache that maps a key and a draw's guest data to a built mesh. A request that
 * matches the entry under its key returns the same mesh; otherwise a new one is built, taking over
 * index or vertex buffers whose contents still fit. Entries leave by age when the entry limit or
 * byte budget is exceeded, by pruning, by clearing, or when another back end is used. Most tests
 * read the counters, since these tell a fast hit from a compared one and a rebuild from a reuse.
 */
#include "native_graphics/resources/native_mesh_cache.h"

#include <gtest/gtest.h>

#include "native_graphics/backend/native_reuse_switch.h"
#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

// One draw's guest data, kept alive so that repeated calls hand over the
// same memory.
struct Draw {
  // The defaults give 64 vertex bytes and 12 index bytes, the sizes behind the numbers checked
  // below.
  explicit Draw(std::uint32_t vertex_count = 4, std::vector<std::uint8_t> index_bytes = Indices16({0, 1, 2, 2, 1, 3}))
      : vertices(ColoredVertices(vertex_count)), indices(std::move(index_bytes)) {}
  // The request borrows this object's vectors, so the draw has to outlive it. It names no owners
  // and no declaration identity; tests that need them set them afterwards.
  NativeMeshRequest Request(NativeBackendRecorder* recorder = nullptr) const {
    NativeMeshRequest request;
    request.declaration = declaration;
    request.guest_stride = demo::kGuestMeshVertexStride;
    request.vertices = vertices;
    request.indices = indices;
    request.index_size = 2;
    request.recorder = recorder;
    return request;
  }
  std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  std::vector<std::uint8_t> vertices;
  std::vector<std::uint8_t> indices;
};

class NativeMeshCacheTest : public ::testing::Test {
 protected:
  NativeIndexedMesh* Acquire(NativeMeshCache& cache, const NativeMeshKey& key, const Draw& draw,
                             NativeRenderBackend* on = nullptr) {
    return cache.Acquire(on ? *on : backend, shader.View(), key, draw.Request());
  }

  // Members are destroyed in reverse order, so the cache and its meshes go before the shader and
  // the back end.
  MeshTestBackend backend;
  MeshTestShader shader{{FloatInput("POSITION"), FloatInput("COLOR")}};
  NativeMeshCache cache{0x4000000, 1024, false};
};

TEST_F(NativeMeshCacheTest, AnUnchangedDrawIsAHit) {
  const Draw draw;
  const NativeMeshKey key{{1, 2, 3, 4, 5}};
  NativeIndexedMesh* built = Acquire(cache, key, draw);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(cache.counters().builds, 1u);
  EXPECT_EQ(Acquire(cache, key, draw), built);
  EXPECT_EQ(cache.counters().hits, 1u);
  EXPECT_EQ(cache.counters().builds, 1u);
  // The buffers copied the spans, so both hits compared bytes.
  const Draw copy;
  EXPECT_EQ(Acquire(cache, key, copy), built);
  EXPECT_EQ(cache.counters().hits, 2u);
  // The first hit compares too, although it passes the very same vectors: with no owner in the
  // request, the cached buffers hold copies at other addresses. Two hits of 12 index bytes each
  // make 24.
  EXPECT_EQ(cache.counters().vertex_compares, 2u);
  EXPECT_EQ(cache.counters().index_compares, 2u);
  EXPECT_EQ(cache.counters().index_bytes_compared, 24u);
  EXPECT_EQ(cache.counters().vertex_identity_hits, 0u);
  EXPECT_EQ(backend.buffers_created, 2);
  EXPECT_EQ(cache.entry_count(), 1u);
  const NativeVertexBuffer& vertices = *built->vertex_buffer();
  // An entry is charged for more than its GPU buffers. The terms include 4 * 16 = 64 guest vertex
  // bytes, 4 * 28 = 112 converted ones, 6 * 4 = 24 for the decoded indices and 12 each for the
  // guest and host index bytes.
  EXPECT_EQ(cache.bytes(), 64u + 4 * 28 + 2 * sizeof(NativeVertexConversion) + 6 * 4 + 2 * 12 + 24);
  EXPECT_EQ(vertices.vertex_count(), 4u);
}

TEST_F(NativeMeshCacheTest, TryReuseLastServesTheSameMemoryOnly) {
  auto declaration = MakeNativeDeclaration(demo::GuestColoredVertexDeclaration());
  const Draw draw;
  const NativeMeshKey key{{1, 2, 0, 0, 0}};
  NativeMeshRequest request = draw.Request();
  // The declaration bytes have to be those of the identity object; an equal copy beside the
  // identity is refused by Acquire.
  request.declaration = declaration->bytes;
  request.declaration_identity = declaration;
  auto held_vertices = std::make_shared<const std::vector<std::uint8_t>>(draw.vertices);
  auto held_indices = std::make_shared<const std::vector<std::uint8_t>>(draw.indices);
  request.vertices = *held_vertices;
  request.indices = *held_indices;
  // With owners given, the cached buffers share this memory, which is what lets a later call match
  // by address alone.
  request.guest_vertex_bytes = held_vertices;
  request.guest_index_bytes = held_indices;
  NativeIndexedMesh* built = cache.Acquire(backend, shader.View(), key, request);
  EXPECT_EQ(cache.TryReuseLast(backend, shader.View(), key, declaration.get(), 16, *held_vertices, *held_indices, 2),
            built);
  EXPECT_EQ(cache.fast_hits(), 1u);
  EXPECT_EQ(cache.counters().vertex_identity_hits, 1u);
  // The bytes are equal but lie elsewhere. This path does not fall back to comparing contents; it
  // gives null and leaves that work to Acquire.
  EXPECT_EQ(cache.TryReuseLast(backend, shader.View(), key, declaration.get(), 16, draw.vertices, *held_indices, 2),
            nullptr);
  // Just the fifth word differs, so the whole key has to match here, although Prune ignores that
  // word.
  EXPECT_EQ(cache.TryReuseLast(backend, shader.View(), {{1, 2, 0, 0, 1}}, declaration.get(), 16, *held_vertices,
                               *held_indices, 2),
            nullptr);
  EXPECT_EQ(cache.TryReuseLast(backend, shader.View(), key, nullptr, 16, *held_vertices, *held_indices, 2), nullptr);
  NativeMeshCache dynamic(0x400000, 256, true);
  EXPECT_EQ(dynamic.TryReuseLast(backend, shader.View(), key, declaration.get(), 16, *held_vertices, *held_indices, 2),
            nullptr);
  // None of the refused attempts above was counted.
  EXPECT_EQ(cache.fast_hits(), 1u);
}

TEST_F(NativeMeshCacheTest, NewIndicesKeepTheOldVertexBuffer) {
  const Draw first;
  const Draw second(4, Indices16({0, 1, 2}));
  const NativeMeshKey key{{7, 8, 0, 0, 0}};
  NativeIndexedMesh* a = Acquire(cache, key, first);
  // These copies share ownership, so both buffers survive when the entry of the first mesh is
  // replaced. They also keep the old index buffer's address in use, without which the inequality
  // below could fail by chance.
  const auto old_vertices = a->vertex_buffer();
  const auto old_indices = a->index_buffer();
  NativeIndexedMesh* b = Acquire(cache, key, second);
  EXPECT_EQ(cache.counters().index_mismatches, 1u);
  EXPECT_EQ(cache.counters().last_index_mismatch, key);
  EXPECT_EQ(b->vertex_buffer(), old_vertices);
  EXPECT_NE(b->index_buffer(), old_indices);
  EXPECT_EQ(cache.counters().vertex_candidates_kept, 1u);
  // The rebuilt mesh replaces the entry under its key and does not add a second one.
  EXPECT_EQ(cache.entry_count(), 1u);
}

TEST_F(NativeMeshCacheTest, ChangedVerticesUnderAnotherKeyReuseIndicesThroughTheReuseMap) {
  const Draw first;
  Draw changed;
  // The length stays the same, so a comparison of the contents is needed to notice the change.
  changed.vertices[0] ^= 0x40;
  Acquire(cache, {{7, 8, 0, 0, 0}}, first);
  const auto indices = Acquire(cache, {{7, 8, 0, 0, 0}}, first)->index_buffer();
  // The first key word differs, so there is no entry to compare with, yet the index buffer of
  // equal contents is still found and shared.
  NativeIndexedMesh* other = Acquire(cache, {{9, 8, 0, 0, 0}}, changed);
  EXPECT_EQ(other->index_buffer(), indices);
  EXPECT_EQ(cache.counters().index_candidates_kept, 1u);
}

TEST_F(NativeMeshCacheTest, AnEntryOverTheBudgetIsReturnedButNotKept) {
  // The vertex data alone, 64 guest and 112 host bytes, is over this budget of 100.
  NativeMeshCache small(100, 1024, false);
  const Draw draw;
  NativeIndexedMesh* mesh = Acquire(small, {{1, 0, 0, 0, 0}}, draw);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(small.entry_count(), 0u);
  EXPECT_EQ(small.bytes(), 0u);
  // A weak pointer, because a shared one would itself keep the buffer alive. The returned mesh is
  // valid just until the next Acquire on this cache.
  std::weak_ptr<NativeVertexBuffer> vertices = mesh->vertex_buffer();
  Acquire(small, {{2, 0, 0, 0, 0}}, draw);  // destroys the first uncached mesh
  EXPECT_TRUE(vertices.expired());
}

TEST_F(NativeMeshCacheTest, TheLeastRecentlyUsedEntryGoesAtTheEntryLimit) {
  const Draw draw;
  // Keys 0 to 1023 fill the cache exactly. At no more than about 300 bytes each they stay far
  // below the 64 MiB budget, so the entry limit alone causes the eviction.
  for (std::uint32_t i = 0; i < 1024; ++i) Acquire(cache, {{i, i, 0, 0, 0}}, draw);
  Acquire(cache, {{0, 0, 0, 0, 0}}, draw);  // key 1 is now the oldest
  EXPECT_EQ(cache.entry_count(), 1024u);
  EXPECT_EQ(cache.counters().entry_evictions, 0u);
  Acquire(cache, {{5000, 5000, 0, 0, 0}}, draw);
  EXPECT_EQ(cache.entry_count(), 1024u);
  EXPECT_EQ(cache.counters().entry_evictions, 1u);
  const std::uint64_t builds = cache.counters().builds;
  // Key 0 was refreshed by the hit above and is still there, so nothing is built. Key 1 was
  // evicted in its place and has to be built again.
  Acquire(cache, {{0, 0, 0, 0, 0}}, draw);
  EXPECT_EQ(cache.counters().builds, builds);
  Acquire(cache, {{1, 1, 0, 0, 0}}, draw);
  EXPECT_EQ(cache.counters().builds, builds + 1);
}

TEST_F(NativeMeshCacheTest, TheBudgetEvictsOldEntries) {
  const Draw draw;
  NativeMeshCache budget(0, 1024, false);
  Acquire(budget, {{1, 0, 0, 0, 0}}, draw);
  EXPECT_EQ(budget.entry_count(), 0u);
  // By the sum in the first test an entry costs at least 248 bytes, so three need 744 or more and
  // exceed 600, while two fit.
  NativeMeshCache two(2 * 300, 1024, false);
  for (std::uint32_t i = 1; i <= 3; ++i) Acquire(two, {{i, i, 0, 0, 0}}, draw);
  EXPECT_EQ(two.entry_count(), 2u);
  EXPECT_EQ(two.counters().budget_evictions, 1u);
  EXPECT_LE(two.bytes(), 600u);
}

TEST_F(NativeMeshCacheTest, PruneLooksAtTheFirstFourWords) {
  const Draw draw;
  Acquire(cache, {{1, 2, 3, 4, 9}}, draw);
  Acquire(cache, {{5, 6, 7, 9, 0}}, draw);
  // The value 9 is the fourth word of the second key but the fifth of the first, so one entry
  // stays. It goes when 3, its third word, is pruned.
  cache.Prune(9);
  EXPECT_EQ(cache.entry_count(), 1u);
  cache.Prune(3);
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST_F(NativeMeshCacheTest, AnotherBackendEmptiesTheCacheFirst) {
  const Draw draw;
  MeshTestBackend other("other");
  Acquire(cache, {{1, 0, 0, 0, 0}}, draw);
  Acquire(cache, {{2, 0, 0, 0, 0}}, draw);
  // Key 1 is already cached, but for the other back end. Its buffers cannot be used here, so both
  // entries go and this becomes the third build.
  NativeIndexedMesh* moved = Acquire(cache, {{1, 0, 0, 0, 0}}, draw, &other);
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.backend(), &other);
  EXPECT_EQ(moved->vertex_buffer()->backend(), &other);
  EXPECT_EQ(cache.counters().builds, 3u);
}

TEST_F(NativeMeshCacheTest, DynamicVerticesWithoutARecorderNeedAD3D11Context) {
  MeshTestBackend d3d12("d3d12");
  NativeMeshCache dynamic(0x400000, 256, true);
  const Draw draw;
  Draw changed;
  changed.vertices[0] ^= 0x40;
  const NativeMeshKey key{{1, 2, 0, 0, 0}};
  NativeIndexedMesh* mesh = dynamic.Acquire(d3d12, shader.View(), key, draw.Request());
  int misses = 0;
  // The changed vertices have the old length, so the existing mesh could be kept if there were a
  // way to update it.
  NativeMeshRequest request = changed.Request();
  request.on_miss = [&] { ++misses; };
  EXPECT_EQ(ErrorOf([&] { dynamic.Acquire(d3d12, shader.View(), key, request); }),
            "dynamic mesh vertices on the d3d12 backend need a recorder to update them");
  // The callback runs before the error is raised, and the failed update leaves the entry in place
  // for the next call.
  EXPECT_EQ(misses, 1);
  EXPECT_EQ(dynamic.entry_count(), 1u);
  // With a recorder and the same length it is a hit without a comparison.
  MeshTestRecorder recorder;
  EXPECT_EQ(dynamic.Acquire(d3d12, shader.View(), key, changed.Request(&recorder)), mesh);
  EXPECT_EQ(dynamic.counters().hits, 1u);
}

TEST_F(NativeMeshCacheTest, TheReuseSwitchStopsReadsOfTheFastSlotsNotTheirWrites) {
  auto declaration = MakeNativeDeclaration(demo::GuestColoredVertexDeclaration());
  auto held_vertices = std::make_shared<const std::vector<std::uint8_t>>(ColoredVertices(4));
  auto held_indices = std::make_shared<const std::vector<std::uint8_t>>(Indices16({0, 1, 2}));
  NativeMeshRequest request;
  request.declaration = declaration->bytes;
  request.declaration_identity = declaration;
  request.guest_stride = 16;
  request.vertices = *held_vertices;
  request.indices = *held_indices;
  request.index_size = 2;
  request.guest_vertex_bytes = held_vertices;
  request.guest_index_bytes = held_indices;
  const NativeMeshKey key{{1, 2, 0, 0, 0}};
  // The switch is global state and would reach later tests, so it is turned off again below. The
  // check in between is an EXPECT, which does not leave the test early when it fails.
  SetNativeGlobalReuseOff(true);
  NativeIndexedMesh* built = cache.Acquire(backend, shader.View(), key, request);
  EXPECT_EQ(cache.Acquire(backend, shader.View(), key, request), built);  // found in the map
  SetNativeGlobalReuseOff(false);
  EXPECT_EQ(cache.counters().hits, 1u);
  // The bypassed calls still made the entry the last one.
  EXPECT_EQ(cache.TryReuseLast(backend, shader.View(), key, declaration.get(), 16, *held_vertices, *held_indices, 2),
            built);
}

TEST_F(NativeMeshCacheTest, MeasuresTimesOnlyWhenAsked) {
  const Draw draw;
  Acquire(cache, {{1, 0, 0, 0, 0}}, draw);
  EXPECT_EQ(cache.counters().build_ns + cache.counters().lookup_ns + cache.counters().preparation_ns, 0u);
  cache.timing = true;
  // A new key forces a build, since a hit would leave the build time at zero. Calls are counted
  // with or without timing.
  Acquire(cache, {{2, 0, 0, 0, 0}}, draw);
  EXPECT_GT(cache.counters().build_ns, 0u);
  EXPECT_EQ(cache.counters().calls, 2u);
}

TEST_F(NativeMeshCacheTest, RefusesBadArgumentsAndGarbageBeforeChangingAnything) {
  const Draw draw;
  const NativeMeshKey key{{1, 2, 0, 0, 0}};
  NativeIndexedMesh* built = Acquire(cache, key, draw);
  // This identity, the generated indices and the index copy hold equal bytes at other addresses,
  // so the first three cases fail on ownership and not on contents.
  auto declaration = MakeNativeDeclaration(draw.declaration);
  auto generated = std::make_shared<const NativeGeneratedIndices>(NativeGeneratedIndices{draw.indices});
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(draw.indices);

  struct Case {
    std::function<void(NativeMeshRequest&, MeshTestShader&)> change;  // of a request and the fixture's shader
    const char* message;
  };
  // A stride of 8 still divides the 64 vertex bytes evenly and so passes the basic checks. It
  // fails later, when the attributes are laid out, because the 12-byte position alone is wider
  // than that. The 16-byte declaration and the 3-byte index span are cut in the middle of an
  // element.
  const Case cases[] = {
      {[&](NativeMeshRequest& r, MeshTestShader&) { r.guest_index_bytes = copy; },
       "native index contents do not own supplied bytes"},
      {[&](NativeMeshRequest& r, MeshTestShader&) { r.generated_indices = generated; },
       "generated index identity does not own supplied uint16 bytes"},
      {[&](NativeMeshRequest& r, MeshTestShader&) { r.declaration_identity = declaration; },
       "native declaration identity does not own supplied bytes"},
      {[&](NativeMeshRequest&, MeshTestShader& s) { s.vertex = false; }, "invalid cached mesh shader"},
      {[&](NativeMeshRequest&, MeshTestShader& s) { s.reflected = false; }, "invalid cached mesh shader"},
      // Garbage at the same key: refused before the entry is retired.
      {[&](NativeMeshRequest& r, MeshTestShader&) { r.guest_stride = 0; }, "invalid native indexed mesh input"},
      {[&](NativeMeshRequest& r, MeshTestShader&) { r.declaration = NativeByteSpan(draw.declaration).first(12 + 4); },
       "invalid native indexed mesh input"},
      {[&](NativeMeshRequest& r, MeshTestShader&) { r.indices = NativeByteSpan(draw.indices).first(3); },
       "invalid native indexed mesh input"},
      {[&](NativeMeshRequest& r, MeshTestShader&) { r.guest_stride = 8; }, "mesh attribute exceeds vertex stride"},
  };
  for (const Case& c : cases) {
    NativeMeshRequest request = draw.Request();
    c.change(request, shader);
    EXPECT_EQ(ErrorOf([&] { cache.Acquire(backend, shader.View(), key, request); }), c.message);
    // The shader belongs to the fixture, so a case that spoils it has to be undone before the next
    // one runs.
    shader.vertex = true;
    shader.reflected = true;
    EXPECT_EQ(cache.entry_count(), 1u) << c.message;
  }
  EXPECT_EQ(cache.counters().builds, 1u);
  // Getting the same mesh back shows that no refused request retired or replaced the entry.
  EXPECT_EQ(Acquire(cache, key, draw), built);
}

TEST_F(NativeMeshCacheTest, ClearForgetsEverything) {
  const Draw draw;
  Acquire(cache, {{1, 2, 0, 0, 0}}, draw);
  cache.Clear();
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  Acquire(cache, {{1, 2, 0, 0, 0}}, draw);
  EXPECT_EQ(cache.counters().builds, 2u);
  // Clearing also drops the buffers offered for reuse: the same key and data build again without
  // finding a candidate.
  EXPECT_EQ(cache.counters().index_candidates_kept + cache.counters().vertex_candidates_kept, 0u);
}

}  // namespace
}  // namespace qel::native::test
