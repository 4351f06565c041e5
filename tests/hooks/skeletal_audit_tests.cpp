/*
 * Checks the helpers that compare a native skeletal result with the guest's. Regions name
 * stretches of guest memory, which are gathered into one packed byte buffer, compared region by
 * region and written back in the same order. The statistics are shared between threads through
 * atomics and limit how many mismatch lines and reports are produced. Most tests work on plain
 * buffers; the last one uses mapped guest memory.
 */
#include <gtest/gtest.h>

#include <thread>

#include "hooks/skeletal_test_fixture.h"
#include "native_graphics/hooks/animation/skeletal_audit.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

std::vector<std::uint8_t> BigEndianWords(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t w : words) {
    for (int b = 3; b >= 0; --b) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  }
  return bytes;
}

TEST(SkeletalAuditTest, TwoNaNsAreEqualAndOtherDifferencesAreNot) {
  struct Case {
    std::uint32_t native, guest;
    std::uint64_t mismatches;
  };
  // Two NaNs match whatever their sign and payload. All else goes by the bits: infinity against a
  // NaN differs, and so do 0 and 0x80000000, although as floats they are equal.
  for (const Case& c : {Case{0x7FC00001, 0xFFC00000, 0}, Case{0x7F800000, 0x7FC00000, 1}, Case{0, 0x80000000, 1},
                        Case{0x3F800000, 0x3F800000, 0}, Case{0x7F800000, 0x7F800000, 0}}) {
    const std::vector<AuditRegion> regions = {{0x1000, 4, 0, AuditRegionKind::kWorld}};
    std::vector<std::uint32_t> offsets;
    EXPECT_EQ(CompareAuditWords(regions, BigEndianWords({c.native}), BigEndianWords({c.guest}),
                                [&](const AuditRegion&, std::uint32_t offset, std::uint32_t n, std::uint32_t g) {
                                  offsets.push_back(offset);
                                  EXPECT_EQ(n, c.native);
                                  EXPECT_EQ(g, c.guest);
                                }),
              c.mismatches)
        << std::hex << c.native << " " << c.guest;
  }
}

TEST(SkeletalAuditTest, ASixByteRegionIsComparedByteByByte) {
  const std::vector<AuditRegion> regions = {{0x1000, 4, 0, AuditRegionKind::kWorld},
                                            {0x2000, 6, 1, AuditRegionKind::kRecord}};
  // The second region starts at byte 4 of the buffers. Its size is no multiple of 4, so its bytes
  // are compared singly: 0x7FC00001 and 0xFFC00000 would pass as two NaN words, yet bytes 0 and 3
  // are reported, and byte 5 after them.
  std::vector<std::uint8_t> native = {0, 0, 0, 1, 0x7F, 0xC0, 0, 1, 9, 9};
  std::vector<std::uint8_t> guest = {0, 0, 0, 1, 0xFF, 0xC0, 0, 0, 9, 7};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  EXPECT_EQ(CompareAuditWords(regions, native, guest,
                              [&](const AuditRegion& r, std::uint32_t offset, std::uint32_t n, std::uint32_t) {
                                EXPECT_EQ(r.index, 1);
                                seen.push_back({offset, n});
                              }),
            3u);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0x7F}, {3, 1}, {5, 9}}));
}

TEST(SkeletalAuditTest, TheTwoHundredAndFirstMismatchLineIsNotProduced) {
  SkeletalAuditStats stats;
  stats.mismatch_lines.store(199);
  EXPECT_TRUE(TakeAuditMismatchLine(stats));
  EXPECT_FALSE(TakeAuditMismatchLine(stats));
  // The counter also rises on a refused line: 199 becomes 200 and is allowed, then 201 and is not.
  EXPECT_EQ(stats.mismatch_lines.load(), 201u);
}

TEST(SkeletalAuditTest, TwoThreadsCrossingTheTenSecondMarkGiveOneReport) {
  SkeletalAuditStats stats;
  qel::test::LogCapture log;
  // Times are in nanoseconds and the mark is kept in seconds. The first call only sets the mark to
  // 100 and reports nothing.
  MaybeReportAudit(stats, 100'000'000'000);
  EXPECT_EQ(stats.last_report_s.load(), 100);
  MaybeReportAudit(stats, 109'999'999'999);
  EXPECT_EQ(log.Count("Native skeletal audit: eval calls="), 0u);
  // Either thread may win the report. Both times come to 110 seconds, so the mark ends the same.
  std::thread a([&] { MaybeReportAudit(stats, 110'000'000'000); });
  std::thread b([&] { MaybeReportAudit(stats, 110'000'000'001); });
  a.join();
  b.join();
  EXPECT_EQ(log.Count("Native skeletal audit: eval calls="), 1u) << log.Text();
  EXPECT_TRUE(log.Contains("matrix calls=0 mismatched_calls=0 (cumulative)"));
  EXPECT_EQ(stats.last_report_s.load(), 110);
}

class SkeletalAuditGuestTest : public SkeletalGuestTest {};

TEST_F(SkeletalAuditGuestTest, GatherAndRestoreGoByteByByteAcrossTheSmallPageView) {
  // The first region has two bytes on each side of 0xE0000000, where another view begins, so each
  // side is committed and each byte is addressed on its own.
  Commit(0xDF000000, 0x1000000);
  Commit(0xE0000000, 0x10000);
  const std::vector<AuditRegion> regions = {{0xDFFFFFFE, 4, -1, AuditRegionKind::kMultiplyStack},
                                            {kData, 3, 0, AuditRegionKind::kSlotBlending}};
  *Host(0xDFFFFFFE) = 1;
  *Host(0xDFFFFFFF) = 2;
  *Host(0xE0000000) = 3;
  *Host(0xE0000001) = 4;
  SetBytes(kData, {5, 6, 7});
  std::vector<std::uint8_t> bytes;
  GatherAuditBytes(base(), regions, bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  // The reversed buffer is 7, 6, 5, 4, 3, 2, 1. The first region takes four bytes, which puts 5 at
  // 0xE0000000, and kData gets the remaining 3, 2, 1.
  std::reverse(bytes.begin(), bytes.end());
  RestoreAuditBytes(base(), regions, bytes);
  EXPECT_EQ(*Host(0xE0000000), 5);
  EXPECT_EQ(Bytes(kData, 3), (std::vector<std::uint8_t>{3, 2, 1}));
}

}  // namespace
}  // namespace qel::native::test
