/*
 * Exercises the paths that store into guest memory: the destination check, single words, whole
 * matrices, the view globals reached through pool records, and an instruction-level guest routine.
 * It also covers the camera arithmetic behind those writes and the hub that tracks open write
 * transactions. A recurring rule is that a write which fails must leave its destinations as they
 * were, so many tests look for zeros after an error. Matrices are filled with running numbers,
 * which lets a single value show where it came from.
 */
#include <bit>
#include <cstring>

#include "guest_memory_fixture.h"
#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/guest_camera_matrix.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/native_inline_writer.h"
#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native::test {
namespace {

// Element i is first + i, so a misplaced or transposed element is recognisable:
// Sequence(101.0f)[4] is 105.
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
  // An element size of 2 is refused even though it divides the length, and kWritable + 4 passes
  // for 4-byte elements but not for 8-byte ones. The range from kReadOnlyPage - 8 starts on
  // writable bytes and must still be refused as a whole.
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
  // Both settings of the flag must give the same answers, so the texts are shared between them.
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
  // 0x7C is 0x40 + 4 * 15, the sixteenth element, with the value 1 + 15.
  EXPECT_EQ(std::bit_cast<float>(Word(kWritable + 0x7C)), 16.0f);

  Commit(kLastSmallPhysicalPage, 0x1000, kReadWrite);  // guest 0xFFFFFFF8 reaches its host bytes
  struct Case {
    std::uint32_t address;
    std::string error;
  };
  // Each address leaves room for exactly two words before the failure. A writer that stored word
  // by word would leave 1.0 and 2.0 there, which is why both words are checked for zero below.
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

// Lays out a pool whose words at +44, +48 and +56 each point to a record, and the first word of
// each record points to the data to be written. The blocks are spaced so that none overlap, and a
// test can break one link without disturbing the others.
class ViewGlobalsTest : public GuestMemoryTest {
 protected:
  static constexpr std::uint32_t kPool = kWritable + 0x1000;
  static constexpr std::uint32_t kProjectionRecord = kWritable + 0x2000;
  static constexpr std::uint32_t kProjectionData = kWritable + 0x2100;
  static constexpr std::uint32_t kRows = kWritable + 0x3000;
  static constexpr std::uint32_t kRowData = kWritable + 0x3100;
  static constexpr std::uint32_t kViewRecord = kWritable + 0x4000;
  static constexpr std::uint32_t kViewData = kWritable + 0x4100;

  NativeViewCamera camera;

