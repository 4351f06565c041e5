/*
 * Checks the big-endian writer, the guest address rule and the two demo records built on them. The
 * writer comes first, since the record tests rely on it: they write a record into a growing
 * buffer, read it back from the same bytes and compare. A round trip cannot show where a field
 * lies, so a few fields are also loaded straight from their published offsets. The tests share no
 * state; each makes its own writer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "guest_records.h"

namespace qel::demo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each case runs on a new writer, and its result is compared twice, through the bytes() view and
// through the vector that Take() hands over. Text of width 4 keeps at most three characters, so
// "abcdef" ends as "abc" and a zero.
TEST(GuestRecordsTest, WriterLaysOutBigEndianValues) {
  struct Case {
    const char* name;
    std::function<void(BigEndianWriter&)> write;
    Bytes expected;
  };
  const Case cases[] = {
      {"u8", [](auto& w) { w.U8(0xAB); }, {0xAB}},
      {"u16", [](auto& w) { w.U16(0x1234); }, {0x12, 0x34}},
      {"u32", [](auto& w) { w.U32(0x89ABCDEF); }, {0x89, 0xAB, 0xCD, 0xEF}},
      {"u64", [](auto& w) { w.U64(0x0102030405060708); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"s16", [](auto& w) { w.S16(-2); }, {0xFF, 0xFE}},
      {"f32", [](auto& w) { w.F32(1.0f); }, {0x3F, 0x80, 0x00, 0x00}},
      {"f64", [](auto& w) { w.F64(-2.0); }, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
      {"bytes",
       [](auto& w) {
         w.Bytes(Bytes{9, 8, 7});
       },
       {9, 8, 7}},
      {"text padded", [](auto& w) { w.Text("ab", 4); }, {'a', 'b', 0, 0}},
      {"text cut to keep its zero", [](auto& w) { w.Text("abcdef", 4); }, {'a', 'b', 'c', 0}},
      {"align", [](auto& w) { w.U8(1).Align(4).U8(2); }, {1, 0, 0, 0, 2}},
      {"align when aligned", [](auto& w) { w.U32(0).Align(4); }, {0, 0, 0, 0}},
      {"seek forward zero-fills", [](auto& w) { w.Seek(3).U8(5); }, {0, 0, 0, 5}},
      {"seek back overwrites", [](auto& w) { w.U32(0x11111111).Seek(1).U16(0x2233); }, {0x11, 0x22, 0x33, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BigEndianWriter writer;
    c.write(writer);
    EXPECT_EQ(Bytes(writer.bytes().begin(), writer.bytes().end()), c.expected);
    EXPECT_EQ(writer.Take(), c.expected);
  }
}

TEST(GuestRecordsTest, FixedWindowRefusesWritesPastItsEnd) {
  // The window covers bytes 2 to 5 of the eight; the 0xEE bytes on both sides show any write that
  // leaves it.
  Bytes memory(8, 0xEE);
  BigEndianWriter writer(std::span<std::uint8_t>(memory.data() + 2, 4));
  writer.U16(0x0102);
  // At position 2 of 4, four more bytes do not fit. The refused write must store nothing and, like
  // the refused Seek, leave the position alone: the next U16 lands directly after the first.
  EXPECT_THROW(writer.U32(0x03040506), std::out_of_range);
  EXPECT_THROW(writer.Seek(5), std::out_of_range);
  writer.U16(0x0708);
  EXPECT_EQ(memory, (Bytes{0xEE, 0xEE, 1, 2, 7, 8, 0xEE, 0xEE}));
  EXPECT_THROW(writer.U8(0), std::out_of_range);
}

TEST(GuestRecordsTest, GuestAddressesFollowTheTranslatedCodeRule) {
  // This base is never dereferenced; only the distance from it counts. The address at 0xDFFFFFFF
  // maps unchanged, while 0xE0000100 gains 0x1000 and becomes 0xE0001100.
  std::uint8_t* base = reinterpret_cast<std::uint8_t*>(std::uintptr_t{0x100000000});
  EXPECT_EQ(GuestToHost(base, 0x82000400) - base, 0x82000400);
  EXPECT_EQ(GuestToHost(base, 0xDFFFFFFF) - base, 0xDFFFFFFF);
  EXPECT_EQ(GuestToHost(base, 0xE0000100) - base, 0xE0001100);
}

TEST(GuestRecordsTest, RecordsReadBackAsWritten) {
  DemoFrameRecord frame;
  frame.frame = 61;
  frame.frame_limit = 600;
  frame.steps = 70;
  frame.renders = 61;
  frame.swaps = 60;
  frame.pad_reads = 59;
  frame.buttons = 0x1010;
  frame.messages = 1;
  frame.perf_counter = 0x123456789A;
  frame.cursor_x = -0.25f;
  frame.cursor_y = 0.75f;
  frame.elapsed_seconds = 61 / 60.0;
  frame.state = kFrameStateRunning;
  frame.signals = 58;
  BigEndianWriter out;
  WriteFrameRecord(out, frame);
  ASSERT_EQ(out.size(), kFrameRecordSize);
  EXPECT_EQ(ReadFrameRecord(out.bytes().data()), frame);
  // Raw loads at the offsets, because a reader and writer that agreed on a wrong place would still
  // pass the comparison above.
  EXPECT_EQ(kuv::LoadBE32(out.bytes().data() + kFrameSwapsOffset), 60u);
  EXPECT_EQ(kuv::LoadBE32(out.bytes().data() + kFrameSignalsOffset), 58u);

  const DemoPadState pad{7, 0x8001, 255, 3, -32768, 32767, -1, 1};
  BigEndianWriter pad_out;
  WritePadState(pad_out, pad);
  ASSERT_EQ(pad_out.size(), kPadStateSize);
  EXPECT_EQ(ReadPadState(pad_out.bytes().data()), pad);
  // -32768 is 0x8000, so in big-endian order its first byte is 0x80; little-endian order would put
  // 0 here.
  EXPECT_EQ(pad_out.bytes()[kPadLeftXOffset], 0x80);
}

}  // namespace
}  // namespace qel::demo
