/*
 * Converts guest vertex words to host byte order and draws them as transient vertices. Each draw
 * converts into a per-thread scratch vector, hands that to slot 0, sets the topology and derives
 * the vertex count from the converted size. Bad input throws during conversion, before the
 * recorder is touched. Quads grow into triangle lists, while strips and bare triangles keep their
 * vertex order.
 */
#include "native_graphics/resources/native_immediate_geometry.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "kuv/thread/thread_slot.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kFormatR32G32Float = 16;
// The largest span accepted is 131064 bytes, the last multiple of 24 (three float2 vertices) below
// this limit.
constexpr std::size_t kMaxTriangleBytes = 0x20000;
constexpr std::size_t kMaxQuadBytes = 0x40000;

const std::array<NativeBackendInputElement, 1> kPositionLayout = {{{"POSITION", 0, kFormatR32G32Float, 0, 0, false, 0}}};
// The texture coordinate starts at byte 8, right after the two position floats, which makes the
// 16-byte vertex of kPostQuadStride.
const std::array<NativeBackendInputElement, 2> kPostQuadLayout = {{
    {"POSITION", 0, kFormatR32G32Float, 0, 0, false, 0},
    {"TEXCOORD", 0, kFormatR32G32Float, 0, 8, false, 0},
}};

void ReverseWord(const std::uint8_t* source, std::uint8_t* target) {
  target[0] = source[3];
  target[1] = source[2];
  target[2] = source[1];
  target[3] = source[0];
}

// The size must be a multiple of 4, since each step reads and writes four bytes; both callers
// check that first.
void ReverseWords(NativeByteSpan guest, std::vector<std::uint8_t>& out) {
  out.resize(guest.size());
  for (std::size_t at = 0; at < guest.size(); at += 4) ReverseWord(guest.data() + at, out.data() + at);
}

// In a thread slot: a thread_local with a destructor crashed guest
// threads' exit under Wine.
std::vector<std::uint8_t>& Scratch() {
  static kuv::thread::ThreadSlot<std::vector<std::uint8_t>> scratch;
  return scratch.Get();
}

}  // namespace

std::span<const NativeBackendInputElement> PositionTriangleInputLayout() { return kPositionLayout; }
std::span<const NativeBackendInputElement> PostQuadInputLayout() { return kPostQuadLayout; }

void ConvertPositionTriangles(NativeByteSpan guest, std::vector<std::uint8_t>& out) {
  if (guest.empty() || guest.size() > kMaxTriangleBytes || guest.size() % 24 != 0) {
    throw std::runtime_error("invalid position triangle span");
  }
  // The whole span is checked before the conversion starts, so a throw leaves the output as it
  // was.
  for (std::size_t at = 0; at < guest.size(); at += 4) {
    // Big-endian: the exponent's high bits are in the first two bytes.
    const std::uint32_t high = (std::uint32_t{guest[at]} << 8) | guest[at + 1];
    // All exponent bits set means infinity or NaN. 1.0f starts with 3F 80 and passes; infinity
    // starts with 7F 80 and throws.
    if ((high & 0x7F80) == 0x7F80) throw std::runtime_error("nonfinite position triangle vertex");
  }
  ReverseWords(guest, out);
}

std::vector<std::uint8_t> ConvertPositionTriangles(NativeByteSpan guest) {
  std::vector<std::uint8_t> out;
  ConvertPositionTriangles(guest, out);
  return out;
}

void ConvertQuadVertices(NativeByteSpan guest, bool strip, std::vector<std::uint8_t>& out) {
  const std::size_t size = guest.size();
  // A vertex is 16 bytes, so 80 bytes pass as a strip of five vertices but not as quads, which
  // need whole groups of 64.
  const bool shaped = strip ? size >= 48 && size % 16 == 0 : size % 64 == 0;
  if (size == 0 || size > kMaxQuadBytes || !shaped) throw std::runtime_error("invalid immediate quad vertex span");
  if (strip) {
    ReverseWords(guest, out);
    return;
  }
  static constexpr std::array<std::size_t, 6> kOrder = {0, 1, 2, 0, 2, 3};
  // Six vertices replace four: a 64-byte quad becomes 96 bytes, and the 256 KiB limit becomes 384
  // KiB.
  out.resize(size / 2 * 3);
  std::uint8_t* target = out.data();
  for (std::size_t quad = 0; quad < size; quad += 64) {
    for (const std::size_t vertex : kOrder) {
      const std::uint8_t* source = guest.data() + quad + vertex * 16;
      for (std::size_t word = 0; word < 16; word += 4) ReverseWord(source + word, target + word);
      target += 16;
    }
  }
}

std::vector<std::uint8_t> ConvertQuadVertices(NativeByteSpan guest, bool strip) {
  std::vector<std::uint8_t> out;
  ConvertQuadVertices(guest, strip, out);
  return out;
}

void RecordPositionTriangles(NativeBackendRecorder& recorder, NativeByteSpan guest) {
  // The vector is reused by later draws on this thread, so its bytes last only until the next
  // conversion here.
  std::vector<std::uint8_t>& scratch = Scratch();
  ConvertPositionTriangles(guest, scratch);
  const auto count = static_cast<std::uint32_t>(scratch.size() / kPositionTriangleStride);
  recorder.SetTransientVerticesVector(0, scratch, kPositionTriangleStride);
  recorder.SetTopology(NativeBackendTopology::TriangleList);
  recorder.Draw(count, 0);
}

void RecordPostQuadVertices(NativeBackendRecorder& recorder, NativeByteSpan guest, bool strip) {
  std::vector<std::uint8_t>& scratch = Scratch();
  ConvertQuadVertices(guest, strip, scratch);
  // Counted after conversion: 64 guest bytes draw six vertices as a quad and four as a strip.
  const auto count = static_cast<std::uint32_t>(scratch.size() / kPostQuadStride);
  recorder.SetTransientVerticesVector(0, scratch, kPostQuadStride);
  recorder.SetTopology(strip ? NativeBackendTopology::TriangleStrip : NativeBackendTopology::TriangleList);
  recorder.Draw(count, 0);
}

void RecordPostQuads(NativeBackendRecorder& recorder, NativeByteSpan guest) {
  RecordPostQuadVertices(recorder, guest, false);
}

void RecordPostQuadStrip(NativeBackendRecorder& recorder, NativeByteSpan guest) {
  RecordPostQuadVertices(recorder, guest, true);
}

}  // namespace qel::native
