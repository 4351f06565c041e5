/*
 * Expands interleaved big-endian guest vertices into the host layout and keeps them in a back-end
 * vertex buffer, beside a snapshot of the guest bytes they came from. The constructor validates
 * the conversion records once, and the later expansions rely on that. Expansion walks the records
 * one attribute at a time over all vertices, choosing a copy, byte-expansion or default-fill loop
 * for each. An update builds the new snapshot and host bytes first, records the buffer write, and
 * only then replaces the old snapshot.
 */
#include "native_graphics/resources/native_vertex_buffer.h"

#include <immintrin.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/resources/native_mesh_d3d11_objects.h"

namespace qel::native {
namespace {

// Copies the bit pattern instead of converting the value: 1.0f gives 0x3F800000.
std::uint32_t FloatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// The two byte formats pack their components into one guest word, so they read 4 bytes whatever
// the component count; other types read a word per component.
std::uint32_t CoveredBytes(const NativeVertexConversion& conversion) {
  if (conversion.guest_type == kGuestTypePackedColor || conversion.guest_type == kGuestTypeUByte4) return 4;
  return 4 * conversion.components;
}

// Guards the constructor against records that would read or write outside a
// vertex; mesh construction only makes records that pass.
void CheckConversions(const std::vector<NativeVertexConversion>& conversions, std::uint32_t guest_stride,
                      std::uint32_t host_stride) {
  for (const NativeVertexConversion& c : conversions) {
    // Sums are taken in 64 bits so that a large offset cannot wrap past the test. Three components
    // at host offset 24 need a host stride of at least 36.
    const bool fits_host = c.components <= 4 && std::uint64_t{c.host_offset} + 4ull * c.components <= host_stride;
    // Defaulted and empty records read no guest data, so their guest offset is not checked.
    const bool fits_guest =
        c.defaulted || c.components == 0 || std::uint64_t{c.guest_offset} + CoveredBytes(c) <= guest_stride;
    if (!fits_host || !fits_guest) throw std::runtime_error("invalid native vertex conversion");
  }
}

// Whether the records write every host byte, so that expansion need not
// zero the output first.
bool CoversHostVertex(const std::vector<NativeVertexConversion>& conversions, std::uint32_t host_stride) {
  std::vector<bool> covered(host_stride, false);
  for (const NativeVertexConversion& c : conversions) {
    // Indexing needs CheckConversions to have passed first, as it bounds each record by
    // host_stride.
    for (std::uint32_t b = c.host_offset; b < c.host_offset + 4 * c.components; ++b) covered[b] = true;
  }
  for (bool byte : covered) {
    if (!byte) return false;
  }
  return true;
}

// Called before the output is sized, so an oversized expansion is refused without allocating it.
void CheckHostSize(std::uint32_t count, std::uint32_t host_stride) {
  if (std::uint64_t{count} * host_stride > kNativeMeshSpanLimit) {
    throw std::runtime_error("expanded native mesh exceeds size limit");
  }
}

}  // namespace

namespace {

// Byte values as unsigned normalised floats (byte / 255, divided once here).
const std::array<float, 256> kUnormBytes = [] {
  std::array<float, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i) / 255.0f;
  return table;
}();

// Swaps each word to host order and advances by whole strides, leaving the bytes of other
// attributes between the writes untouched.
template <std::uint32_t kComponents>
void CopyWords(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count, std::uint32_t guest_stride,
               std::uint32_t host_stride) {
  for (std::uint32_t i = 0; i < count; ++i, in += guest_stride, out += host_stride) {
    std::uint32_t words[kComponents];
    for (std::uint32_t j = 0; j < kComponents; ++j) words[j] = kuv::LoadBE32(in + 4 * j);
    std::memcpy(out, words, sizeof(words));
  }
}

// Three or four words a vertex with one 16-byte load and byte shuffle. A
// vertex is loaded whole only while 16 bytes remain in the span; the rest
// take the word-by-word path.
template <std::uint32_t kComponents>
void CopyWordsShuffled(const std::uint8_t* in, const std::uint8_t* span_end, std::uint8_t* out, std::uint32_t count,
                       std::uint32_t guest_stride, std::uint32_t host_stride) {
  // Reverses the bytes within each 32-bit lane: guest bytes 3F 80 00 00 become 00 00 80 3F, which
  // is 1.0f in little-endian memory.
  const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  std::uint32_t i = 0;
  // With 3 components, a stride of 12 and 4 vertices, the span is 48 bytes: vertices 0 to 2 have
  // at least 24 left and load whole, while the last has only 12 and falls to CopyWords.
  for (; i < count && span_end - in >= 16; ++i, in += guest_stride, out += host_stride) {
    const __m128i words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), swap);
    if constexpr (kComponents == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    } else {
      // Three components are stored as 8 + 4 bytes; a 16-byte store would overwrite the next
      // attribute or vertex, or run past the output at the last one.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), words);
      const std::uint32_t third = static_cast<std::uint32_t>(_mm_extract_epi32(words, 2));
      std::memcpy(out + 8, &third, 4);
    }
  }
  // Both pointers already stand at vertex i, and a remainder of 0 copies nothing.
  CopyWords<kComponents>(in, out, count - i, guest_stride, host_stride);
}

