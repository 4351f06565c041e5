/*
 * Turns one guest vertex and index range into backend buffers plus an input layout, then records
 * draws of index ranges from them. The constructor checks the spans, builds the layout and fills
 * the buffers, taking over candidates when their contents still fit. Afterwards the CPU copy of
 * the indices and vertex_count_ are what a range is tested against before it reaches a recorder;
 * RecordDraw, RecordWithTransientVertices and NativeCachedMeshDraw::Record skip that test and rely
 * on an earlier one. Dynamic meshes can be drawn with vertices supplied per call, expanded through
 * per-thread scratch, while immutable ones can be cut into retained draws that share ownership of
 * the buffers.
 */
#include "native_graphics/resources/native_indexed_mesh.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/resources/native_mesh_d3d11_objects.h"
#include "native_graphics/resources/native_mesh_layout.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kGuestStrideLimit = 2048;
constexpr std::uint32_t kProbeCountLimit = 65536;

// Per-thread scratch of the transient draws, reused from call to call. In
// thread slots: a thread_local with a destructor crashed guest threads'
// exit under Wine.
std::vector<std::uint8_t>& ExpandScratch() {
  static kuv::thread::ThreadSlot<std::vector<std::uint8_t>> scratch;
  return scratch.Get();
}
// Separate from ExpandScratch because RecordExpandedTransient reads expanded vertices from one
// while writing the flattened list into the other; a single vector would overwrite its own source.
std::vector<std::uint8_t>& ListScratch() {
  static kuv::thread::ThreadSlot<std::vector<std::uint8_t>> scratch;
  return scratch.Get();
}

// Refuses empty spans, spans over the size limits and spans that do not hold whole elements. The
// terms short-circuit, so the lower bound on guest_stride and the 2-or-4 test on index_size must
// stay ahead of the modulo that divides by them. With a stride of 20, 60 vertex bytes pass as
// three vertices and 50 are refused.
void CheckPlainInput(const NativeMeshShader& shader, NativeByteSpan declaration, std::uint32_t guest_stride,
                     NativeByteSpan vertices, NativeByteSpan indices, std::uint32_t index_size) {
  const bool valid = shader.vertex && !shader.bytecode.empty() && !declaration.empty() &&
                     declaration.size() % kGuestDeclarationElementSize == 0 &&
                     declaration.size() <= kGuestDeclarationLimit && guest_stride >= 1 &&
                     guest_stride <= kGuestStrideLimit && !vertices.empty() &&
                     vertices.size() <= kNativeMeshSpanLimit && vertices.size() % guest_stride == 0 &&
                     (index_size == 2 || index_size == 4) && !indices.empty() &&
                     indices.size() <= kNativeMeshSpanLimit && indices.size() % index_size == 0;
  if (!valid) throw std::runtime_error("invalid native indexed mesh input");
}

// Here at is the position in the index buffer and index the value found there before base is
// added, so the message leads back to the offending entry.
[[noreturn]] void ThrowOutside(std::uint32_t index, std::int64_t base, std::uint32_t vertices, std::uint64_t at) {
  throw std::runtime_error("native mesh index outside vertex buffer: index=" + std::to_string(index) +
                           " base=" + std::to_string(base) + " vertices=" + std::to_string(vertices) +
                           " at=" + std::to_string(at));
}

// An empty range is an error, not a draw of nothing. The divisor is the number of indices per
// primitive, tested for zero before the modulo. The end is summed in 64 bits: with 36 indices,
// first 30 and count 6 pass, while first 4294967295 and count 6 would wrap to 5 in 32 bits and
// slip through.
void CheckListRange(const std::vector<std::uint32_t>& indices, std::uint32_t first, std::uint32_t count,
                    std::uint32_t divisor) {
  if (count == 0 || divisor == 0 || count % divisor != 0 || std::uint64_t{first} + count > indices.size()) {
    throw std::runtime_error("invalid native mesh index range/topology");
  }
}

void RequireDynamic(const NativeVertexBuffer& buffer) {
  if (!buffer.dynamic()) {
    throw std::runtime_error("transient vertices are for a dynamic mesh; an immutable one draws its own buffer");
  }
}

}  // namespace

void NativeIndexedMesh::CheckInput(const NativeMeshShader& shader, NativeByteSpan declaration,
                                   std::uint32_t guest_stride, NativeByteSpan vertices, NativeByteSpan indices,
                                   std::uint32_t index_size) {
  // The layout is built and dropped, so only what the build throws matters here. The Direct3D 11
  // input layout is not tried, which means the constructor can still fail on input that passed
  // this check.
  CheckPlainInput(shader, declaration, guest_stride, vertices, indices, index_size);
  BuildNativeMeshLayout(shader, declaration, guest_stride);
}

