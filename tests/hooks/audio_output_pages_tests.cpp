/*
 * Writes audio decoders and their records into guest memory, lets the exclusion observe them, and
 * checks which output pages the mesh watch audit then holds as untracked. An observation is
 * started either directly through Observe or through Call on a guest routine's address, in which
 * case GuestCalls counts that the routine itself ran. Good records mark pages and may log a line;
 * damaged ones disable the audit and log the reason. The audit, the option flag, the observation
 * count and GuestCalls are shared state, so SetUp attaches and resets before a test and the table
 * test does so again for each row.
 */
#include "native_graphics/hooks/diagnostics/audio_output_pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "guest_records.h"
#include "hooks/diagnostics_test_table.h"
#include "kuv/memory/base_heap.h"
#include "native_graphics/bridge/guest_page_watch_audit.h"
#include "native_graphics/native_bridge.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace diagnostics_test;
using demo::BigEndianWriter;

// The decoder, its holder and the records share this one 64 KiB area, which SetUp commits; the
// offsets below must stay inside it.
constexpr std::uint32_t kGuestArea = 0x40000000;
constexpr std::uint32_t kAreaSize = 0x10000;
constexpr std::uint32_t kDecoder = kGuestArea + 0x100;
constexpr std::uint32_t kHolder = kGuestArea + 0x80;
constexpr std::uint32_t kRecords = kGuestArea + 0x1000;
constexpr std::uint32_t kSecond = kGuestArea + 0x4000;