// Component j of a packed colour is byte 2 - j for j < 3 (red, green, blue
// from the top down), alpha from the top byte; of unsigned bytes, byte j.
template <bool kColor, bool kInteger, std::uint32_t kComponents>
void ExpandByteWords(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count, std::uint32_t guest_stride,
                     std::uint32_t host_stride) {
  // For the word 0x80FF4020, a colour yields FF, 40, 20, 80 as red, green, blue, alpha; unsigned
  // bytes yield 20, 40, FF, 80.
  constexpr std::uint32_t kShifts[4] = {kColor ? 16u : 0u, 8u, kColor ? 0u : 16u, 24u};
  for (std::uint32_t i = 0; i < count; ++i, in += guest_stride, out += host_stride) {
    const std::uint32_t w = kuv::LoadBE32(in);
    std::uint32_t words[kComponents];
    for (std::uint32_t j = 0; j < kComponents; ++j) {
      const std::uint32_t byte = (w >> kShifts[j]) & 0xFF;
      // Integer inputs keep the raw byte. As floats, a colour byte of 255 becomes 1.0 and an
      // unsigned byte of 255 becomes 255.0.
      words[j] = kInteger ? byte : FloatBits(kColor ? kUnormBytes[byte] : static_cast<float>(byte));
    }
    std::memcpy(out, words, sizeof(words));
  }
}

template <bool kColor, bool kInteger>
void ExpandByteWords(std::uint32_t components, const std::uint8_t* in, std::uint8_t* out, std::uint32_t count,
                     std::uint32_t guest_stride, std::uint32_t host_stride) {
  // Picks the component count once, outside the vertex loop. The default case stands for 4:
  // records with 0 are skipped by ExpandNativeVertices and CheckConversions refuses more than 4.
  switch (components) {
    case 1:
      ExpandByteWords<kColor, kInteger, 1>(in, out, count, guest_stride, host_stride);
      break;
    case 2:
      ExpandByteWords<kColor, kInteger, 2>(in, out, count, guest_stride, host_stride);
      break;
    case 3:
      ExpandByteWords<kColor, kInteger, 3>(in, out, count, guest_stride, host_stride);
      break;
    default:
      ExpandByteWords<kColor, kInteger, 4>(in, out, count, guest_stride, host_stride);
      break;
  }
}

void ExpandByteWords(const NativeVertexConversion& c, const std::uint8_t* in, std::uint8_t* out, std::uint32_t count,
                     std::uint32_t guest_stride, std::uint32_t host_stride) {
  const bool color = c.guest_type == kGuestTypePackedColor;
  // Exactly one of these four conditions holds, so the attribute is expanded once.
  if (color && c.integer) ExpandByteWords<true, true>(c.components, in, out, count, guest_stride, host_stride);
  if (color && !c.integer) ExpandByteWords<true, false>(c.components, in, out, count, guest_stride, host_stride);
  if (!color && c.integer) ExpandByteWords<false, true>(c.components, in, out, count, guest_stride, host_stride);
  if (!color && !c.integer) ExpandByteWords<false, false>(c.components, in, out, count, guest_stride, host_stride);
}

}  // namespace

// Does no checking of its own: the records must have passed CheckConversions, guest must hold
// count * guest_stride bytes and host count * host_stride. Host bytes that no record covers are
// left as they were.
void ExpandNativeVertices(const std::vector<NativeVertexConversion>& conversions, std::uint32_t guest_stride,
                          std::uint32_t host_stride, const std::uint8_t* guest, std::uint32_t count,
                          std::uint8_t* host) {
  // The end of the whole span, not of one attribute: a 16-byte load may read into neighbouring
  // attributes but not beyond the last vertex.
  const std::uint8_t* guest_end = guest + std::size_t{count} * guest_stride;
  for (const NativeVertexConversion& c : conversions) {
    // Needed because the switches below would treat a count of 0 as 4.
    if (c.components == 0) continue;
    const std::uint8_t* in = guest + c.guest_offset;
    std::uint8_t* out = host + c.host_offset;
    if (c.defaulted) {
      // Missing attributes read as (0, 0, 0, 1), cut to the component count, so three components
      // give only zeros. The one is an integer or a float to match the attribute.
      const std::uint32_t one = c.integer ? 1u : FloatBits(1.0f);
      const std::uint32_t words[4] = {0, 0, 0, one};
      for (std::uint32_t i = 0; i < count; ++i, out += host_stride) std::memcpy(out, words, 4 * c.components);
    } else if (c.guest_type == kGuestTypePackedColor || c.guest_type == kGuestTypeUByte4) {
      ExpandByteWords(c, in, out, count, guest_stride, host_stride);
    } else {
      switch (c.components) {
        case 1:
          CopyWords<1>(in, out, count, guest_stride, host_stride);
          break;
        case 2:
          CopyWords<2>(in, out, count, guest_stride, host_stride);
          break;
        case 3:
          CopyWordsShuffled<3>(in, guest_end, out, count, guest_stride, host_stride);
          break;
        default:
          CopyWordsShuffled<4>(in, guest_end, out, count, guest_stride, host_stride);
          break;
      }
    }
  }
}