// The mesh is held by plain pointer, so the entry must not be used after its mesh is destroyed.
void NativeCachedMeshDraw::Record(NativeBackendRecorder& recorder) const {
  mesh->RecordDraw(recorder, first_index, index_count, base_vertex, NativeBackendTopology::TriangleList);
}

NativeIndexedMesh::NativeIndexedMesh(NativeRenderBackend& backend, const NativeMeshShader& shader,
                                     NativeByteSpan declaration, std::uint32_t guest_stride, NativeByteSpan vertices,
                                     NativeByteSpan indices, std::uint32_t index_size, bool dynamic,
                                     std::shared_ptr<const NativeIndexBuffer> index_candidate,
                                     std::shared_ptr<NativeVertexBuffer> vertex_candidate,
                                     NativeGuestBytes guest_vertex_bytes, std::uint64_t vertex_offset,
                                     NativeGuestBytes guest_index_bytes) {
  CheckPlainInput(shader, declaration, guest_stride, vertices, indices, index_size);
  NativeMeshLayout layout = BuildNativeMeshLayout(shader, declaration, guest_stride);

  // The Direct3D 11 layout object is made only when the back end has such a device; on others the
  // pointer stays null and the element list describes the input. It is made before the buffers, so
  // a shader mismatch throws without allocating them.
  if (NativeBackendHasD3D11Device(backend)) {
    std::uint32_t result = 0;
    d3d11_input_layout_ = CreateNativeMeshInputLayout(backend, layout.elements.elements(), shader.bytecode, result);
    if (!d3d11_input_layout_) {
      throw std::runtime_error(NativeMeshInputLayoutMismatch(shader, result, guest_stride, layout));
    }
  }
  // Exact, since CheckPlainInput has refused partial vertices. Range checks compare against this
  // count.
  vertex_count_ = static_cast<std::uint32_t>(vertices.size() / guest_stride);
  host_stride_ = layout.host_stride;

  if (index_candidate && index_candidate->Matches(backend, indices, index_size)) {
    index_buffer_ = std::move(index_candidate);
  } else {
    index_buffer_ =
        std::make_shared<const NativeIndexBuffer>(backend, indices, index_size, std::move(guest_index_bytes));
  }

  // Source is a shared copy of the guest bytes that a new vertex buffer can keep. It is looked for
  // separately from the buffer itself: a candidate with equal bytes but another back end, stride
  // or set of conversions cannot be drawn from, yet its bytes can still be shared.
  NativeGuestBytes source;
  std::uint64_t source_offset = 0;
  if (vertex_candidate && !dynamic && !vertex_candidate->dynamic() && vertex_candidate->SameBytes(vertices)) {
    // Taken before the candidate may be moved from below.
    source = vertex_candidate->guest_bytes();
    source_offset = vertex_candidate->snapshot_offset();
    if (vertex_candidate->backend() == &backend && vertex_candidate->guest_stride() == guest_stride &&
        vertex_candidate->host_stride() == host_stride_ && vertex_candidate->conversions() == layout.conversions) {
      vertex_buffer_ = std::move(vertex_candidate);
    }
  }
  if (!source && !dynamic && guest_vertex_bytes) {
    const std::uint64_t held = guest_vertex_bytes->size();
    // Written as a subtraction after the offset test so that a large offset cannot wrap the sum.
    // With 100 bytes held and offset 96, only 4 remain, so an 8-byte span is refused. The contents
    // are compared too, because the holder may no longer match the vertices passed in.
    if (vertex_offset <= held && vertices.size() <= held - vertex_offset &&
        SameGuestBytes(NativeByteSpan(*guest_vertex_bytes).subspan(vertex_offset, vertices.size()), vertices)) {
      source = std::move(guest_vertex_bytes);
      source_offset = vertex_offset;
    }
  }
  if (!vertex_buffer_) {
    vertex_buffer_ = std::make_shared<NativeVertexBuffer>(backend, layout.conversions, guest_stride, host_stride_,
                                                          vertices, dynamic, std::move(source), source_offset);
  }
  // Moved last, as the input layout creation above still reads the elements; the hash is therefore
  // taken from the member and not from the emptied layout.
  input_elements_ = std::move(layout.elements);
  input_layout_hash_ = HashNativeInputElements(input_elements_.elements());
}

