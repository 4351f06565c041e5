/*
 * Builds an index buffer from a guest's big-endian indices in one pass that decodes each value,
 * tracks the smallest and largest, and writes the reversed bytes for the back end. The guest bytes
 * are kept as they came, so that Matches can later compare them with a new span. Any failure
 * throws from the constructor, so no half-built object remains.
 */
#include "native_graphics/resources/native_index_buffer.h"

#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/resources/native_mesh_d3d11_objects.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kFormatR16Uint = 57;
constexpr std::uint32_t kFormatR32Uint = 42;

}  // namespace

bool SameGuestBytes(NativeByteSpan a, NativeByteSpan b) {
  if (a.size() != b.size()) return false;
  // Returning for empty spans also keeps their possibly null pointers away from memcmp.
  if (a.data() == b.data() || a.empty()) return true;
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

NativeIndexBuffer::NativeIndexBuffer(NativeRenderBackend& backend, NativeByteSpan guest, std::uint32_t index_size,
                                     NativeGuestBytes guest_bytes)
    : backend_(&backend), index_size_(index_size) {
  // The index size is tested first, so the remainder below never divides by 0.
  if ((index_size != 2 && index_size != 4) || guest.empty() || guest.size() > kNativeMeshSpanLimit ||
      guest.size() % index_size != 0) {
    throw std::runtime_error("invalid native index resource");
  }
  if (guest_bytes) {
    if (guest_bytes->size() != guest.size() || guest_bytes->data() != guest.data()) {
      throw std::runtime_error("native index contents do not own supplied bytes");
    }
    guest_bytes_ = std::move(guest_bytes);
  } else {
    guest_bytes_ = std::make_shared<const std::vector<std::uint8_t>>(guest.begin(), guest.end());
  }
  format_ = index_size == 4 ? kFormatR32Uint : kFormatR16Uint;

  // Decoding reads the kept bytes, not the span, so the indices, their range and the buffer agree
  // with what Matches compares.
  const std::vector<std::uint8_t>& source = *guest_bytes_;
  const std::size_t count = source.size() / index_size;
  indices_.reserve(count);
  std::vector<std::uint8_t> host(source.size(), 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* at = source.data() + i * index_size;
    // For 16-bit indices the bytes 00 05 00 02 decode to 5 and 2, give the range 2..5 and are
    // written as 05 00 02 00.
    const std::uint32_t value = index_size == 4 ? kuv::LoadBE32(at) : kuv::LoadBE16(at);
    indices_.push_back(value);
    if (value < min_index_) min_index_ = value;
    if (value > max_index_) max_index_ = value;
    for (std::uint32_t b = 0; b < index_size; ++b) host[i * index_size + b] = at[index_size - 1 - b];
  }

  NativeBackendBufferDesc desc;
  desc.size = host.size();
  desc.index = true;
  buffer_ = backend.CreateBuffer(desc, host);
  if (!buffer_) throw std::runtime_error("native index buffer creation failed");
  d3d11_buffer_ = RetainNativeD3D11Buffer(buffer_.get());
}

bool NativeIndexBuffer::Matches(const NativeRenderBackend& backend, NativeByteSpan guest,
                                std::uint32_t index_size) const {
  return backend_ == &backend && index_size_ == index_size && SameGuestBytes(*guest_bytes_, guest);
}

}  // namespace qel::native
