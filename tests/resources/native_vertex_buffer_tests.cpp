/*
 * Checks a buffer that turns big-endian guest vertices into host vertices by following a list of
 * conversion records. The tests build guest bytes, expand them and read single host words back.
 * The buffer also keeps a snapshot of its guest bytes, which is used to compare incoming data and
 * is replaced by an update through a recorder. Refused constructions must create no backend
 * buffer, and refused updates must leave both the snapshot and the host bytes as they were.
 */
#include "native_graphics/resources/native_vertex_buffer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

// Builds a buffer without a shared block behind the guest span; tests about snapshot offsets call
// the constructor directly.
std::unique_ptr<NativeVertexBuffer> MakeBuffer(MeshTestBackend& backend,
                                               std::vector<NativeVertexConversion> conversions,
                                               std::uint32_t guest_stride, std::uint32_t host_stride,
                                               NativeByteSpan guest, bool dynamic = false) {
  return std::make_unique<NativeVertexBuffer>(backend, std::move(conversions), guest_stride, host_stride, guest,
                                              dynamic, nullptr, 0);
}

TEST(NativeVertexBuffer, ExpandsPackedColoursAndUnsignedBytes) {
  // As a big-endian word this is 0x80FF4000. Packed colour takes red from bits 16 to 23, then
  // green, blue, and alpha from the top byte: FF, 40, 00, 80. Unsigned bytes are read from the low
  // end upwards: 00, 40, FF, 80. Float output divides colours by 255 but leaves unsigned bytes at
  // their plain value, and integer output never divides.
  const std::vector<std::uint8_t> guest = {0x80, 0xFF, 0x40, 0x00};
  struct Case {
    std::uint32_t type;
    bool integer;
    std::array<float, 4> floats;
    std::array<std::uint32_t, 4> words;
  };
  const Case cases[] = {
      {kGuestTypePackedColor, false, {1.0f, 64.0f / 255.0f, 0.0f, 128.0f / 255.0f}, {}},
      {kGuestTypeUByte4, false, {0.0f, 64.0f, 255.0f, 128.0f}, {}},
      {kGuestTypeUByte4, true, {}, {0, 64, 255, 128}},
      {kGuestTypePackedColor, true, {}, {255, 64, 0, 128}},
  };
  for (const Case& c : cases) {
    MeshTestBackend backend;
    // A record gives guest offset, host offset, component count, guest type, whether the output is
    // integer, and whether to write defaults instead of reading the guest.
    auto buffer = MakeBuffer(backend, {{0, 0, 4, c.type, c.integer, false}}, 4, 16, guest);
    const std::vector<std::uint8_t> host = buffer->Expand(guest);
    ASSERT_EQ(host.size(), 16u);
    for (int j = 0; j < 4; ++j) {
      if (c.integer) {
        EXPECT_EQ(WordAt(host, 4 * j), c.words[j]) << std::hex << c.type << " " << j;
      } else {
        EXPECT_EQ(FloatAt(host, 4 * j), c.floats[j]) << std::hex << c.type << " " << j;
      }
    }
    // The constructor already filled the backend buffer with the same expansion.
    EXPECT_EQ(testing::BufferBytes(buffer->buffer()), host);
  }
}

TEST(NativeVertexBuffer, DefaultsAreZeroZeroZeroOneAndFloatsKeepTheirBits) {
  MeshTestBackend backend;
  demo::BigEndianWriter out;
  // The first value is a NaN with a payload. It is compared as a word below, because a NaN never
  // equals itself as a float and only the bits show that the payload survived.
  out.U32(0x7FC00001).F32(-2.5f).F32(3.0f);
  const std::vector<std::uint8_t> guest = out.Take();
  // The two default records ask for four components although the guest vertex has only three
  // words, which works because they read nothing from it. They fill host bytes 12 to 27 and 28 to
  // 43, leaving the last word of the 48-byte stride uncovered.
  auto buffer = MakeBuffer(
      backend, {{0, 0, 3, kGuestTypeFloat3, false, false}, {0, 12, 4, 0, false, true}, {0, 28, 4, 0, true, true}}, 12,
      48, guest);
  const std::vector<std::uint8_t> host = buffer->Expand(guest);
  EXPECT_EQ(WordAt(host, 0), 0x7FC00001u);
  EXPECT_EQ(FloatAt(host, 4), -2.5f);
  EXPECT_EQ(FloatAt(host, 8), 3.0f);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(FloatAt(host, 12 + 4 * j), j == 3 ? 1.0f : 0.0f);
  // The integer default ends in the integer 1, not in the bits of 1.0f.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(WordAt(host, 28 + 4 * j), j == 3 ? 1u : 0u);
  EXPECT_EQ(WordAt(host, 44), 0u);  // not covered by any record
  EXPECT_TRUE(backend.last_desc.vertex);
  EXPECT_FALSE(backend.last_desc.dynamic);
}

