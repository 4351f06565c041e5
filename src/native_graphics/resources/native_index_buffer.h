#pragma once

// The host copy of a guest draw's indices: the guest's big-endian bytes kept
// unchanged beside the back-end index buffer made from them, every index
// decoded, and the index range, so that draws can check ranges cheaply and
// the mesh cache can tell whether the guest indices changed. Immutable after
// construction, so any thread may read it.

#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

struct ID3D11Buffer;

namespace qel::native {

using NativeGuestBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::uint64_t kNativeMeshSpanLimit = 0x8000000;

class NativeIndexBuffer final {
 public:
  // `guest_bytes`, when given, must hold the span itself (same start and
  // length); the buffer then shares it instead of copying the span.
  NativeIndexBuffer(NativeRenderBackend& backend, NativeByteSpan guest, std::uint32_t index_size,
                    NativeGuestBytes guest_bytes);
  NativeIndexBuffer(const NativeIndexBuffer&) = delete;
  NativeIndexBuffer& operator=(const NativeIndexBuffer&) = delete;

  // Made on `backend` with `index_size` from the same bytes: compared by
  // length, then address, then contents.
  bool Matches(const NativeRenderBackend& backend, NativeByteSpan guest, std::uint32_t index_size) const;

  NativeRenderBackend* backend() const { return backend_; }
  NativeBackendBuffer& buffer() const { return *buffer_; }
  ID3D11Buffer* d3d11_buffer() const { return d3d11_buffer_.get(); }
  const NativeGuestBytes& guest_bytes() const { return guest_bytes_; }
  const std::vector<std::uint32_t>& indices() const { return indices_; }
  std::uint32_t index_size() const { return index_size_; }
  std::uint32_t min_index() const { return min_index_; }
  std::uint32_t max_index() const { return max_index_; }
  std::uint32_t format() const { return format_; }

 private:
  NativeRenderBackend* backend_ = nullptr;
  std::unique_ptr<NativeBackendBuffer> buffer_;
  std::shared_ptr<ID3D11Buffer> d3d11_buffer_;
  NativeGuestBytes guest_bytes_;
  std::vector<std::uint32_t> indices_;
  std::uint32_t index_size_ = 0;
  std::uint32_t min_index_ = 0xFFFFFFFFu;
  std::uint32_t max_index_ = 0;
  std::uint32_t format_ = 0;
};

// True when `a` and `b` have the same length and are the same memory or
// equal byte for byte.
bool SameGuestBytes(NativeByteSpan a, NativeByteSpan b);

}  // namespace qel::native
