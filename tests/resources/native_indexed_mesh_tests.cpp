/*
 * Drives an indexed mesh from its construction out of guest bytes to the commands it records. A
 * range of indices is validated first and then recorded directly, cached in the mesh, or turned
 * into a retained draw that lives on without it. Dynamic meshes can also draw from vertices
 * supplied per call, which go to the recorder as transient data in place of the mesh's own buffer.
 * The recorder logs its calls as text, so the tests can check their order and see that a refused
 * draw left no trace. The last tests cover the sharing of buffers and guest bytes between meshes.
 */
#include "native_graphics/resources/native_indexed_mesh.h"

#include <gtest/gtest.h>

#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

using Calls = std::vector<std::string>;

TEST(NativeIndexedMesh, ValidatesIndexRanges) {
  // Index 4 is deliberately one past the last of the four vertices, so ranges that contain
  // position 5 fail with base 0 while others still pass.
  ColoredMesh colored(Indices16({0, 1, 2, 2, 3, 4}));
  const NativeIndexedMesh& mesh = *colored.mesh;
  struct Case {
    std::uint32_t first;
    std::uint32_t count;
    std::int32_t base;
    std::uint32_t divisor;
    std::string message;
  };
  // The range {4, 3} ends at 7, past the 6 indices. 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and
  // must still be refused. With base -1 the indices 2, 3, 4 become vertices 1, 2, 3 and pass,
  // whereas base 2 turns index 2 into vertex 4, which is out of range. The "at" in a message
  // counts from the start of the index buffer, not of the range, and a zero divisor is an error,
  // not a division.
  const Case cases[] = {
      {0, 0, 0, 3, "invalid native mesh index range/topology"},
      {0, 4, 0, 3, "invalid native mesh index range/topology"},
      {4, 3, 0, 1, "invalid native mesh index range/topology"},
      {0xFFFFFFFFu, 2, 0, 1, "invalid native mesh index range/topology"},
      {3, 3, 0, 3, "native mesh index outside vertex buffer: index=4 base=0 vertices=4 at=5"},
      {0, 3, 0, 3, ""},  // full scan: the largest index 4 is not below 4
      // A negative base forces the full scan, which names the first vertex below 0.
      {0, 3, -1, 3, "native mesh index outside vertex buffer: index=0 base=-1 vertices=4 at=0"},
      {3, 3, -1, 3, ""},
      {2, 2, 2, 2, "native mesh index outside vertex buffer: index=2 base=2 vertices=4 at=2"},
      {0, 6, 0, 0, "invalid native mesh index range/topology"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { mesh.ValidateRange(c.first, c.count, c.base, c.divisor); }), c.message)
        << c.first << " " << c.count << " " << c.base;
  }
  // The result is the mesh's whole index list, 6 long, not just the 3 indices that were checked.
  EXPECT_EQ(mesh.ValidateTriangles(0, 3, 0).size(), 6u);
}

