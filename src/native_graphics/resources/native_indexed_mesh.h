#pragma once

// One guest indexed geometry on a back end: vertex and index buffers, the
// input layout that feeds the vertex shader from them, and draws of index
// ranges, each checked against the buffers first so that no draw reads
// outside them. Built by the mesh cache; used under the bridge lock, except
// retained draws, which are immutable and may be recorded from any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_index_buffer.h"
#include "native_graphics/resources/native_mesh_shader.h"
#include "native_graphics/resources/native_owned_input_layout.h"
#include "native_graphics/resources/native_vertex_buffer.h"

struct ID3D11DeviceContext;
struct ID3D11InputLayout;

namespace qel::native {

class NativeIndexedMesh;

struct NativeCachedMeshDraw {
  NativeIndexedMesh* mesh = nullptr;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  std::int32_t base_vertex = 0;

  // Records the range as a triangle list, unchecked (it was checked when cached).
  void Record(NativeBackendRecorder& recorder) const;
};

class NativeIndexedMesh final {
 public:
  class RetainedDraw;

  // Builds the layout, then the buffers, reusing a candidate buffer whose
  // contents are unchanged. Throws before anything is kept.
  NativeIndexedMesh(NativeRenderBackend& backend, const NativeMeshShader& shader, NativeByteSpan declaration,
                    std::uint32_t guest_stride, NativeByteSpan vertices, NativeByteSpan indices,
                    std::uint32_t index_size, bool dynamic, std::shared_ptr<const NativeIndexBuffer> index_candidate,
                    std::shared_ptr<NativeVertexBuffer> vertex_candidate, NativeGuestBytes guest_vertex_bytes,
                    std::uint64_t vertex_offset, NativeGuestBytes guest_index_bytes);
  NativeIndexedMesh(const NativeIndexedMesh&) = delete;

  // The constructor's checks of its input and declaration, without building
  // anything: the mesh cache runs them before it retires an entry, so that
  // garbage input leaves the cache as it was.
  static void CheckInput(const NativeMeshShader& shader, NativeByteSpan declaration, std::uint32_t guest_stride,
                         NativeByteSpan vertices, NativeByteSpan indices, std::uint32_t index_size);
  NativeIndexedMesh& operator=(const NativeIndexedMesh&) = delete;

  std::span<const std::uint32_t> ValidateRange(std::uint32_t first, std::uint32_t count, std::int32_t base,
                                               std::uint32_t divisor) const;
  std::span<const std::uint32_t> ValidateTriangles(std::uint32_t first, std::uint32_t count, std::int32_t base) const {
    return ValidateRange(first, count, base, 3);
  }
  std::span<const std::uint32_t> ValidateLines(std::uint32_t first, std::uint32_t count, std::int32_t base) const {
    return ValidateRange(first, count, base, 2);
  }

  const NativeCachedMeshDraw* FindCachedDraw(std::uint32_t first, std::uint32_t count, std::int32_t base) const;
  const NativeCachedMeshDraw& CachedDraw(std::uint32_t first, std::uint32_t count, std::int32_t base);

  // Unchecked cores of the recorder draws.
  void RecordDraw(NativeBackendRecorder& recorder, std::uint32_t first, std::uint32_t count, std::int32_t base,
                  NativeBackendTopology topology) const;
  void RecordWithTransientVertices(NativeBackendRecorder& recorder, NativeByteSpan vertices, std::uint32_t first,
                                   std::uint32_t count, std::int32_t base, NativeBackendTopology topology) const;

  void RecordTriangles(NativeBackendRecorder& recorder, std::uint32_t first, std::uint32_t count,
                       std::int32_t base) const;
  void RecordLines(NativeBackendRecorder& recorder, std::uint32_t first, std::uint32_t count, std::int32_t base) const;
  void RecordTrianglesWithVertices(NativeBackendRecorder& recorder, NativeByteSpan vertices, std::uint32_t first,
                                   std::uint32_t count, std::int32_t base) const;
  void RecordLinesWithVertices(NativeBackendRecorder& recorder, NativeByteSpan vertices, std::uint32_t first,
                               std::uint32_t count, std::int32_t base) const;
  // True when it recorded a non-indexed list draw, false when it fell back
  // to the indexed transient draw.
  bool RecordExpandedTransient(NativeBackendRecorder& recorder, const NativeBackendPipeline& pipeline,
                               NativeByteSpan vertices, std::uint32_t first, std::uint32_t count,
                               NativeBackendTopology topology, std::int32_t base) const;
  void RecordPrefix(NativeBackendRecorder& recorder, NativeByteSpan prefix, std::uint32_t first,
                    std::uint32_t count) const;

