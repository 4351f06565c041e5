// The post's view of guest memory: reads inside a page checked whole come
// from that page, and whatever the reader refuses is still refused with
// the reader's own text.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/bridge/guest_post_memory.h"

namespace qel::native::test {
namespace {

std::string Refusal(const PostGuestMemory& memory, std::uint32_t address, std::uint64_t length) {
  try {
    memory.Bytes(address, length);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

std::string ReaderRefusal(const GuestReader& reader, std::uint32_t address, std::uint64_t length) {
  try {
    reader.Bytes(address, length);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST_F(GuestMemoryTest, PostReadsInACheckedPageAreTheReadersBytes) {
  const GuestPostMemory memory(reader);
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
  };
  // Nine pages, more than the view remembers, then the first again; a read
  // ending on a page's last byte; the small physical view's offset.
  const Case cases[] = {{kWritable + 0x10, 4},    {kWritable + 0x1FFC, 4}, {kWritable + 0x2000, 8},
                        {kWritable + 0x3000, 4},  {kWritable + 0x4000, 4}, {kWritable + 0x5000, 4},
                        {kWritable + 0x6000, 4},  {kWritable + 0x7000, 4}, {kWritable + 0x8000, 4},
                        {kWritable + 0x14, 4},    {kReadOnlyPage + 0xFF0, 16}, {kFirstSmallPhysicalPage + 0x20, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(memory.Bytes(c.address, c.length), reader.Bytes(c.address, c.length)) << std::hex << c.address;
  }
}

TEST_F(GuestMemoryTest, PostReadsTheReaderRefusesAreRefusedWithItsText) {
  const GuestPostMemory memory(reader);
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
  };
  // A reserved page, a read running from a readable page into it, and one
  // across two readable pages (served by the reader's range check).
  const Case cases[] = {{kReservedPage + 4, 4}, {kReadOnlyPage + 0xFFC, 8}, {kWritable + 0xFFE, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(memory, c.address, c.length), ReaderRefusal(reader, c.address, c.length)) << std::hex << c.address;
  }
  EXPECT_NE(Refusal(memory, kReservedPage + 4, 4), "");
  EXPECT_EQ(Refusal(memory, kWritable + 0xFFE, 4), "");
}

}  // namespace
}  // namespace qel::native::test