TEST(NativeVertexBuffer, CopiesFloatRunsOfEveryVertexUpToTheSpansEnd) {
  // Runs of 3 and 4 words at the start and at the end of 16- and 20-byte
  // vertices: the last vertices have fewer than 16 bytes left in the span.
  struct Case {
    std::uint32_t type;
    std::uint32_t components;
    std::uint32_t guest_offset;
    std::uint32_t guest_stride;
  };
  const Case cases[] = {{kGuestTypeFloat3, 3, 0, 16}, {kGuestTypeFloat3, 3, 4, 16}, {kGuestTypeFloat3, 3, 8, 20},
                        {kGuestTypeFloat4, 4, 0, 16}, {kGuestTypeFloat4, 4, 4, 20}, {kGuestTypeFloat2, 2, 12, 20}};
  for (const Case& c : cases) {
    constexpr std::uint32_t kVertices = 5;
    demo::BigEndianWriter out;
    // Each guest word holds its own index as a float, so an expanded value tells where it was
    // read. With offset 8 and stride 20, the first component of vertex 4 is word (80 + 8) / 4 =
    // 22.
    for (std::uint32_t word = 0; word < kVertices * c.guest_stride / 4; ++word) out.F32(static_cast<float>(word));
    const std::vector<std::uint8_t> guest = out.Take();
    MeshTestBackend backend;
    auto buffer = MakeBuffer(backend, {{c.guest_offset, 0, c.components, c.type, false, false}}, c.guest_stride,
                             4 * c.components, guest);
    const std::vector<std::uint8_t> host = buffer->Expand(guest);
    for (std::uint32_t i = 0; i < kVertices; ++i) {
      for (std::uint32_t j = 0; j < c.components; ++j) {
        EXPECT_EQ(FloatAt(host, 4 * (i * c.components + j)),
                  static_cast<float>((i * c.guest_stride + c.guest_offset) / 4 + j))
            << c.components << " " << c.guest_offset << " vertex " << i;
      }
    }
  }
}

TEST(NativeVertexBuffer, RefusesSnapshotsAndConversionsOutsideTheirBytes) {
  auto block = std::make_shared<const std::vector<std::uint8_t>>(64, 0);
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint32_t stride;
    std::vector<NativeVertexConversion> conversions;
    const char* message;
  };
  const std::vector<NativeVertexConversion> float1 = {{0, 0, 1, kGuestTypeFloat1, false, false}};
  // The range rows fail on an offset past the 64-byte block, on 16 + 64 = 80 bytes, on 60 bytes
  // that are not whole 16-byte vertices, and on a zero stride. The conversion rows fail because 14
  // + 4 passes the guest stride, because 4 + 16 passes the host stride, and because five
  // components are asked for.
  const Case cases[] = {
      {65, 0, 16, float1, "invalid native vertex snapshot range"},
      {16, 64, 16, float1, "invalid native vertex snapshot range"},
      {0, 60, 16, float1, "invalid native vertex snapshot range"},
      {0, 64, 0, float1, "invalid native vertex snapshot range"},
      {0, 64, 16, {{14, 0, 1, kGuestTypeFloat1, false, false}}, "invalid native vertex conversion"},
      {0, 64, 16, {{0, 4, 4, kGuestTypeFloat4, false, false}}, "invalid native vertex conversion"},
      {0, 64, 16, {{0, 0, 5, kGuestTypeFloat4, false, false}}, "invalid native vertex conversion"},
  };
  for (const Case& c : cases) {
    MeshTestBackend backend;
    // The span itself stays inside the block in all rows; the bad range exists only in the numbers
    // passed along with it.
    const NativeByteSpan span(block->data(), c.length);
    EXPECT_EQ(ErrorOf([&] { NativeVertexBuffer(backend, c.conversions, c.stride, 16, span, false, block, c.offset); }),
              c.message)
        << c.offset << " " << c.length;
    // The checks come before the backend is asked for a buffer, so a refusal leaves nothing
    // behind.
    EXPECT_EQ(backend.buffers_created, 0);
  }
}

TEST(NativeVertexBuffer, RefusesAnExpansionOverTheSizeLimit) {
  MeshTestBackend backend;
  // About 2 MiB of guest data, but 0x80001 vertices of 256 host bytes come to 256 bytes more than
  // 128 MiB. The limit therefore applies to the expanded size.
  const std::vector<std::uint8_t> guest(4 * 0x80001, 0);
  EXPECT_EQ(ErrorOf([&] {
              MakeBuffer(backend, {{0, 0, 1, kGuestTypeFloat1, false, false}}, 4, 256, guest);
            }),
            "expanded native mesh exceeds size limit");
}