  void SetUp() override {
    GuestMemoryTest::SetUp();
    SetWord(kCameraRecordWord, kPool);
    kuv::StoreBEFloat(Host(kCameraScaleWord), 2.0f);
    SetWord(kPool + 56, kProjectionRecord);
    SetWord(kProjectionRecord, kProjectionData);
    SetWord(kPool + 48, kViewRecord);
    SetWord(kViewRecord, kViewData);
    SetWord(kPool + 44, kRows);
    SetWord(kRows, kRowData);
    // The projection runs from 101 to 116 and the view from 1 to 16, so the two cannot be confused
    // in the output.
    camera.projection = Sequence(101.0f);
    camera.view = Sequence(1.0f);
  }
  float At(std::uint32_t address) { return std::bit_cast<float>(Word(address)); }
  // Counts the words up to the first zero. This works because the view's elements are all nonzero
  // and the test clears the 32 words first.
  std::uint32_t WrittenRowWords() {
    std::uint32_t count = 0;
    while (count < 32 && Word(kRowData + 4 * count) != 0) ++count;
    return count;
  }
};

TEST_F(ViewGlobalsTest, WritesTheCameraIntoTheSharedEffectPool) {
  struct Case {
    std::uint32_t count;
    std::uint32_t row_words;
  };
  // The count is in rows of four floats: 2 gives 8 words, and 9 is cut to the matrix's four rows,
  // 16 words.
  for (const Case c : {Case{0, 0}, Case{2, 8}, Case{9, 16}}) {
    std::memset(Host(kRowData), 0, 128);
    SetWord(kRows + 8, c.count);
    ASSERT_TRUE(WriteViewGlobals(reader, camera));
    EXPECT_EQ(WrittenRowWords(), c.row_words) << c.count;
  }
  EXPECT_EQ(At(kPool + 64), 101.0f);   // projection
  EXPECT_EQ(At(kPool + 128), 1.0f);    // view
  EXPECT_EQ(At(kRowData + 4), 2.0f);   // the view's rows, untransposed
  // Word 1 of the transposed copy is element 4 of the source, 101 + 4; for the view it is 1 + 4.
  EXPECT_EQ(At(kProjectionData + 4), 105.0f);  // parameters transposed
  EXPECT_EQ(At(kViewData + 4), 5.0f);
  // Depth: 2 * (row r of the view's rotation . its translation (13, 14, 15)).
  EXPECT_EQ(At(kPool + 192), 2.0f * (1.0f * 13 + 2.0f * 14 + 3.0f * 15));
  // The third depth value, r = 2: 117 + 140 + 165 = 422, doubled by the scale word to 844.
  EXPECT_EQ(At(kPool + 200), 2.0f * (9.0f * 13 + 10.0f * 14 + 11.0f * 15));
  // The view's last element is stored as it is, without the scale.
  EXPECT_EQ(At(kPool + 204), 16.0f);
}

TEST_F(ViewGlobalsTest, WritesNothingWithoutAPoolOrWhenAnyDestinationFails) {
  // A zero record word is an ordinary outcome, reported by returning false and not by throwing.
  SetWord(kCameraRecordWord, 0);
  EXPECT_FALSE(WriteViewGlobals(reader, camera));
  EXPECT_EQ(Word(kPool + 64), 0u);

  SetWord(kCameraRecordWord, kPool);
  SetWord(kRows + 8, 4);
  // Just the row data is moved to a read-only page; the pool and the projection data stay
  // writable. Their words remaining zero shows that no store came before the failing destination
  // was found.
  SetWord(kRows, kReadOnlyPage);
  EXPECT_EQ(ErrorOf([&] { WriteViewGlobals(reader, camera); }), "native guest write destination is not writable");
  EXPECT_EQ(Word(kPool + 64), 0u);
  EXPECT_EQ(Word(kProjectionData), 0u);
}

TEST_F(ViewGlobalsTest, APoolParameterWordOfZeroLeavesGuestMemoryUntouched) {
  SetWord(kPool + 56, 0);
  const std::array<std::uint8_t, 256> before = [&] {
    std::array<std::uint8_t, 256> bytes;
    std::memcpy(bytes.data(), Host(kProjectionRecord), bytes.size());
    return bytes;
  }();
  WriteGuestCameraMatrix({&reader, kPool, nullptr}, 56, Sequence(1.0f));
  EXPECT_EQ(std::memcmp(before.data(), Host(kProjectionRecord), before.size()), 0);
  // With a record, the matrix lands transposed.
  SetWord(kPool + 56, kProjectionRecord);
  WriteGuestCameraMatrix({&reader, kPool, nullptr}, 56, Sequence(1.0f));
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      // The value at row 0, column 1 is source element 4, so 5.0.
      EXPECT_EQ(At(kProjectionData + 4 * (4 * row + column)), 1.0f + static_cast<float>(4 * column + row));
    }
  }
}

TEST(NativeScenePassCameraTest, AnIdentityViewWithATranslationGivesTheScaledTranslation) {
  NativeMatrix view{};
  // Elements 0, 5, 10 and 15 are the diagonal; the translation goes into elements 12 to 14.
  for (int i = 0; i < 4; ++i) view[5 * i] = 1.0f;
  view[12] = 3.0f;
  view[13] = -4.0f;
  view[14] = 0.5f;
  NativeMatrix identity{};
  for (int i = 0; i < 4; ++i) identity[5 * i] = 1.0f;
  NativeScenePassCamera camera;
  MakeNativeScenePassCamera(camera, Sequence(101.0f), identity, 2.0f);
  EXPECT_EQ(camera.view_projection, Sequence(101.0f));
  MakeNativeScenePassCamera(camera, Sequence(101.0f), view, 2.0f);
  EXPECT_EQ(camera.projection, Sequence(101.0f));
  EXPECT_EQ(camera.view, view);
  EXPECT_EQ(camera.depth_params, (std::array<float, 3>{6.0f, -8.0f, 1.0f}));
  // The w value is kept as the bits of the view's element 15, unscaled: 1.0 and not 2.0.
  EXPECT_EQ(camera.depth_w, std::bit_cast<std::uint32_t>(1.0f));
  // Row 3 of V x P: the translation through P, plus P's fourth row.
  EXPECT_EQ(camera.view_projection[12], 3.0f * 101.0f - 4.0f * 105.0f + 0.5f * 109.0f + 113.0f);
}

