// Buffers and meshes on the Direct3D 12 back end: made with CreateBuffer,
// recorded in a frame, and the dynamic cache's refusal without a recorder.

#include <gtest/gtest.h>

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

// The signature is listed by hand and names just the two inputs the declaration supplies, so no
// default element is added. The cache is created with true, which makes its meshes dynamic, as the
// update below requires.
TEST(NativeMeshD3D12, BuildsRecordsAndRefusesContextUpdates) {
  std::unique_ptr<NativeRenderBackend> backend = CreateNativeD3D12Backend(false, 0);
  MeshTestShader shader({FloatInput("POSITION"), FloatInput("COLOR")});
  const std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  const std::vector<std::uint8_t> vertices = ColoredVertices(4);
  const std::vector<std::uint8_t> indices = demo::GuestQuadIndices16();

  NativeMeshCache cache(0x400000, 256, true);
  NativeMeshRequest request;
  request.declaration = declaration;
  request.guest_stride = demo::kGuestMeshVertexStride;
  request.vertices = vertices;
  request.indices = indices;
  request.index_size = 2;
  NativeIndexedMesh* mesh = cache.Acquire(*backend, shader.View(), {{1, 2, 0, 0, 0}}, request);
  // Four vertices of 28 bytes, 12 of position and 16 of widened colour. The six 16-bit indices
  // give the 12 bytes on the next line.
  EXPECT_EQ(mesh->vertex_buffer()->buffer().Size(), 4u * 28);
  EXPECT_EQ(mesh->index_buffer()->buffer().Size(), 12u);
  EXPECT_EQ(mesh->vertex_buffer()->d3d11_buffer(), nullptr);
  EXPECT_EQ(mesh->d3d11_input_layout(), nullptr);

  backend->BeginFrame();
  NativeBackendRecorder& recorder = backend->Recorder(0);
  std::vector<std::uint8_t> update = ColoredVertices(4);
  update[0] ^= 0x40;
  // Both calls are recorded between BeginFrame and Submit, and the draw is given the same bytes as
  // the update before it.
  mesh->UpdateVertices(recorder, update);
  mesh->RecordTrianglesWithVertices(recorder, update, 0, 6, 0);
  backend->Submit();
  EXPECT_TRUE(mesh->vertex_buffer()->SameBytes(update));

  std::vector<std::uint8_t> again = ColoredVertices(4);
  // Flips a bit in byte 1 and leaves byte 0 as first built, so these bytes differ from both
  // earlier sets and the cache has something to update. request.recorder was never set, hence the
  // refusal.
  again[1] ^= 0x40;
  request.vertices = again;
  EXPECT_EQ(ErrorOf([&] {
              cache.Acquire(*backend, shader.View(), {{1, 2, 0, 0, 0}}, request);
            }),
            "dynamic mesh vertices on the d3d12 backend need a recorder to update them");
}

}  // namespace
}  // namespace qel::native::test
