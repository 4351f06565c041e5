#pragma once

// The host copy of a guest draw's vertices: a guest byte block (shared, left
// big-endian) with the place of this buffer's vertices in it, and the
// back-end vertex buffer in the host layout, where every attribute is a run
// of 32-bit components made by a list of conversion records.

#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_index_buffer.h"

struct ID3D11Buffer;
struct ID3D11DeviceContext;

namespace qel::native {

// Guest vertex type codes: the 32-bit type words of guest declarations.
inline constexpr std::uint32_t kGuestTypeFloat1 = 0x2C83A4;
inline constexpr std::uint32_t kGuestTypeFloat2 = 0x2C23A5;
inline constexpr std::uint32_t kGuestTypeFloat3 = 0x2A23B9;
inline constexpr std::uint32_t kGuestTypeFloat4 = 0x1A23A6;
inline constexpr std::uint32_t kGuestTypePackedColor = 0x182886;
inline constexpr std::uint32_t kGuestTypeUByte4 = 0x1A2286;

// One host attribute and how it is made from the guest vertex.
struct NativeVertexConversion {
  std::uint32_t guest_offset = 0;
  std::uint32_t host_offset = 0;
  std::uint32_t components = 0;  // 32-bit host components, 1 to 4
  std::uint32_t guest_type = 0;  // 0 for a defaulted attribute
  bool integer = false;
  bool defaulted = false;

  bool operator==(const NativeVertexConversion&) const = default;
};

class NativeVertexBuffer final {
 public:
  // Without `guest_bytes` the buffer copies the span and its snapshot offset
  // is 0; with them the span's bytes must lie at `snapshot_offset` inside.
  NativeVertexBuffer(NativeRenderBackend& backend, std::vector<NativeVertexConversion> conversions,
                     std::uint32_t guest_stride, std::uint32_t host_stride, NativeByteSpan guest, bool dynamic,
                     NativeGuestBytes guest_bytes, std::uint64_t snapshot_offset);
  NativeVertexBuffer(const NativeVertexBuffer&) = delete;
  NativeVertexBuffer& operator=(const NativeVertexBuffer&) = delete;

  // The snapshot's length, then its address, then its bytes.
  bool SameBytes(NativeByteSpan guest) const;

  std::vector<std::uint8_t> Expand(NativeByteSpan guest) const;
  // `guest` must hold exactly vertex_count() vertices.
  void ExpandInto(NativeByteSpan guest, std::vector<std::uint8_t>& host) const;
  // `guest` must hold exactly `count` vertices, at most vertex_count().
  void ExpandPrefix(NativeByteSpan guest, std::uint32_t count, std::vector<std::uint8_t>& host) const;

  // Replace a dynamic buffer's vertices; a refusal changes nothing. Not
  // synchronised: the draw hooks update under the bridge lock.
  void UpdateOnRecorder(NativeBackendRecorder& recorder, NativeByteSpan guest);
  // Direct3D 11 back end only; the context must be the device's immediate one.
  void UpdateOnContext(ID3D11DeviceContext& context, NativeByteSpan guest);

  NativeRenderBackend* backend() const { return backend_; }
  NativeBackendBuffer& buffer() const { return *buffer_; }
  ID3D11Buffer* d3d11_buffer() const { return d3d11_buffer_.get(); }
  const std::vector<NativeVertexConversion>& conversions() const { return conversions_; }
  const NativeGuestBytes& guest_bytes() const { return guest_bytes_; }
  std::uint64_t snapshot_offset() const { return snapshot_offset_; }
  std::uint64_t snapshot_size() const { return snapshot_size_; }
  NativeByteSpan snapshot() const { return NativeByteSpan(*guest_bytes_).subspan(snapshot_offset_, snapshot_size_); }
  std::uint32_t guest_stride() const { return guest_stride_; }
  std::uint32_t host_stride() const { return host_stride_; }
  std::uint32_t vertex_count() const { return vertex_count_; }
  bool dynamic() const { return dynamic_; }

 private:
  // The new guest copy and its host form, checked; nothing changes yet.
  NativeGuestBytes PrepareUpdate(NativeByteSpan guest, std::vector<std::uint8_t>& host) const;
  void TakeSnapshot(NativeGuestBytes bytes);
  // Sizes the output; zero-filled unless the records write every byte.
  void Reset(std::vector<std::uint8_t>& host, std::size_t size) const;

  NativeRenderBackend* backend_ = nullptr;
  std::unique_ptr<NativeBackendBuffer> buffer_;
  std::shared_ptr<ID3D11Buffer> d3d11_buffer_;
  std::vector<NativeVertexConversion> conversions_;
  NativeGuestBytes guest_bytes_;
  std::uint64_t snapshot_offset_ = 0;
  std::uint64_t snapshot_size_ = 0;
  std::uint32_t guest_stride_ = 0;
  std::uint32_t host_stride_ = 0;
  std::uint32_t vertex_count_ = 0;
  bool dynamic_ = false;
  bool covers_host_vertex_ = false;
};

// The host words of `count` vertices of `guest` (no size checks): the core
// of the expansion, also used by mesh draws.
void ExpandNativeVertices(const std::vector<NativeVertexConversion>& conversions, std::uint32_t guest_stride,
                          std::uint32_t host_stride, const std::uint8_t* guest, std::uint32_t count,
                          std::uint8_t* host);

}  // namespace qel::native