// Returns the whole index list, not the part asked for, so callers read entry first + k. The sums
// are 64-bit and signed so that a negative base gives a negative vertex instead of wrapping.
std::span<const std::uint32_t> NativeIndexedMesh::ValidateRange(std::uint32_t first, std::uint32_t count,
                                                                std::int32_t base, std::uint32_t divisor) const {
  const std::vector<std::uint32_t>& indices = index_buffer_->indices();
  CheckListRange(indices, first, count, divisor);
  const std::int64_t b = base;
  // Fast path: if the extremes of the whole buffer fit, any part of it does. Failing it proves
  // nothing about the range, hence the loop. With 100 vertices, a highest index of 99 and base 10
  // the test fails at 109, yet a range that stops at index 80 reaches only vertex 90 and passes
  // the loop.
  if (std::int64_t{index_buffer_->min_index()} + b >= 0 &&
      std::int64_t{index_buffer_->max_index()} + b < vertex_count_) {
    return indices;
  }
  for (std::uint64_t at = first; at < std::uint64_t{first} + count; ++at) {
    const std::int64_t vertex = std::int64_t{indices[at]} + b;
    if (vertex < 0 || vertex >= vertex_count_) ThrowOutside(indices[at], b, vertex_count_, at);
  }
  return indices;
}

const NativeCachedMeshDraw* NativeIndexedMesh::FindCachedDraw(std::uint32_t first, std::uint32_t count,
                                                              std::int32_t base) const {
  // The flag is needed because an unfilled entry holds zeros and would match a request for 0, 0,
  // 0, which validation refuses.
  if (cached_draw_valid_ && cached_draw_.first_index == first && cached_draw_.index_count == count &&
      cached_draw_.base_vertex == base) {
    return &cached_draw_;
  }
  return nullptr;
}

// One slot only: asking for another range overwrites it, and a reference returned earlier then
// shows the new range. Validation comes before the assignment, so a refused range leaves the
// previous entry intact.
const NativeCachedMeshDraw& NativeIndexedMesh::CachedDraw(std::uint32_t first, std::uint32_t count, std::int32_t base) {
  if (const NativeCachedMeshDraw* cached = FindCachedDraw(first, count, base)) return *cached;
  ValidateTriangles(first, count, base);
  cached_draw_ = {this, first, count, base};
  cached_draw_valid_ = true;
  return cached_draw_;
}

void NativeIndexedMesh::RecordDraw(NativeBackendRecorder& recorder, std::uint32_t first, std::uint32_t count,
                                   std::int32_t base, NativeBackendTopology topology) const {
  BindBuffers(recorder);
  recorder.SetTopology(topology);
  recorder.DrawIndexed(count, first, base);
}

void NativeIndexedMesh::BindBuffers(NativeBackendRecorder& recorder) const {
  recorder.SetVertexBuffer(0, vertex_buffer_->buffer(), host_stride_, 0);
  recorder.SetIndexBuffer(index_buffer_->buffer(), index_buffer_->index_size() == 4, 0);
}

// Draws with the mesh's own indices but the caller's vertices, expanded to the host stride. The
// index range is not checked here.
void NativeIndexedMesh::RecordWithTransientVertices(NativeBackendRecorder& recorder, NativeByteSpan vertices,
                                                    std::uint32_t first, std::uint32_t count, std::int32_t base,
                                                    NativeBackendTopology topology) const {
  RequireDynamic(*vertex_buffer_);
  std::vector<std::uint8_t>& scratch = ExpandScratch();
  vertex_buffer_->ExpandInto(vertices, scratch);
  recorder.SetTransientVerticesVector(0, scratch, host_stride_);
  recorder.SetIndexBuffer(index_buffer_->buffer(), index_buffer_->index_size() == 4, 0);
  recorder.SetTopology(topology);
  recorder.DrawIndexed(count, first, base);
}

void NativeIndexedMesh::RecordTriangles(NativeBackendRecorder& recorder, std::uint32_t first, std::uint32_t count,
                                        std::int32_t base) const {
  ValidateTriangles(first, count, base);
  RecordDraw(recorder, first, count, base, NativeBackendTopology::TriangleList);
}

void NativeIndexedMesh::RecordLines(NativeBackendRecorder& recorder, std::uint32_t first, std::uint32_t count,
                                    std::int32_t base) const {
  ValidateLines(first, count, base);
  RecordDraw(recorder, first, count, base, NativeBackendTopology::LineList);
}

void NativeIndexedMesh::RecordTrianglesWithVertices(NativeBackendRecorder& recorder, NativeByteSpan vertices,
                                                    std::uint32_t first, std::uint32_t count, std::int32_t base) const {
  ValidateTriangles(first, count, base);
  RecordWithTransientVertices(recorder, vertices, first, count, base, NativeBackendTopology::TriangleList);
}

