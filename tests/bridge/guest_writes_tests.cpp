#include <bit>

#include "guest_memory_fixture.h"
#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/native_inline_writer.h"
#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native::test {
namespace {

std::array<float, 16> Sequence(float first) {
  std::array<float, 16> values;
  for (int i = 0; i < 16; ++i) values[i] = first + static_cast<float>(i);
  return values;
}

TEST_F(GuestMemoryTest, WriteDestinationsAreChecked) {
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
    std::uint64_t element_size;
    std::string error;
  };
  const Case cases[] = {
      {kWritable, 64, 4, ""},
      {kWritable + 8, 8, 8, ""},
      {kFirstSmallPhysicalPage + 16, 16, 4, ""},  // physical memory: checked by the host query
      {kWritable, 0, 4, "invalid native guest write extent/alignment"},
      {kWritable, 4, 2, "invalid native guest write extent/alignment"},
      {kWritable + 2, 4, 4, "native guest write destination is not aligned"},
      {kWritable + 4, 8, 8, "native guest write destination is not aligned"},
      {kReadOnlyPage, 4, 4, "native guest write destination is not writable"},
      {kReadOnlyPage - 8, 16, 4, "native guest write destination is not writable"},
      {kReservedPage, 4, 4, "unreadable guest shader memory"},
      {0, 4, 4, "invalid guest shader address"},
  };
  for (const bool heap_reads : {true, false}) {
    FLAGS_qel_native_guest_heap_reads_storage_() = heap_reads;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.address << " +" << c.length << " heap_reads " << heap_reads);
      std::uint8_t* host = nullptr;
      EXPECT_EQ(ErrorOf([&] { host = ResolveGuestWriteBytes(reader, c.address, c.length, c.element_size); }),
                c.error);
      if (c.error.empty()) {
        EXPECT_EQ(host, Host(c.address));
      }
    }
  }
  // The read-only page still reads.
  EXPECT_EQ(ErrorOf([&] { reader.Bytes(kReadOnlyPage, 4); }), "");
  WriteGuestU32(reader, kWritable, 0x12345678);
  EXPECT_EQ(Word(kWritable), 0x12345678u);
}

