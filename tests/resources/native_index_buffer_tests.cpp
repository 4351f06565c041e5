/*
 * Checks how big-endian guest indices turn into a little-endian backend buffer plus a decoded
 * 32-bit list, and which inputs are refused. The test back end counts the buffers it creates,
 * which shows that a refused span never reached creation. An owner handed in beside the span is
 * kept without a copy, provided that it holds that very memory.
 */
#include "native_graphics/resources/native_index_buffer.h"

#include <gtest/gtest.h>

#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

TEST(NativeIndexBuffer, DecodesBigEndianIndicesAndKeepsTheirRange) {
  MeshTestBackend backend;
  const std::vector<std::uint8_t> guest = {0x00, 0x01, 0x02, 0x03};
  NativeIndexBuffer buffer(backend, guest, 2, nullptr);
  // The pairs 00 01 and 02 03 read as 1 and 2 * 256 + 3 = 515. The host copy stays two bytes wide,
  // with each pair swapped.
  EXPECT_EQ(buffer.indices(), (std::vector<std::uint32_t>{1, 515}));
  EXPECT_EQ(testing::BufferBytes(buffer.buffer()), (std::vector<std::uint8_t>{0x01, 0x00, 0x03, 0x02}));
  EXPECT_EQ(buffer.min_index(), 1u);
  EXPECT_EQ(buffer.max_index(), 515u);
  EXPECT_EQ(buffer.format(), 57u);
  EXPECT_TRUE(backend.last_desc.index);
  EXPECT_FALSE(backend.last_desc.vertex || backend.last_desc.constant || backend.last_desc.dynamic);
  EXPECT_EQ(buffer.d3d11_buffer(), nullptr);

  const std::vector<std::uint8_t> wide = {0x00, 0x01, 0x00, 0x02};
  NativeIndexBuffer wide_buffer(backend, wide, 4, nullptr);
  EXPECT_EQ(wide_buffer.indices(), (std::vector<std::uint32_t>{0x10002}));
  EXPECT_EQ(wide_buffer.format(), 42u);
}

TEST(NativeIndexBuffer, RefusesBadSpansAndIndexSizesBeforeCreatingAnything) {
  struct Case {
    std::uint64_t length;
    std::uint32_t index_size;
  };
  // 0x8000001 is odd as well as too long, but 0x8000004 divides by 4, so the length limit alone
  // refuses it. Length 6 holds whole two-byte indices but not whole four-byte ones.
  const Case cases[] = {{3, 2}, {0, 2}, {0x8000001, 2}, {0x8000004, 4}, {4, 1}, {8, 8}, {6, 4}, {4, 0}};
  // As long as the longest case, so that each span covers real memory.
  std::vector<std::uint8_t> bytes(0x8000004, 0);
  for (const Case& c : cases) {
    MeshTestBackend backend;
    EXPECT_EQ(
        ErrorOf([&] { NativeIndexBuffer(backend, NativeByteSpan(bytes.data(), c.length), c.index_size, nullptr); }),
        "invalid native index resource")
        << c.length << " " << c.index_size;
    EXPECT_EQ(backend.buffers_created, 0);
  }
}

TEST(NativeIndexBuffer, AcceptsTheLargestSpan) {
  MeshTestBackend backend;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(0x8000000, 0);
  NativeIndexBuffer buffer(backend, *bytes, 4, bytes);
  // 0x8000000 bytes / 4 = 0x2000000 indices.
  EXPECT_EQ(buffer.indices().size(), 0x2000000u);
  EXPECT_EQ(buffer.guest_bytes(), bytes);
}

TEST(NativeIndexBuffer, HandedOverBytesMustBeTheSpanItself) {
  MeshTestBackend backend;
  const std::vector<std::uint8_t> guest = {0, 1, 0, 2};
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(guest);
  // Equal contents are not enough: the copy lives at another address than the span.
  EXPECT_EQ(ErrorOf([&] { NativeIndexBuffer(backend, guest, 2, copy); }),
            "native index contents do not own supplied bytes");
  EXPECT_EQ(backend.buffers_created, 0);
  NativeIndexBuffer shared(backend, *copy, 2, copy);
  EXPECT_EQ(shared.guest_bytes()->data(), copy->data());
}

TEST(NativeIndexBuffer, ReportsAFailedCreation) {
  MeshTestBackend backend;
  backend.fail_buffers = true;
  const std::vector<std::uint8_t> guest = {0, 1};
  EXPECT_EQ(ErrorOf([&] { NativeIndexBuffer(backend, guest, 2, nullptr); }), "native index buffer creation failed");
}

TEST(NativeIndexBuffer, MatchesByBackendSizeAndBytes) {
  MeshTestBackend backend;
  MeshTestBackend other;
  const std::vector<std::uint8_t> guest = {0, 1, 0, 2};
  NativeIndexBuffer buffer(backend, guest, 2, nullptr);
  const std::vector<std::uint8_t> equal = guest;
  const std::vector<std::uint8_t> changed = {0, 1, 0, 3};
  EXPECT_TRUE(buffer.Matches(backend, *buffer.guest_bytes(), 2));
  EXPECT_TRUE(buffer.Matches(backend, equal, 2));
  EXPECT_FALSE(buffer.Matches(backend, changed, 2));
  EXPECT_FALSE(buffer.Matches(backend, NativeByteSpan(equal).first(2), 2));
  EXPECT_FALSE(buffer.Matches(other, equal, 2));
  // Four bytes also make one whole four-byte index, so the index size alone breaks the match.
  EXPECT_FALSE(buffer.Matches(backend, equal, 4));
}

}  // namespace
}  // namespace qel::native::test