void NativeIndexedMesh::RecordLinesWithVertices(NativeBackendRecorder& recorder, NativeByteSpan vertices,
                                                std::uint32_t first, std::uint32_t count, std::int32_t base) const {
  ValidateLines(first, count, base);
  RecordWithTransientVertices(recorder, vertices, first, count, base, NativeBackendTopology::LineList);
}

// Flattens the indexed vertices into draw order, so the draw needs no index buffer, when the
// pipeline is known to allow append batching; an unknown answer counts as no.
bool NativeIndexedMesh::RecordExpandedTransient(NativeBackendRecorder& recorder, const NativeBackendPipeline& pipeline,
                                                NativeByteSpan vertices, std::uint32_t first, std::uint32_t count,
                                                NativeBackendTopology topology, std::int32_t base) const {
  if (topology != NativeBackendTopology::TriangleList && topology != NativeBackendTopology::LineList) {
    throw std::runtime_error("an expanded transient draw is for list topologies");
  }
  // Lists only, since a divisor of 3 or 2 describes separate triangles or lines.
  const std::span<const std::uint32_t> indices =
      ValidateRange(first, count, base, topology == NativeBackendTopology::TriangleList ? 3 : 2);
  if (!pipeline.append_batching_known || !pipeline.append_batching) {
    RecordWithTransientVertices(recorder, vertices, first, count, base, topology);
    return false;
  }
  RequireDynamic(*vertex_buffer_);
  std::vector<std::uint8_t>& expanded = ExpandScratch();
  vertex_buffer_->ExpandInto(vertices, expanded);
  std::vector<std::uint8_t>& list = ListScratch();
  list.resize(std::size_t{host_stride_} * count);
  for (std::uint32_t k = 0; k < count; ++k) {
    // With indices 0 1 2 2 1 3, base 10 and a host stride of 16, k = 3 copies vertex 12 from byte
    // 192 to byte 48 of the list. ValidateRange has already shown the sum to be non-negative.
    const std::int64_t vertex = std::int64_t{indices[first + k]} + base;
    std::memcpy(list.data() + std::size_t{k} * host_stride_, expanded.data() + vertex * host_stride_, host_stride_);
  }
  recorder.SetTransientVerticesVector(0, list, host_stride_);
  recorder.SetTopology(topology);
  recorder.Draw(count, 0);
  return true;
}

// Draws triangles from only the first vertices of the mesh, with base 0. The indices are checked
// twice: against the mesh's vertex count, then against the shorter prefix.
void NativeIndexedMesh::RecordPrefix(NativeBackendRecorder& recorder, NativeByteSpan prefix, std::uint32_t first,
                                     std::uint32_t count) const {
  const std::vector<std::uint32_t>& indices = index_buffer_->indices();
  CheckListRange(indices, first, count, 3);
  std::uint32_t highest = 0;
  for (std::uint64_t at = first; at < std::uint64_t{first} + count; ++at) {
    if (indices[at] >= vertex_count_) ThrowOutside(indices[at], 0, vertex_count_, at);
    if (indices[at] > highest) highest = indices[at];
  }
  RequireDynamic(*vertex_buffer_);
  const std::uint32_t stride = vertex_buffer_->guest_stride();
  if (stride == 0 || prefix.size() % stride != 0) {
    throw std::runtime_error("native mesh prefix vertices are not whole vertices");
  }
  const std::uint64_t m = prefix.size() / stride;
  // Only the highest index decides; the loop then finds the first offender for the message. A
  // 200-byte prefix at stride 20 holds 10 vertices, so index 9 passes and 10 throws. An empty
  // prefix has m = 0 and always throws here.
  if (highest >= m) {
    for (std::uint64_t at = first; at < std::uint64_t{first} + count; ++at) {
      if (indices[at] >= m) {
        throw std::runtime_error("native mesh prefix index outside its vertices: index=" + std::to_string(indices[at]) +
                                 " vertices=" + std::to_string(m));
      }
    }
  }
  // Also what makes the narrowing of m to 32 bits below lossless.
  if (m > vertex_count_) throw std::runtime_error("native mesh vertex prefix size mismatch");
  if (m * host_stride_ > kNativeMeshSpanLimit) throw std::runtime_error("expanded native mesh exceeds size limit");
  std::vector<std::uint8_t>& scratch = ExpandScratch();
  vertex_buffer_->ExpandPrefix(prefix, static_cast<std::uint32_t>(m), scratch);
  recorder.SetTransientVerticesVector(0, scratch, host_stride_);
  recorder.SetIndexBuffer(index_buffer_->buffer(), index_buffer_->index_size() == 4, 0);
  recorder.SetTopology(NativeBackendTopology::TriangleList);
  recorder.DrawIndexed(count, first, 0);
}

