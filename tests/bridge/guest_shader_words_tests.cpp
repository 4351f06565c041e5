/*
 * Reads two consecutive big-endian words as one 64-bit value, the first word in the high half,
 * from a base and an offset. The same data is read through the plain reader and through a window,
 * which must agree.
 */
#include <optional>
#include <string>

#include "guest_memory_fixture.h"
#include "native_graphics/bridge/guest_shader_words.h"

namespace qel::native::test {
namespace {

TEST_F(GuestMemoryTest, ShaderWordsAreTwoBigEndianWordsFromTheWindowOrTheReader) {
  SetWord(kWritable + 0x10, 0x11223344);
  SetWord(kWritable + 0x14, 0x55667788);
  SetWord(kWritable + 0x100, 0xA1A2A3A4);
  SetWord(kWritable + 0x104, 0xB1B2B3B4);
  // The window holds the first word only in one row, so the second comes
  // through the reader.
  const NativeSceneCpuWindow<GuestReader> window(reader, kWritable, 0x14);
  struct Case {
    const char* name;
    bool windowed;
    std::uint32_t base;
    std::uint32_t offset;
    std::uint64_t value;
    std::string error;
  };
  // The window ends at +0x14, right after the word at +0x10. The wrap row sums to exactly 2^32 and
  // fails as an overflow, while 0xFFFFFFF0 + 0xE is 0xFFFFFFFE, which fits in 32 bits but leaves
  // no room for four bytes, so the address check refuses it.
  const Case cases[] = {
      {"through the reader", false, kWritable, 0x10, 0x1122334455667788ull, ""},
      {"first word in the window, second outside", true, kWritable + 8, 8, 0x1122334455667788ull, ""},
      {"outside the window", true, kWritable, 0x100, 0xA1A2A3A4B1B2B3B4ull, ""},
      {"second word on a reserved page", false, kReadOnlyPage, 0xFFC, 0, "unreadable guest shader memory"},
      {"base plus offset wraps", false, 0xFFFFF000, 0x1000, 0, "guest shader reference overflow"},
      {"first word at the end of the space", false, 0xFFFFFFF0, 0xE, 0, "invalid guest shader address"},
      {"address 0", false, 0, 0, 0, "invalid guest shader address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeGuestShaderWords words =
        c.windowed ? NativeGuestShaderWords(window, c.base) : NativeGuestShaderWords(reader, c.base);
    std::uint64_t value = 0;
    EXPECT_EQ(ErrorOf([&] { value = words.ReadGuestShaderWords(c.offset); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
}  // namespace qel::native::test