// When guest_bytes is given, that storage is shared and guest supplies only the length of the
// range starting at snapshot_offset; otherwise guest is copied and the offset argument is ignored.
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
  // The order matters: a zero stride is caught before the division, and the offset is tested
  // before it is subtracted from held. With 100 bytes held and an offset of 40, a size of 64
  // exceeds the remaining 60 and is refused.
  if (guest_stride == 0 || snapshot_size_ % guest_stride != 0 || snapshot_size_ / guest_stride > 0xFFFFFFFFu ||
      snapshot_offset_ > held || snapshot_size_ > held - snapshot_offset_) {
    throw std::runtime_error("invalid native vertex snapshot range");
  }
  vertex_count_ = static_cast<std::uint32_t>(snapshot_size_ / guest_stride);
  // Must come before CoversHostVertex and the first expansion, which index memory by these
  // records.
  CheckConversions(conversions_, guest_stride_, host_stride_);
  covers_host_vertex_ = CoversHostVertex(conversions_, host_stride_);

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
  // The caller's vector is resized, so one scratch vector can serve several expansions.
  Reset(host, std::size_t{vertex_count_} * host_stride_);
  ExpandNativeVertices(conversions_, guest_stride_, host_stride_, guest.data(), vertex_count_, host.data());
}

void NativeVertexBuffer::ExpandPrefix(NativeByteSpan guest, std::uint32_t count,
                                      std::vector<std::uint8_t>& host) const {
  // Accepts fewer vertices than the buffer holds, but the bytes must match the count exactly: 10
  // vertices of stride 16 need 160.
  if (count > vertex_count_ || guest.size() != std::uint64_t{guest_stride_} * count) {
    throw std::runtime_error("native mesh vertex prefix size mismatch");
  }
  CheckHostSize(count, host_stride_);
  Reset(host, std::size_t{count} * host_stride_);
  ExpandNativeVertices(conversions_, guest_stride_, host_stride_, guest.data(), count, host.data());
}

void NativeVertexBuffer::Reset(std::vector<std::uint8_t>& host, std::size_t size) const {
  if (covers_host_vertex_) {
    // A reused vector keeps stale bytes here, which is harmless as the records overwrite each one.
    // With gaps, such as a lone three-component attribute in a 16-byte vertex, bytes 12..15 would
    // stay stale, hence the zero fill below.
    host.resize(size);
  } else {
    host.assign(size, 0);
  }
}

NativeGuestBytes NativeVertexBuffer::PrepareUpdate(NativeByteSpan guest, std::vector<std::uint8_t>& host) const {
  // Checked before the copy, so that a refused update copies nothing.
  if (guest.size() != std::uint64_t{guest_stride_} * vertex_count_) {
    throw std::runtime_error("native mesh vertex update size mismatch");
  }
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(guest.begin(), guest.end());
  // Expanding from the copy rather than from guest makes the host bytes and the future snapshot
  // come from the same data.
  ExpandInto(*copy, host);
  return copy;
}

void NativeVertexBuffer::TakeSnapshot(NativeGuestBytes bytes) {
  // The size is read before the move empties the pointer. Replacing the pointer leaves the earlier
  // bytes intact for others that share them.
  snapshot_size_ = bytes->size();
  snapshot_offset_ = 0;
  guest_bytes_ = std::move(bytes);
}

void NativeVertexBuffer::UpdateOnRecorder(NativeBackendRecorder& recorder, NativeByteSpan guest) {
  if (!dynamic_) throw std::runtime_error("cannot update immutable native mesh");
  std::vector<std::uint8_t> host;
  NativeGuestBytes copy = PrepareUpdate(guest, host);
  recorder.UpdateBuffer(*buffer_, 0, host);
  // Comes after the recorded write, so if UpdateBuffer throws, the old snapshot stays in place.
  TakeSnapshot(std::move(copy));
}

}  // namespace qel::native