  // Direct3D 11 back end only; `topology` is a D3D11_PRIMITIVE_TOPOLOGY.
  void DrawOnContext(ID3D11DeviceContext& context, std::uint32_t first, std::uint32_t count, std::int32_t base,
                     std::uint32_t topology) const;
  void DrawTrianglesOnContext(ID3D11DeviceContext& context, std::uint32_t first, std::uint32_t count,
                              std::int32_t base) const;
  void DrawLinesOnContext(ID3D11DeviceContext& context, std::uint32_t first, std::uint32_t count,
                          std::int32_t base) const;

  std::vector<std::array<float, 3>> ProbeFloat3(std::uint32_t first, std::uint32_t count, std::int32_t base,
                                                std::uint32_t byte_offset) const;

  void UpdateVertices(NativeBackendRecorder& recorder, NativeByteSpan vertices) {
    vertex_buffer_->UpdateOnRecorder(recorder, vertices);
  }
  void UpdateVerticesOnContext(ID3D11DeviceContext& context, NativeByteSpan vertices) {
    vertex_buffer_->UpdateOnContext(context, vertices);
  }

  std::shared_ptr<const RetainedDraw> MakeRetainedDraw(std::shared_ptr<NativeRenderBackend> backend,
                                                       std::uint32_t first, std::uint32_t count,
                                                       std::int32_t base) const;

  const NativeOwnedInputLayout& input_elements() const { return input_elements_; }
  // The elements' hash, taken once: a recorded draw keys its pipeline on it.
  std::uint64_t input_layout_hash() const { return input_layout_hash_; }
  const std::shared_ptr<NativeVertexBuffer>& vertex_buffer() const { return vertex_buffer_; }
  ID3D11InputLayout* d3d11_input_layout() const { return d3d11_input_layout_.get(); }
  const std::shared_ptr<const NativeIndexBuffer>& index_buffer() const { return index_buffer_; }
  std::uint32_t host_stride() const { return host_stride_; }
  std::uint32_t vertex_count() const { return vertex_count_; }
  bool cached_draw_valid() const { return cached_draw_valid_; }

 private:
  void BindBuffers(NativeBackendRecorder& recorder) const;

  NativeOwnedInputLayout input_elements_;
  std::uint64_t input_layout_hash_ = 0;
  NativeCachedMeshDraw cached_draw_;
  bool cached_draw_valid_ = false;
  std::shared_ptr<NativeVertexBuffer> vertex_buffer_;
  std::shared_ptr<ID3D11InputLayout> d3d11_input_layout_;
  std::shared_ptr<const NativeIndexBuffer> index_buffer_;
  std::uint32_t host_stride_ = 0;
  std::uint32_t vertex_count_ = 0;
};

// A draw cut from a mesh for geometry the scene keeps across frames. It
// keeps its back end and buffers alive, so it may outlive the mesh.
class NativeIndexedMesh::RetainedDraw final {
 public:
  RetainedDraw(std::shared_ptr<NativeRenderBackend> backend, std::shared_ptr<NativeVertexBuffer> vertex_buffer,
               std::shared_ptr<const NativeIndexBuffer> index_buffer,
               std::shared_ptr<NativeOwnedInputLayout> input_layout, std::uint32_t host_stride,
               std::uint32_t first_index, std::uint32_t index_count, std::int32_t base_vertex);

  void Record(NativeBackendRecorder& recorder) const;
  // Nothing at all for 0 instances.
  void RecordInstanced(NativeBackendRecorder& recorder, std::uint32_t instance_count) const;
  void Bind(NativeBackendRecorder& recorder) const;

  const std::shared_ptr<NativeRenderBackend>& backend() const { return backend_; }
  const std::shared_ptr<NativeVertexBuffer>& vertex_buffer() const { return vertex_buffer_; }
  const std::shared_ptr<const NativeIndexBuffer>& index_buffer() const { return index_buffer_; }
  const std::shared_ptr<NativeOwnedInputLayout>& input_layout() const { return input_layout_; }
  std::uint32_t host_stride() const { return host_stride_; }
  std::uint32_t first_index() const { return first_index_; }
  std::uint32_t index_count() const { return index_count_; }
  std::int32_t base_vertex() const { return base_vertex_; }

 private:
  const std::shared_ptr<NativeRenderBackend> backend_;
  const std::shared_ptr<NativeVertexBuffer> vertex_buffer_;
  const std::shared_ptr<const NativeIndexBuffer> index_buffer_;
  const std::shared_ptr<NativeOwnedInputLayout> input_layout_;
  const std::uint32_t host_stride_;
  const std::uint32_t first_index_;
  const std::uint32_t index_count_;
  const std::int32_t base_vertex_;
};

using NativeRetainedDraw = NativeIndexedMesh::RetainedDraw;

}  // namespace qel::native
