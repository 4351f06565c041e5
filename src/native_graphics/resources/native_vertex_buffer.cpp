#include "native_graphics/resources/native_vertex_buffer.h"

#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/resources/native_mesh_d3d11_objects.h"

namespace qel::native {
namespace {

std::uint32_t FloatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

void StoreWord(std::uint8_t* at, std::uint32_t word) { std::memcpy(at, &word, 4); }

std::uint32_t CoveredBytes(const NativeVertexConversion& conversion) {
  if (conversion.guest_type == kGuestTypePackedColor || conversion.guest_type == kGuestTypeUByte4) return 4;
  return 4 * conversion.components;
}

// Guards the constructor against records that would read or write outside a
// vertex; mesh construction only makes records that pass.
void CheckConversions(const std::vector<NativeVertexConversion>& conversions, std::uint32_t guest_stride,
                      std::uint32_t host_stride) {
  for (const NativeVertexConversion& c : conversions) {
    const bool fits_host = c.components <= 4 && std::uint64_t{c.host_offset} + 4ull * c.components <= host_stride;
    const bool fits_guest =
        c.defaulted || c.components == 0 || std::uint64_t{c.guest_offset} + CoveredBytes(c) <= guest_stride;
    if (!fits_host || !fits_guest) throw std::runtime_error("invalid native vertex conversion");
  }
}

void CheckHostSize(std::uint32_t count, std::uint32_t host_stride) {
  if (std::uint64_t{count} * host_stride > kNativeMeshSpanLimit) {
    throw std::runtime_error("expanded native mesh exceeds size limit");
  }
}

}  // namespace

void ExpandNativeVertices(const std::vector<NativeVertexConversion>& conversions, std::uint32_t guest_stride,
                          std::uint32_t host_stride, const std::uint8_t* guest, std::uint32_t count,
                          std::uint8_t* host) {
  for (const NativeVertexConversion& c : conversions) {
    if (c.components == 0) continue;
    const std::uint8_t* in = guest + c.guest_offset;
    std::uint8_t* out = host + c.host_offset;
    if (c.defaulted) {
      const std::uint32_t one = c.integer ? 1u : FloatBits(1.0f);
      for (std::uint32_t i = 0; i < count; ++i, out += host_stride) {
        for (std::uint32_t j = 0; j < c.components; ++j) StoreWord(out + 4 * j, j == 3 ? one : 0u);
      }
    } else if (c.guest_type == kGuestTypePackedColor || c.guest_type == kGuestTypeUByte4) {
      const bool color = c.guest_type == kGuestTypePackedColor;
      for (std::uint32_t i = 0; i < count; ++i, in += guest_stride, out += host_stride) {
        const std::uint32_t w = kuv::LoadBE32(in);
        for (std::uint32_t j = 0; j < c.components; ++j) {
          const std::uint32_t s = color && j < 3 ? 2 - j : j;
          const std::uint32_t byte = (w >> (8 * s)) & 0xFF;
          const float value = color ? static_cast<float>(byte) / 255.0f : static_cast<float>(byte);
          StoreWord(out + 4 * j, c.integer ? byte : FloatBits(value));
        }
      }
    } else {
      for (std::uint32_t i = 0; i < count; ++i, in += guest_stride, out += host_stride) {
        for (std::uint32_t j = 0; j < c.components; ++j) StoreWord(out + 4 * j, kuv::LoadBE32(in + 4 * j));
      }
    }
  }
}

NativeVertexBuffer::NativeVertexBuffer(NativeRenderBackend& backend, std::vector<NativeVertexConversion> conversions,
                                       std::uint32_t guest_stride, std::uint32_t host_stride, NativeByteSpan guest,
                                       bool dynamic, NativeGuestBytes guest_bytes, std::uint64_t snapshot_offset)
    : backend_(&backend),
      conversions_(std::move(conversions)),
      guest_stride_(guest_stride),
      host_stride_(host_stride),
      dynamic_(dynamic) {
  if (guest_bytes) {
    guest_bytes_ = std::move(guest_bytes);
    snapshot_offset_ = snapshot_offset;
  } else {
    guest_bytes_ = std::make_shared<const std::vector<std::uint8_t>>(guest.begin(), guest.end());
    snapshot_offset_ = 0;
  }
  snapshot_size_ = guest.size();
  const std::uint64_t held = guest_bytes_->size();
  if (guest_stride == 0 || snapshot_size_ % guest_stride != 0 || snapshot_size_ / guest_stride > 0xFFFFFFFFu ||
      snapshot_offset_ > held || snapshot_size_ > held - snapshot_offset_) {
    throw std::runtime_error("invalid native vertex snapshot range");
  }
  vertex_count_ = static_cast<std::uint32_t>(snapshot_size_ / guest_stride);
  CheckConversions(conversions_, guest_stride_, host_stride_);

  std::vector<std::uint8_t> host;
  ExpandInto(snapshot(), host);
  NativeBackendBufferDesc desc;
  desc.size = host.size();
  desc.vertex = true;
  desc.dynamic = dynamic;
  buffer_ = backend.CreateBuffer(desc, host);
  if (!buffer_) throw std::runtime_error("native vertex buffer creation failed");
  d3d11_buffer_ = RetainNativeD3D11Buffer(buffer_.get());
}

bool NativeVertexBuffer::SameBytes(NativeByteSpan guest) const { return SameGuestBytes(snapshot(), guest); }

std::vector<std::uint8_t> NativeVertexBuffer::Expand(NativeByteSpan guest) const {
  std::vector<std::uint8_t> host;
  ExpandInto(guest, host);
  return host;
}

void NativeVertexBuffer::ExpandInto(NativeByteSpan guest, std::vector<std::uint8_t>& host) const {
  if (guest.size() != std::uint64_t{guest_stride_} * vertex_count_) {
    throw std::runtime_error("native mesh vertex update size mismatch");
  }
  CheckHostSize(vertex_count_, host_stride_);
  host.assign(std::size_t{vertex_count_} * host_stride_, 0);
  ExpandNativeVertices(conversions_, guest_stride_, host_stride_, guest.data(), vertex_count_, host.data());
}

void NativeVertexBuffer::ExpandPrefix(NativeByteSpan guest, std::uint32_t count,
                                      std::vector<std::uint8_t>& host) const {
  if (count > vertex_count_ || guest.size() != std::uint64_t{guest_stride_} * count) {
    throw std::runtime_error("native mesh vertex prefix size mismatch");
  }
  CheckHostSize(count, host_stride_);
  host.assign(std::size_t{count} * host_stride_, 0);
  ExpandNativeVertices(conversions_, guest_stride_, host_stride_, guest.data(), count, host.data());
}

NativeGuestBytes NativeVertexBuffer::PrepareUpdate(NativeByteSpan guest, std::vector<std::uint8_t>& host) const {
  // Checked before the copy, so that a refused update copies nothing.
  if (guest.size() != std::uint64_t{guest_stride_} * vertex_count_) {
    throw std::runtime_error("native mesh vertex update size mismatch");
  }
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(guest.begin(), guest.end());
  ExpandInto(*copy, host);
  return copy;
}

void NativeVertexBuffer::TakeSnapshot(NativeGuestBytes bytes) {
  snapshot_size_ = bytes->size();
  snapshot_offset_ = 0;
  guest_bytes_ = std::move(bytes);
}

void NativeVertexBuffer::UpdateOnRecorder(NativeBackendRecorder& recorder, NativeByteSpan guest) {
  if (!dynamic_) throw std::runtime_error("cannot update immutable native mesh");
  std::vector<std::uint8_t> host;
  NativeGuestBytes copy = PrepareUpdate(guest, host);
  recorder.UpdateBuffer(*buffer_, 0, host);
  TakeSnapshot(std::move(copy));
}

}  // namespace qel::native