// A matrix that cannot be written whole is not written at all.
TEST_F(GuestMemoryTest, MatrixWritesAreAllOrNothing) {
  WriteGuestMatrix(reader, kWritable + 0x40, Sequence(1.0f));
  EXPECT_EQ(std::bit_cast<float>(Word(kWritable + 0x40)), 1.0f);
  EXPECT_EQ(std::bit_cast<float>(Word(kWritable + 0x7C)), 16.0f);

  Commit(kLastSmallPhysicalPage, 0x1000, kReadWrite);  // guest 0xFFFFFFF8 reaches its host bytes
  struct Case {
    std::uint32_t address;
    std::string error;
  };
  const Case cases[] = {
      {0xFFFFFFF8, "guest shader reference overflow"},
      {kReadOnlyPage - 8, "native guest write destination is not writable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { WriteGuestMatrix(reader, c.address, Sequence(1.0f)); }), c.error) << std::hex << c.address;
    EXPECT_EQ(Word(c.address), 0u) << std::hex << c.address;
    EXPECT_EQ(Word(c.address + 4), 0u) << std::hex << c.address;
  }
}

class PassCameraTest : public GuestMemoryTest {
 protected:
  static constexpr std::uint32_t kRecord = kWritable + 0x1000;
  static constexpr std::uint32_t kViewPointer = kWritable + 0x2000;
  static constexpr std::uint32_t kViewMatrix = kWritable + 0x2100;
  static constexpr std::uint32_t kBlock = kWritable + 0x3000;
  static constexpr std::uint32_t kRegisters = kWritable + 0x3100;

  void SetUp() override {
    GuestMemoryTest::SetUp();
    SetWord(kCameraRecordWord, kRecord);
    kuv::StoreBEFloat(Host(kCameraScaleWord), 2.0f);
    SetWord(kRecord + 56, kViewPointer);
    SetWord(kViewPointer, kViewMatrix);
    SetWord(kRecord + 44, kBlock);
    SetWord(kBlock, kRegisters);
  }
  std::uint32_t WrittenRegisterWords() {
    std::uint32_t count = 0;
    while (count < 32 && Word(kRegisters + 4 * count) != 0) ++count;
    return count;
  }
};

TEST_F(PassCameraTest, PublishesIntoTheGuestCameraRecord) {
  struct Case {
    std::uint32_t count;
    std::uint32_t register_words;
  };
  for (const Case c : {Case{0, 0}, Case{2, 8}, Case{9, 16}}) {
    std::memset(Host(kRegisters), 0, 128);
    SetWord(kBlock + 8, c.count);
    ASSERT_TRUE(WriteGuestPassCamera(reader, Sequence(1.0f), Sequence(101.0f)));
    EXPECT_EQ(WrittenRegisterWords(), c.register_words) << c.count;
  }
  EXPECT_EQ(std::bit_cast<float>(Word(kRecord + 64)), 1.0f);    // view
  EXPECT_EQ(std::bit_cast<float>(Word(kRecord + 128)), 101.0f);  // projection
  EXPECT_EQ(std::bit_cast<float>(Word(kRegisters + 4)), 102.0f);
  EXPECT_EQ(std::bit_cast<float>(Word(kViewMatrix + 4)), 5.0f);  // transposed
  EXPECT_NE(Word(kRecord + 192), 0u);
}

TEST_F(PassCameraTest, WritesNothingWithoutARecordOrWhenAnyDestinationFails) {
  SetWord(kCameraRecordWord, 0);
  EXPECT_FALSE(WriteGuestPassCamera(reader, Sequence(1.0f), Sequence(101.0f)));
  EXPECT_EQ(Word(kRecord + 64), 0u);

  SetWord(kCameraRecordWord, kRecord);
  SetWord(kBlock + 8, 4);
  SetWord(kBlock, kReadOnlyPage);
  EXPECT_EQ(ErrorOf([&] { WriteGuestPassCamera(reader, Sequence(1.0f), Sequence(101.0f)); }),
            "native guest write destination is not writable");
  EXPECT_EQ(Word(kRecord + 64), 0u);
  EXPECT_EQ(Word(kViewMatrix), 0u);
}

TEST_F(GuestMemoryTest, GuestBody82141AB8) {
  constexpr std::uint32_t kStack = kWritable + 0x800;
  struct Case {
    std::uint32_t r3;
    std::uint32_t r4;
    bool returns_early;
    std::uint64_t r11;
    std::uint32_t rest;
  };
  const Case cases[] = {
      {0x7F100000, 0, true, 0x7EFFFFF, 0},
      {0x1000, 0x1500, false, 0x1500, 2},
      {0x1000, 0x1400, false, 0x1400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.r3 << " " << c.r4);
    for (std::uint32_t offset : {8u, 12u, 16u}) SetWord(kStack - offset, 0xFFFFFFFF);
    PPCContext ctx{};
    ctx.r1.u64 = kStack;
    ctx.r3.u64 = c.r3;
    ctx.r4.u64 = c.r4;
    ctx.r8.u64 = 0x88;
    ctx.xer.so = 1;
    RunGuestBody82141AB8(ctx, reader);
    EXPECT_EQ(ctx.r11.u64, c.r11);
    if (c.returns_early) {
      EXPECT_EQ(ctx.r10.u64, 0u);
      EXPECT_EQ(ctx.cr6.lt, 1);
      EXPECT_EQ(ctx.r8.u64, 0x88u);
      EXPECT_EQ(Word(kStack - 8), 0xFFFFFFFFu);
      continue;
    }
    EXPECT_EQ(ctx.r8.u64, c.rest);
    EXPECT_EQ(ctx.r10.u64, c.rest);
    EXPECT_EQ(ctx.xer.ca, 1);
    EXPECT_EQ(ctx.cr0.eq, 1);
    EXPECT_EQ(ctx.cr6.eq, 1);
    EXPECT_EQ(ctx.cr6.so, 1);
    EXPECT_EQ(Word(kStack - 8), c.rest);
    EXPECT_EQ(Word(kStack - 12), c.rest);
    EXPECT_EQ(Word(kStack - 16), static_cast<std::uint32_t>(c.r11));
  }
}

TEST(NativeWriteSubscriptionsTest, PendingAuditBatchIsHandedOverOnce) {
  NativeWriteSubscriptionHub hub;
  hub.audit_pending = true;
  hub.audit_batch.site_count = 3;
  hub.audit_batch.payload = std::make_shared<int>(5);
  hub.audit_companion = hub.audit_batch.payload;
  const NativeWriteAuditBatch first = TakePendingWriteAuditBatch(hub);
  EXPECT_EQ(first.site_count, 3u);
  EXPECT_EQ(first.payload.use_count(), 1);
  EXPECT_FALSE(hub.audit_pending);
  const NativeWriteAuditBatch second = TakePendingWriteAuditBatch(hub);
  EXPECT_EQ(second.site_count, 0u);
  EXPECT_EQ(second.payload, nullptr);
}

TEST(NativeInlineWriterTest, LockSequenceOpensOneTransaction) {
  NativeWriteSubscriptionHub hub;
  const GuestPhysicalRange range{0x1000, 12, true};
  EXPECT_EQ(ErrorOf([&] { NativeInlineWriter::BeginLockSequence(1, &hub, 0, range); }),
            "native inline writer has no producer frame");
  InlineWriterProducerFrame frame;
  CurrentInlineWriterProducerFrame() = &frame;
  EXPECT_EQ(ErrorOf([&] { NativeInlineWriter::BeginLockSequence(0, &hub, 0, range); }),
            "native inline writer lock sequence changed");
  frame.transaction.emplace(&hub, range, NativeWriterKind::kBulk);
  frame.transaction_open = true;
  NativeInlineWriter::BeginLockSequence(7, &hub, 0x4000, range);
  EXPECT_EQ(frame.sequence, 7u);
  EXPECT_EQ(frame.lock_value, 0x4000u);
  EXPECT_EQ(frame.transaction->kind(), NativeWriterKind::kInlineIndices);
  EXPECT_EQ(hub.open_transactions, 1u);
  EXPECT_EQ(ErrorOf([&] { NativeInlineWriter::BeginLockSequence(8, &hub, 0, range); }),
            "native inline writer lock sequence changed");
  frame.transaction.reset();
  EXPECT_EQ(hub.open_transactions, 0u);
  EXPECT_EQ(hub.newest_transaction, nullptr);
  CurrentInlineWriterProducerFrame() = nullptr;
}

}  // namespace
}  // namespace qel::native::test