TEST(NativeVertexBuffer, ComparesSnapshotsByLengthAddressAndBytes) {
  MeshTestBackend backend;
  auto block = std::make_shared<const std::vector<std::uint8_t>>(ColoredVertices(6));
  const NativeByteSpan span = NativeByteSpan(*block).subspan(16, 32);
  NativeVertexBuffer buffer(backend, {{0, 0, 3, kGuestTypeFloat3, false, false}}, 16, 12, span, false, block, 16);
  // The snapshot points into the shared block at offset 16 instead of holding a copy.
  EXPECT_EQ(buffer.snapshot().data(), span.data());
  EXPECT_EQ(buffer.vertex_count(), 2u);
  EXPECT_TRUE(buffer.SameBytes(span));
  // The same bytes at another address still count as equal; an address match is not required.
  const std::vector<std::uint8_t> copy(span.begin(), span.end());
  EXPECT_TRUE(buffer.SameBytes(copy));
  EXPECT_FALSE(buffer.SameBytes(NativeByteSpan(*block).subspan(0, 32)));
  // Starts at the same address with the same bytes, but the length differs, so it cannot match.
  EXPECT_FALSE(buffer.SameBytes(NativeByteSpan(*block).subspan(16, 16)));
}

TEST(NativeVertexBuffer, ExpandsPrefixesOfWholeVertices) {
  MeshTestBackend backend;
  const std::vector<std::uint8_t> guest = ColoredVertices(4);
  auto buffer = MakeBuffer(backend, {{0, 0, 3, kGuestTypeFloat3, false, false}}, 16, 12, guest);
  std::vector<std::uint8_t> host;
  buffer->ExpandPrefix(NativeByteSpan(guest).first(32), 2, host);
  ASSERT_EQ(host.size(), 24u);
  // Byte 12 is the first component of the second host vertex.
  EXPECT_EQ(FloatAt(host, 12), 1.0f);
  // Three vertices of 16 bytes need 48, and the span has 32.
  EXPECT_EQ(ErrorOf([&] { buffer->ExpandPrefix(NativeByteSpan(guest).first(32), 3, host); }),
            "native mesh vertex prefix size mismatch");
  const std::vector<std::uint8_t> five = ColoredVertices(5);
  // Here the bytes do fit the count, but five vertices are more than the four the buffer was built
  // with.
  EXPECT_EQ(ErrorOf([&] { buffer->ExpandPrefix(five, 5, host); }), "native mesh vertex prefix size mismatch");
  EXPECT_EQ(ErrorOf([&] { buffer->ExpandInto(five, host); }), "native mesh vertex update size mismatch");
}

TEST(NativeVertexBuffer, UpdatesRefuseInOrderAndKeepTheOldVertices) {
  const std::vector<std::uint8_t> guest = ColoredVertices(2);
  const std::vector<std::uint8_t> wrong_length = ColoredVertices(3);
  struct Case {
    bool dynamic;
    const std::vector<std::uint8_t>* update;
    const char* message;
  };
  // Both rows pass a wrong length, so the first one shows that immutability is reported before the
  // size is looked at.
  const Case cases[] = {
      {false, &wrong_length, "cannot update immutable native mesh"},
      {true, &wrong_length, "native mesh vertex update size mismatch"},
  };
  for (const Case& c : cases) {
    MeshTestBackend backend;
    MeshTestRecorder recorder;
    auto buffer = MakeBuffer(backend, {{0, 0, 3, kGuestTypeFloat3, false, false}}, 16, 12, guest, c.dynamic);
    const NativeGuestBytes before = buffer->guest_bytes();
    const std::vector<std::uint8_t> host_before = testing::BufferBytes(buffer->buffer());
    EXPECT_EQ(ErrorOf([&] { buffer->UpdateOnRecorder(recorder, *c.update); }), c.message);
    EXPECT_EQ(buffer->guest_bytes(), before);
    EXPECT_EQ(buffer->snapshot_size(), guest.size());
    EXPECT_EQ(testing::BufferBytes(buffer->buffer()), host_before);
    // Nothing may be recorded before the checks pass, or the backend buffer would no longer agree
    // with the snapshot.
    EXPECT_TRUE(recorder.calls.empty());
  }
}

TEST(NativeVertexBuffer, AnUpdateRewritesTheWholeBufferThenTakesTheNewSnapshot) {
  MeshTestBackend backend;
  MeshTestRecorder recorder;
  auto block = std::make_shared<const std::vector<std::uint8_t>>(ColoredVertices(3));
  NativeVertexBuffer buffer(backend, {{0, 0, 3, kGuestTypeFloat3, false, false}}, 16, 12,
                            NativeByteSpan(*block).subspan(16, 32), true, block, 16);
  std::vector<std::uint8_t> update = ColoredVertices(2);
  // The lowest byte of the first big-endian word, so the first host word becomes 1 after the
  // update.
  update[3] = 0x01;
  buffer.UpdateOnRecorder(recorder, update);
  // Two vertices of 12 host bytes, written from the start as one update.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"update buffer=1 offset=0 bytes=24"}));
  // The old snapshot sat at offset 16 of the shared block; the new one starts at its own
  // beginning.
  EXPECT_EQ(buffer.snapshot_offset(), 0u);
  EXPECT_TRUE(buffer.SameBytes(update));
  // The snapshot does not point at the caller's vector, so that vector may be changed or freed
  // afterwards.
  EXPECT_NE(buffer.snapshot().data(), update.data());
  EXPECT_EQ(WordAt(testing::BufferBytes(buffer.buffer()), 0), 1u);
}

}  // namespace
}  // namespace qel::native::test