// Reads three big-endian floats per index from the guest-format snapshot, not from the expanded
// vertices, so byte_offset is in guest layout. At stride 24 the last accepted offset is 12.
// Divisor 1 allows any count from 1 up to the limit; 0 throws in ValidateRange.
std::vector<std::array<float, 3>> NativeIndexedMesh::ProbeFloat3(std::uint32_t first, std::uint32_t count,
                                                                 std::int32_t base, std::uint32_t byte_offset) const {
  const std::uint32_t stride = vertex_buffer_->guest_stride();
  if (count > kProbeCountLimit || std::uint64_t{byte_offset} + 12 > stride) {
    throw std::runtime_error("invalid native mesh float3 probe range");
  }
  const std::span<const std::uint32_t> indices = ValidateRange(first, count, base, 1);
  const NativeByteSpan snapshot = vertex_buffer_->snapshot();
  std::vector<std::array<float, 3>> values;
  values.reserve(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint64_t vertex = static_cast<std::uint64_t>(std::int64_t{indices[first + k]} + base);
    const std::uint8_t* at = snapshot.data() + vertex * stride + byte_offset;
    values.push_back({kuv::LoadBEFloat(at), kuv::LoadBEFloat(at + 4), kuv::LoadBEFloat(at + 8)});
  }
  return values;
}

// The mesh was built from a plain reference, so the caller supplies the owning pointer, which must
// be the very back end both buffers were made on. The range is checked here once, and the retained
// draw records it unchecked from then on. The element list is copied, so nothing points back into
// the mesh.
std::shared_ptr<const NativeIndexedMesh::RetainedDraw> NativeIndexedMesh::MakeRetainedDraw(
    std::shared_ptr<NativeRenderBackend> backend, std::uint32_t first, std::uint32_t count, std::int32_t base) const {
  if (!backend || backend.get() != vertex_buffer_->backend() || backend.get() != index_buffer_->backend()) {
    throw std::runtime_error("retained scene geometry requires its owning backend");
  }
  if (vertex_buffer_->dynamic()) throw std::runtime_error("retained scene geometry requires immutable vertices");
  ValidateTriangles(first, count, base);
  return std::make_shared<const RetainedDraw>(std::move(backend), vertex_buffer_, index_buffer_,
                                              std::make_shared<NativeOwnedInputLayout>(input_elements_), host_stride_,
                                              first, count, base);
}

// backend_ is declared first and thus destroyed last, so this draw lets go of its buffers while it
// still holds the back end.
NativeIndexedMesh::RetainedDraw::RetainedDraw(std::shared_ptr<NativeRenderBackend> backend,
                                              std::shared_ptr<NativeVertexBuffer> vertex_buffer,
                                              std::shared_ptr<const NativeIndexBuffer> index_buffer,
                                              std::shared_ptr<NativeOwnedInputLayout> input_layout,
                                              std::uint32_t host_stride, std::uint32_t first_index,
                                              std::uint32_t index_count, std::int32_t base_vertex)
    : backend_(std::move(backend)),
      vertex_buffer_(std::move(vertex_buffer)),
      index_buffer_(std::move(index_buffer)),
      input_layout_(std::move(input_layout)),
      host_stride_(host_stride),
      first_index_(first_index),
      index_count_(index_count),
      base_vertex_(base_vertex) {}

// Sets the buffers and topology without drawing; the input layout is not set here and is left to
// the caller through input_layout().
void NativeIndexedMesh::RetainedDraw::Bind(NativeBackendRecorder& recorder) const {
  recorder.SetVertexBuffer(0, vertex_buffer_->buffer(), host_stride_, 0);
  recorder.SetIndexBuffer(index_buffer_->buffer(), index_buffer_->index_size() == 4, 0);
  recorder.SetTopology(NativeBackendTopology::TriangleList);
}

void NativeIndexedMesh::RetainedDraw::Record(NativeBackendRecorder& recorder) const {
  Bind(recorder);
  recorder.DrawIndexed(index_count_, first_index_, base_vertex_);
}

void NativeIndexedMesh::RetainedDraw::RecordInstanced(NativeBackendRecorder& recorder,
                                                      std::uint32_t instance_count) const {
  // Returns ahead of Bind, so the recorder's current buffers and topology also stay as they were.
  if (instance_count == 0) return;
  Bind(recorder);
  recorder.DrawIndexedInstanced(index_count_, instance_count, first_index_, base_vertex_, 0);
}

}  // namespace qel::native