TEST(NativeIndexedMesh, RecordsCheckedDrawsWithItsBuffers) {
  ColoredMesh colored(Indices16({0, 1, 2, 2, 1, 3}));
  MeshTestRecorder recorder;
  colored.mesh->RecordTriangles(recorder, 0, 6, 0);
  colored.mesh->RecordLines(recorder, 2, 2, 0);
  // Each draw binds its vertices, indices and topology again and relies on nothing left from the
  // draw before. Buffer 1 holds the indices and buffer 2 the vertices, and the stride of 28 is the
  // converted host stride, not the guest's 16.
  EXPECT_EQ(recorder.calls, (Calls{"vertices slot=0 buffer=2 stride=28 offset=0", "indices buffer=1 32=0 offset=0",
                                   "topology 0", "indexed 6 0 0", "vertices slot=0 buffer=2 stride=28 offset=0",
                                   "indices buffer=1 32=0 offset=0", "topology 2", "indexed 2 2 0"}));
  recorder.calls.clear();
  // Index 3 with base 1 reaches vertex 4. Validation covers the whole range before the first
  // recorder call, so a bad index at the end leaves no half-recorded draw.
  EXPECT_EQ(ErrorOf([&] { colored.mesh->RecordTriangles(recorder, 0, 6, 1); }),
            "native mesh index outside vertex buffer: index=3 base=1 vertices=4 at=5");
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(NativeIndexedMesh, TheCachedDrawSurvivesAFailedValidation) {
  ColoredMesh colored(Indices16({0, 1, 2, 2, 1, 3}));
  NativeIndexedMesh& mesh = *colored.mesh;
  // Looking up a draw does not create it; the lookup gives null until CachedDraw has validated and
  // stored the range.
  EXPECT_EQ(mesh.FindCachedDraw(0, 3, 0), nullptr);
  const NativeCachedMeshDraw& draw = mesh.CachedDraw(0, 3, 0);
  EXPECT_EQ(draw.mesh, &mesh);
  EXPECT_EQ(mesh.FindCachedDraw(0, 3, 0), &draw);
  // Four indices are not whole triangles. The error has to come before the stored draw is touched,
  // because callers may still hold a reference to it, as this test does.
  EXPECT_FALSE(ErrorOf([&] { mesh.CachedDraw(0, 4, 0); }).empty());
  EXPECT_EQ(mesh.FindCachedDraw(0, 3, 0), &draw);
  MeshTestRecorder recorder;
  draw.Record(recorder);
  EXPECT_EQ(recorder.calls.back(), "indexed 3 0 0");
}

TEST(NativeIndexedMesh, ProbesFloat3WithinItsLimits) {
  ColoredMesh colored(Indices16({3, 1, 2}));
  const NativeIndexedMesh& mesh = *colored.mesh;
  const auto probed = mesh.ProbeFloat3(0, 2, 0, 0);
  ASSERT_EQ(probed.size(), 2u);
  // Probing follows the indices: positions 0 and 1 name vertices 3 and 1, and vertex n holds n,
  // 2n, 3n.
  EXPECT_EQ(probed[0], (std::array<float, 3>{3.0f, 6.0f, 9.0f}));
  EXPECT_EQ(probed[1], (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  // The last 12 bytes of the vertex: y, z and the colour word's bits.
  const auto last = mesh.ProbeFloat3(1, 1, 0, 4);
  EXPECT_EQ(last[0][0], 2.0f);
  // 8 + 12 = 20 bytes would run past the 16-byte guest vertex, while offset 4 just fits.
  EXPECT_EQ(ErrorOf([&] { mesh.ProbeFloat3(0, 1, 0, 8); }), "invalid native mesh float3 probe range");
  // The probe has its own limit on the count, so this large one gets the probe's message instead
  // of the index range message.
  EXPECT_EQ(ErrorOf([&] { mesh.ProbeFloat3(0, 65537, 0, 0); }), "invalid native mesh float3 probe range");
  // 0xFFFFFFF8 + 12 wraps to 4 in 32 bits, so a narrow sum would let this offset through.
  EXPECT_EQ(ErrorOf([&] { mesh.ProbeFloat3(0, 0xFFFFFFFFu, 0, 0xFFFFFFF8u); }),
            "invalid native mesh float3 probe range");
  EXPECT_EQ(ErrorOf([&] { mesh.ProbeFloat3(0, 1, 1, 0); }),
            "native mesh index outside vertex buffer: index=3 base=1 vertices=4 at=0");
}

TEST(NativeIndexedMesh, RetainedDrawsNeedTheOwningBackendAndImmutableVertices) {
  ColoredMesh immutable(Indices16({0, 1, 2}));
  ColoredMesh dynamic(Indices16({0, 1, 2}), 4, true);
  // Non-owning handles of the test back ends.
  const std::shared_ptr<NativeRenderBackend> own(std::shared_ptr<void>(), &immutable.backend);
  // Both meshes are declared before the handles and the retained draw, so their back ends are
  // destroyed after these.
  const std::shared_ptr<NativeRenderBackend> other(std::shared_ptr<void>(), &dynamic.backend);
  EXPECT_EQ(ErrorOf([&] { immutable.mesh->MakeRetainedDraw(nullptr, 0, 3, 0); }),
            "retained scene geometry requires its owning backend");
  EXPECT_EQ(ErrorOf([&] { immutable.mesh->MakeRetainedDraw(other, 0, 3, 0); }),
            "retained scene geometry requires its owning backend");
  // This mesh is wrong in two ways, a foreign back end and dynamic vertices. The message shows
  // that the back end is checked first; the next call passes the right one and so reaches the
  // vertex check.
  EXPECT_EQ(ErrorOf([&] { dynamic.mesh->MakeRetainedDraw(own, 0, 3, 0); }),
            "retained scene geometry requires its owning backend");
  EXPECT_EQ(ErrorOf([&] { dynamic.mesh->MakeRetainedDraw(other, 0, 3, 0); }),
            "retained scene geometry requires immutable vertices");
  EXPECT_EQ(ErrorOf([&] { immutable.mesh->MakeRetainedDraw(own, 0, 2, 0); }),
            "invalid native mesh index range/topology");

  // The retained draw has to keep the buffers and the input layout, semantic names included, alive
  // by itself, since the mesh is destroyed next.
  auto retained = immutable.mesh->MakeRetainedDraw(own, 0, 3, 0);
  immutable.mesh.reset();  // the record outlives its mesh
  ASSERT_EQ(retained->input_layout()->size(), 2u);
  EXPECT_STREQ((*retained->input_layout())[1].semantic_name, "COLOR");
  MeshTestRecorder recorder;
  // Zero instances record nothing at all, not even the bindings.
  retained->RecordInstanced(recorder, 0);
  EXPECT_TRUE(recorder.calls.empty());
  retained->RecordInstanced(recorder, 5);
  retained->Record(recorder);
  EXPECT_EQ(recorder.calls, (Calls{"vertices slot=0 buffer=2 stride=28 offset=0", "indices buffer=1 32=0 offset=0",
                                   "topology 0", "instanced 3 x5 0 0 0", "vertices slot=0 buffer=2 stride=28 offset=0",
                                   "indices buffer=1 32=0 offset=0", "topology 0", "indexed 3 0 0"}));
}

TEST(NativeIndexedMesh, TransientVerticesAreForDynamicMeshes) {
  ColoredMesh immutable(Indices16({0, 1, 2}));
  ColoredMesh dynamic(Indices16({0, 1, 2, 2, 1, 3}), 4, true);
  MeshTestRecorder recorder;
  const std::vector<std::uint8_t> vertices = ColoredVertices(4);
  // A dynamic mesh takes vertices for one draw as long as they have the size it was built with:
  // here 4 * 16 = 64 guest bytes, so the 48 bytes of three vertices are refused below.
  EXPECT_EQ(ErrorOf([&] { immutable.mesh->RecordTrianglesWithVertices(recorder, vertices, 0, 3, 0); }),
            "transient vertices are for a dynamic mesh; an immutable one draws its own buffer");
  EXPECT_EQ(ErrorOf([&] { dynamic.mesh->RecordTrianglesWithVertices(recorder, ColoredVertices(3), 0, 3, 0); }),
            "native mesh vertex update size mismatch");
  EXPECT_TRUE(recorder.calls.empty());
  dynamic.mesh->RecordLinesWithVertices(recorder, vertices, 0, 2, 0);
  // The transient data takes the place of the vertex binding and holds 4 * 28 = 112 converted
  // bytes. The index buffer is still the mesh's own.
  EXPECT_EQ(recorder.calls, (Calls{"transient slot=0 bytes=112 stride=28", "indices buffer=1 32=0 offset=0",
                                   "topology 2", "indexed 2 0 0"}));
}

TEST(NativeIndexedMesh, ExpandedTransientDrawsListTheirVertices) {
  ColoredMesh dynamic(Indices16({0, 1, 2, 2, 1, 3}), 4, true);
  const std::vector<std::uint8_t> vertices = ColoredVertices(4);
  testing::MeshTestRecorder recorder;
  // The batching fields set further down are inherited, so the stub just has to supply the virtual
  // method.
  struct Pipeline final : NativeBackendPipeline {
    bool UsesBlendFactor() const override { return false; }
  } pipeline;
  EXPECT_EQ(ErrorOf([&] {
              dynamic.mesh->RecordExpandedTransient(recorder, pipeline, vertices, 0, 3,
                                                    NativeBackendTopology::TriangleStrip, 0);
            }),
            "an expanded transient draw is for list topologies");
  // The result tells whether the draw was expanded. Without known batching support in the pipeline
  // it falls back to an ordinary indexed draw and returns false.
  EXPECT_FALSE(dynamic.mesh->RecordExpandedTransient(recorder, pipeline, vertices, 0, 3,
                                                     NativeBackendTopology::TriangleList, 0));
  EXPECT_EQ(recorder.calls.back(), "indexed 3 0 0");
  recorder.calls.clear();
  pipeline.append_batching_known = true;
  pipeline.append_batching = true;
  EXPECT_TRUE(dynamic.mesh->RecordExpandedTransient(recorder, pipeline, vertices, 3, 3,
                                                    NativeBackendTopology::TriangleList, 0));
  // Expansion copies one vertex per index, 3 * 28 = 84 bytes, so no index buffer is bound and the
  // draw is not indexed.
  EXPECT_EQ(recorder.calls, (Calls{"transient slot=0 bytes=84 stride=28", "topology 0", "draw 3 0"}));
  // The listed vertices are 2, 1, 3: x is the vertex number.
  EXPECT_EQ(FloatAt(recorder.transient, 0), 2.0f);
  EXPECT_EQ(FloatAt(recorder.transient, 28), 1.0f);
  EXPECT_EQ(FloatAt(recorder.transient, 56), 3.0f);
  ColoredMesh immutable(Indices16({0, 1, 2}));
  EXPECT_EQ(ErrorOf([&] {
              immutable.mesh->RecordExpandedTransient(recorder, pipeline, vertices, 0, 3,
                                                      NativeBackendTopology::TriangleList, 0);
            }),
            "transient vertices are for a dynamic mesh; an immutable one draws its own buffer");
}

TEST(NativeIndexedMesh, PrefixDrawsReachOnlyIntoTheirVertices) {
  // Index 10 is valid for the mesh's 12 vertices but not for a prefix of ten, so the check has to
  // use the length of the prefix.
  ColoredMesh dynamic(Indices16({0, 1, 2, 2, 10, 3}), 12, true);
  ColoredMesh immutable(Indices16({0, 1, 2}), 4);
  MeshTestRecorder recorder;
  const std::vector<std::uint8_t> ten = ColoredVertices(10);
  const std::vector<std::uint8_t> thirteen = ColoredVertices(13);
  // 159 bytes, one short of ten 16-byte vertices.
  const std::vector<std::uint8_t> ragged(ten.begin(), ten.end() - 1);
  struct Case {
    NativeIndexedMesh* mesh;
    const std::vector<std::uint8_t>* prefix;
    std::uint32_t first;
    std::uint32_t count;
    const char* message;
  };
  // A prefix may be shorter than the mesh's vertex data but not longer: 13 vertices exceed the 12
  // it was built with. The first case fails because two indices make no triangle.
  const Case cases[] = {
      {dynamic.mesh.get(), &ten, 0, 2, "invalid native mesh index range/topology"},
      {dynamic.mesh.get(), &ten, 3, 3, "native mesh prefix index outside its vertices: index=10 vertices=10"},
      {dynamic.mesh.get(), &ragged, 0, 3, "native mesh prefix vertices are not whole vertices"},
      {dynamic.mesh.get(), &thirteen, 0, 3, "native mesh vertex prefix size mismatch"},
      {immutable.mesh.get(), &ten, 0, 3,
       "transient vertices are for a dynamic mesh; an immutable one draws its own buffer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { c.mesh->RecordPrefix(recorder, *c.prefix, c.first, c.count); }), c.message);
  }
  EXPECT_TRUE(recorder.calls.empty());
  // 48 guest bytes are three vertices, enough for indices 0, 1 and 2, and 3 * 28 = 84 bytes are
  // uploaded instead of the whole mesh.
  dynamic.mesh->RecordPrefix(recorder, NativeByteSpan(ten).first(48), 0, 3);
  EXPECT_EQ(recorder.calls, (Calls{"transient slot=0 bytes=84 stride=28", "indices buffer=1 32=0 offset=0",
                                   "topology 0", "indexed 3 0 0"}));
}

TEST(NativeIndexedMesh, ReusesCandidateBuffersWithTheSameContents) {
  ColoredMesh first(Indices16({0, 1, 2}));
  MeshTestBackend& backend = first.backend;
  // These copies have equal contents at new addresses, so the candidates below must be accepted by
  // their bytes and not by their pointers.
  const std::vector<std::uint8_t> same_vertices = first.vertices;
  const std::vector<std::uint8_t> same_indices = first.indices;
  NativeIndexedMesh second(backend, first.shader.View(), first.declaration, 16, same_vertices, same_indices, 2, false,
                           first.mesh->index_buffer(), first.mesh->vertex_buffer(), nullptr, 0, nullptr);
  EXPECT_EQ(second.index_buffer(), first.mesh->index_buffer());
  EXPECT_EQ(second.vertex_buffer(), first.mesh->vertex_buffer());

  // Another layout of the same vertices shares their guest bytes only.
  MeshTestShader with_texcoord({FloatInput("POSITION"), FloatInput("COLOR"), FloatInput("TEXCOORD")});
  NativeIndexedMesh third(backend, with_texcoord.View(), first.declaration, 16, same_vertices, same_indices, 2, false,
                          nullptr, first.mesh->vertex_buffer(), nullptr, 0, nullptr);
  // The extra input widens the host vertex from 28 to 44 bytes, so the converted buffer cannot be
  // shared. The guest bytes do not depend on the layout and can be.
  EXPECT_NE(third.vertex_buffer(), first.mesh->vertex_buffer());
  EXPECT_EQ(third.vertex_buffer()->guest_bytes(), first.mesh->vertex_buffer()->guest_bytes());
  EXPECT_EQ(third.host_stride(), 44u);
}

TEST(NativeIndexedMesh, UsesHandedOverVertexBytesAtTheirOffset) {
  ColoredMesh base(Indices16({0, 1, 2}));
  auto block = std::make_shared<const std::vector<std::uint8_t>>(ColoredVertices(8));
  // The block holds 8 * 16 = 128 bytes; this span is its second half, vertices 4 to 7.
  const NativeByteSpan span = NativeByteSpan(*block).subspan(64, 64);
  NativeIndexedMesh mesh(base.backend, base.shader.View(), base.declaration, 16, span, base.indices, 2, false, nullptr,
                         nullptr, block, 64, nullptr);
  EXPECT_EQ(mesh.vertex_buffer()->guest_bytes(), block);
  EXPECT_EQ(mesh.vertex_buffer()->snapshot_offset(), 64u);
  // 80 + 64 = 144 runs past the 128-byte block, and the span does not start at 80 either. The mesh
  // is still built, but keeps its guest bytes apart from the block. A wrong index owner, by
  // contrast, is an error in the index buffer's tests.
  NativeIndexedMesh outside(base.backend, base.shader.View(), base.declaration, 16, span, base.indices, 2, false,
                            nullptr, nullptr, block, 80, nullptr);
  EXPECT_NE(outside.vertex_buffer()->guest_bytes(), block);
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

TEST(NativeIndexedMesh, TheDemoQuadBuildsAndDraws) {
  MeshTestBackend backend;
  MeshTestShader shader({FloatInput("POSITION"), FloatInput("COLOR")});
  const std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  const std::vector<std::uint8_t> vertices =
      demo::GuestColoredQuadVertices(-0.5f, 0.5f, 0.5f, -0.5f, 0.25f, 0x80FF4000);
  const std::vector<std::uint8_t> indices = demo::GuestQuadIndices16();
  ASSERT_EQ(vertices.size(), 4u * demo::kGuestMeshVertexStride);
  NativeIndexedMesh mesh(backend, shader.View(), declaration, demo::kGuestMeshVertexStride, vertices, indices, 2, false,
                         nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(mesh.index_buffer()->indices(), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}));
  // The indices 0, 1, 2, 2, 1, 3 put vertex 0 first and vertex 3 last, which are the opposite
  // corners of the quad.
  const auto corners = mesh.ProbeFloat3(0, 6, 0, 0);
  EXPECT_EQ(corners[0], (std::array<float, 3>{-0.5f, 0.5f, 0.25f}));
  EXPECT_EQ(corners[5], (std::array<float, 3>{0.5f, -0.5f, 0.25f}));
  const std::vector<std::uint8_t>& host = testing::BufferBytes(mesh.vertex_buffer()->buffer());
  // The colour follows the 12 bytes of position as four floats. In 0x80FF4000 alpha is 0x80 = 128,
  // red 0xFF = 255 and green 0x40 = 64, each divided by 255; blue, at offset 20, is not checked.
  EXPECT_EQ(FloatAt(host, 12), 1.0f);             // red
  EXPECT_EQ(FloatAt(host, 16), 64.0f / 255.0f);   // green
  EXPECT_EQ(FloatAt(host, 24), 128.0f / 255.0f);  // alpha
  MeshTestRecorder recorder;
  mesh.CachedDraw(0, 6, 0).Record(recorder);
  EXPECT_EQ(recorder.calls.back(), "indexed 6 0 0");
}

}  // namespace
}  // namespace qel::native::test