TEST(NativeScenePassCameraTest, TheDepthDotProductsAreFusedInDoublePrecision) {
  // (1 + 2^-12) squared, minus 1: single-precision steps would lose the 2^-24.
  const float near_one = 1.0f + 0x1p-12f;
  NativeMatrix view{};
  // The dot product is near_one * near_one - 1 = 2^-11 + 2^-24. Just above 1 floats are 2^-23
  // apart, so rounding the square to single precision drops the last term, although the final
  // result fits a float.
  view[0] = near_one;
  view[1] = -1.0f;
  view[12] = near_one;
  view[13] = 1.0f;
  NativeScenePassCamera camera;
  MakeNativeScenePassCamera(camera, Sequence(0.0f), view, 1.0f);
  EXPECT_EQ(camera.depth_params[0], 0x1p-11f + 0x1p-24f);
}

TEST_F(GuestMemoryTest, AViewRecordsCameraIsReadMatrixByMatrixUntilAnAddressWraps) {
  Commit(kLastSmallPhysicalPage, 0x1000, kReadWrite);  // guest 0xFFFFF000 on reaches its host bytes
  // Sixteen floats from 0xFFFFFFC0 end exactly at 2^32, so this matrix is the last one that can be
  // read without wrapping.
  for (std::uint32_t i = 0; i < 16; ++i) kuv::StoreBEFloat(Host(0xFFFFFFC0 + 4 * i), 7.0f + static_cast<float>(i));
  NativeViewCamera read;
  // 0xFFFFFFA0: the projection at +32 is read, the view at +96 wraps.
  EXPECT_EQ(ErrorOf([&] { ReadGuestCameraMatrices(read, reader, 0xFFFFFFA0); }), "guest shader reference overflow");
  // The camera is filled as the read proceeds, so after the throw it holds the new projection
  // beside the old view.
  EXPECT_EQ(read.projection, Sequence(7.0f));
  EXPECT_EQ(read.view, NativeMatrix{});
  // 0xFFFFFF60: its view-projection at +160 wraps.
  EXPECT_EQ(ErrorOf([&] { ReadGuestCameraMatrices(read, reader, 0xFFFFFF60); }), "guest shader reference overflow");

  // The 48 floats cover the three matrices at +32, +96 and +160, which therefore start at 0, 16
  // and 32.
  for (std::uint32_t i = 0; i < 48; ++i) kuv::StoreBEFloat(Host(kWritable + 32 + 4 * i), static_cast<float>(i));
  ReadGuestCameraMatrices(read, reader, kWritable);
  EXPECT_EQ(read.projection, Sequence(0.0f));
  EXPECT_EQ(read.view, Sequence(16.0f));
  EXPECT_EQ(read.view_projection, Sequence(32.0f));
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
    // All-ones words below the stack pointer make a store visible even when the stored value is 0,
    // and show that the early return stores nothing.
    for (std::uint32_t offset : {8u, 12u, 16u}) SetWord(kStack - offset, 0xFFFFFFFF);
    PPCContext ctx{};
    ctx.r1.u64 = kStack;
    ctx.r3.u64 = c.r3;
    ctx.r4.u64 = c.r4;
    ctx.r8.u64 = 0x88;
    // A PowerPC integer compare copies this bit into its condition field, which is what the cr6.so
    // check relies on.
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
  // The hub holds the payload twice. A use count of 1 after the hand-over proves that both of its
  // references were dropped.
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
  // The current-frame pointer refers to a local, so it has to be cleared before the test returns.
  CurrentInlineWriterProducerFrame() = &frame;
  EXPECT_EQ(ErrorOf([&] { NativeInlineWriter::BeginLockSequence(0, &hub, 0, range); }),
            "native inline writer lock sequence changed");
  // The transaction starts as kBulk; BeginLockSequence changes its kind, and a second call is
  // refused once sequence 7 is recorded.
  frame.transaction.emplace(&hub, range, NativeWriterKind::kBulk);
  frame.transaction_open = true;
  NativeInlineWriter::BeginLockSequence(7, &hub, 0x4000, range);
  EXPECT_EQ(frame.sequence, 7u);
  EXPECT_EQ(frame.lock_value, 0x4000u);
  EXPECT_EQ(frame.transaction->kind(), NativeWriterKind::kInlineIndices);
  EXPECT_EQ(hub.open_transactions, 1u);
  EXPECT_EQ(ErrorOf([&] { NativeInlineWriter::BeginLockSequence(8, &hub, 0, range); }),
            "native inline writer lock sequence changed");
  // Destroying the transaction is what takes it off the hub, so the hub must outlive the frame.
  frame.transaction.reset();
  EXPECT_EQ(hub.open_transactions, 0u);
  EXPECT_EQ(hub.newest_transaction, nullptr);
  CurrentInlineWriterProducerFrame() = nullptr;
}

}  // namespace
}  // namespace qel::native::test