class AudioExclusionTest : public DiagnosticsTableTest {
 protected:
  // The guest memory is committed and the audit attached before the exclusion is installed. A
  // failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    DiagnosticsTableTest::SetUp();
    memory.LookupHeap(kGuestArea)
        ->AllocFixed(kGuestArea, kAreaSize,
                     kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    // Where the demo title keeps its decoder: in its base file.
    memory.LookupHeap(demo::kDemoImageBase)
        ->AllocFixed(demo::kDemoImageBase, demo::kDemoBaseFileSize,
                     kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    audit = std::make_shared<GuestMeshWatchAudit>(&memory);
    AttachMeshWatchAudit(audit);
    ResetAudioExclusionForTest();
    FLAGS_qel_native_mesh_watch_audit_storage_() = true;
    ASSERT_TRUE(InstallAudioOutputExclusion());
  }
  void TearDown() override {
    // Detached before the fixture lets go of it, because the audit points at the fixture's memory
    // and must not stay reachable after that memory is gone.
    AttachMeshWatchAudit({});
    audit.reset();
    DiagnosticsTableTest::TearDown();
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  BigEndianWriter At(std::uint32_t address, std::size_t size) { return demo::GuestRecordWriter(base(), address, size); }
  // A decoder of `count` records at kRecords, each with `blocks` blocks at
  // `output` + i * 0x1000, and no second context.
  void Decoder(std::uint32_t count, std::uint32_t records = kRecords) {
    // Writes the decoder's own fields alone. The records it names have to be written with Record,
    // or they hold whatever the memory held.
    BigEndianWriter decoder = At(kDecoder, demo::kAudioDecoderSize);
    demo::WriteAudioDecoder(decoder, count, records);
  }
  // The place is counted from kRecords even when Decoder was given another records address, so a
  // record written here is then not the one the decoder names.
  void Record(std::uint32_t index, std::uint32_t blocks, std::uint32_t output, std::uint32_t second = 0) {
    BigEndianWriter record = At(kRecords + index * kXmaRecordSize, kXmaRecordSize);
    demo::WriteAudioRecord(record, blocks, output, second);
  }
  // Goes straight to the observation and runs no guest routine, so GuestCalls does not change.
  void Observe() { ObserveAudioOutputPages(base(), kDecoder, false, "before_decode"); }

  // Held as a shared pointer because the bridge keeps it too; DamagedDecodersDisableTheAudit
  // replaces it for each row.
  std::shared_ptr<GuestMeshWatchAudit> audit;
};

TEST_F(AudioExclusionTest, TheDemoDecoderMarksItsFourBuffers) {
  demo::WriteDemoAudioDecoder(base());
  qel::test::LogCapture log;
  ObserveAudioOutputPages(base(), demo::kDemoAudioDecoderAddress, false, "before_decode");
  EXPECT_TRUE(log.Contains("Native mesh watch audio exclusion: observations=1, ranges=4, phase=before_decode "
                           "(conservative shadow-only pages)"))
      << log.Text();
  // Pages are 4096 bytes, so a page number is the address shifted right by 12.
  EXPECT_TRUE(audit->UntrackedPage(demo::kDemoAudioOutputAddress >> 12));
  EXPECT_FALSE(audit->disabled());
}

TEST_F(AudioExclusionTest, TheConstructorIsObservedThroughItsHolder) {
  Decoder(1);
  Record(0, 1, 0x00300000);
  GuestCalls::decoder_address = kDecoder;
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r6.u64 = kHolder;
  Call(kAudioDecoderConstructAddress, ctx);
  EXPECT_EQ(GuestCalls::constructed.load(), 1);
  EXPECT_TRUE(log.Contains("observations=1, ranges=1, phase=constructed")) << log.Text();
  // Output 0x00300000 >> 12 is page 0x300.
  EXPECT_TRUE(audit->UntrackedPage(0x300));
}

TEST_F(AudioExclusionTest, ObservationLinesThinOut) {
  // A decoder without records still counts as an observation, with ranges=0.
  Decoder(0);
  qel::test::LogCapture log;
  // The lambda is called on the spot, so each round gets a fresh context with the decoder in r3.
  for (int i = 0; i < 16; ++i) Call(kAudioBeforeDecodeAddress, [] {
      PPCContext ctx{};
      ctx.r3.u64 = kDecoder;
      return ctx;
    }());
  EXPECT_EQ(GuestCalls::decodes.load(), 16);
  const std::string text = log.Text();
  // The first four observations are logged, then those at 8 and 16. The text after the number is
  // part of the search, so that 1 is not found inside 16.
  for (const int n : {1, 2, 3, 4, 8, 16}) {
    EXPECT_NE(text.find("observations=" + std::to_string(n) + ", ranges=0,"), std::string::npos) << n;
  }
  for (const int n : {5, 6, 7, 9, 15}) {
    EXPECT_EQ(text.find("observations=" + std::to_string(n) + ","), std::string::npos) << n;
  }
  // The count goes on for the observations that were not logged.
  EXPECT_EQ(AudioExclusionObservationsForTest(), 16u);
}

TEST_F(AudioExclusionTest, AContextWithoutBlocksIsSkipped) {
  Decoder(2);
  // Zero blocks make no range, so page 0x300 stays tracked and the one range comes from the second
  // record.
  Record(0, 0, 0x00300000);
  Record(1, 3, 0x00400000);
  qel::test::LogCapture log;
  Observe();
  EXPECT_TRUE(log.Contains("observations=1, ranges=1,")) << log.Text();
  EXPECT_FALSE(audit->UntrackedPage(0x300));
  EXPECT_TRUE(audit->UntrackedPage(0x400));
}

TEST_F(AudioExclusionTest, DamagedDecodersDisableTheAudit) {
  struct Case {
    const char* what;
    std::uint32_t count;
    std::uint32_t records;
    std::uint32_t blocks;
    std::uint32_t output;
    std::uint32_t second;
    const char* error;  // null: accepted
  };
  // Two blocks are 512 bytes here: starting at 0x20000000 - 512 they end exactly at the limit, and
  // starting one byte later they end at 0x20000001 and are refused.
  const Case cases[] = {
      {"a buffer ending at 0x20000000", 1, kRecords, 2, 0x20000000 - 512, 0, nullptr},
      {"one byte more", 1, kRecords, 2, 0x20000000 - 511, 0, "invalid XMA physical output range"},
      {"a buffer past physical memory", 1, kRecords, 1, 0x20000000, 0, "invalid XMA physical output range"},
      {"321 records", 321, kRecords, 1, 0x1000, 0, "XMA record count exceeds decoder capacity"},
      {"records at the top of the address space", 2, 0xFFFFFFD0, 1, 0x1000, 0, "unreadable guest shader memory"},
      {"a second context at the top", 1, kRecords, 1, 0x1000, 0xFFFFFFF0, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh audit per case.
    audit = std::make_shared<GuestMeshWatchAudit>(&memory);
    AttachMeshWatchAudit(audit);
    ResetAudioExclusionForTest();
    // The count of guest calls starts again at 0, so the check for 1 below holds for this row
    // alone.
    GuestCalls::Reset();
    Decoder(c.count, c.records);
    Record(0, c.blocks, c.output, c.second);
    // Gives the audit something to lose, so that the empty check below proves that disabling it
    // clears the watched entries.
    audit->watched_entries().insert(0x1000);
    qel::test::LogCapture log;
    PPCContext ctx{};
    ctx.r3.u64 = kDecoder;
    Call(kAudioBeforeDecodeAddress, ctx);
    EXPECT_EQ(GuestCalls::decodes.load(), 1) << c.what << ": the guest routine still runs";
    // A null error means success only without a second context. The row with a second context at
    // 0xFFFFFFF0 expects a disabled audit too, but checks just the fixed start of the message.
    if (c.error == nullptr && c.second == 0) {
      EXPECT_FALSE(audit->disabled()) << c.what << "\n" << log.Text();
      EXPECT_TRUE(audit->UntrackedPage(0x1FFFF)) << c.what;
      continue;
    }
    EXPECT_TRUE(audit->disabled()) << c.what;
    EXPECT_TRUE(audit->watched_entries().empty()) << c.what;
    // An observation that failed is not counted.
    EXPECT_EQ(AudioExclusionObservationsForTest(), 0u) << c.what;
    const std::string expected = std::string("Native mesh watch audit disabled after audio exclusion failure: ") +
                                 (c.error != nullptr ? c.error : "");
    EXPECT_TRUE(log.Contains(expected)) << c.what << "\n" << log.Text();
  }
}

TEST_F(AudioExclusionTest, ADecoderAddressThatWrapsIsRefused) {
  // So close to the top of the address space, reading the decoder's fields runs past 0xFFFFFFFF.
  GuestCalls::decoder_address = 0xFFFFFFF8;
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r6.u64 = kHolder;
  Call(kAudioDecoderConstructAddress, ctx);
  EXPECT_EQ(GuestCalls::constructed.load(), 1);
  EXPECT_TRUE(audit->disabled());
  EXPECT_TRUE(log.Contains("Native mesh watch audit disabled after audio exclusion failure: guest shader reference "
                           "overflow"))
      << log.Text();
}

TEST_F(AudioExclusionTest, WithoutAnAuditOnlyTheGuestRoutineRuns) {
  AttachMeshWatchAudit({});
  // A count of 321 would be refused with a log line if the decoder were read, so a silent log
  // shows that it was not.
  Decoder(321);
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r3.u64 = kDecoder;
  Call(kAudioBeforeDecodeAddress, ctx);
  EXPECT_EQ(GuestCalls::decodes.load(), 1);
  EXPECT_FALSE(log.Contains("mesh watch")) << log.Text();
}

TEST_F(AudioExclusionTest, WithTheOptionOffNothingIsRead) {
  FLAGS_qel_native_mesh_watch_audit_storage_() = false;
  // Again the refused count serves as a probe: the audit would be disabled if the observation read
  // it.
  Decoder(321);
  Observe();
  EXPECT_FALSE(audit->disabled());
}

TEST(UntrackedWriterRange, MarksWholePagesOrRefuses) {
  kuv::memory::Memory memory;
  GuestMeshWatchAudit audit(&memory);
  struct Case {
    std::uint32_t start;
    std::uint32_t size;
    bool accepted;
  };
  // The range 0x0FFF + 2 touches the last byte of page 0 and the first of page 1, so both are
  // marked whole. 0x1FFFF000 + 0x1000 ends at the limit 0x20000000; a start at the limit, an end
  // one byte past it and an empty range throw.
  for (const Case c : {Case{0x0FFF, 2, true}, Case{0x1FFFF000, 0x1000, true}, Case{0x20000000, 1, false},
                       Case{0x5000, 0, false}, Case{0x1FFFFFFF, 2, false}}) {
    if (c.accepted) {
      audit.MarkUntrackedWriterRange(c.start, c.size);
    } else {
      EXPECT_THROW(audit.MarkUntrackedWriterRange(c.start, c.size), std::runtime_error) << std::hex << c.start;
    }
  }
  EXPECT_TRUE(audit.UntrackedPage(0));
  EXPECT_TRUE(audit.UntrackedPage(1));
  EXPECT_FALSE(audit.UntrackedPage(2));
  EXPECT_TRUE(audit.UntrackedPage(0x1FFFF));
  // The refused empty range at 0x5000 must leave its page, 5, unmarked.
  EXPECT_FALSE(audit.UntrackedPage(5));
}

}  // namespace
}  // namespace qel::native
