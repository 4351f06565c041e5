/*
 * Tests the trace that hashes guest memory after step dispatches and writes one CSV row for each
 * hashed one, along with its chunk dumps, raw pages and step timing log. The fixture gives each
 * test a folder, guest memory and default options; a test sets options, commits blocks,
 * dispatches, and reads the files once the trace is finished. Expected digests are computed here
 * from memory and XXH3, not taken from the code under test. Options, the trace behind
 * AfterStepDispatch and the timing counter outlive a test, so they must be reset between tests.
 */
#include <chrono>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <xxhash.h>

#include "guest_state_hash.h"
#include "guest_state_hash_options.h"
#include "guest_state_hash_trace.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "kuv/utf8_path.h"
#include "test_support/log_capture.h"

namespace qel::gate {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kReserveCommit = kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit;
constexpr std::uint32_t kReadWrite = kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite;

// 64 KiB in the 0x40000000 heap and 64 KiB around the engine-clock words.
constexpr std::uint32_t kHeapBlock = 0x40000000;
constexpr std::uint32_t kClockBlock = 0x82570000;

// What the model below expects of one chunk.
struct ExpectedChunk {
  std::uint32_t address;
  std::uint32_t size;
  // The block at 0x40000000 belongs to column 1 ("v40") and the one at 0x82570000 to column 2
  // ("v80").
  std::size_t heap;  // column 0 ("v00") to 6 ("vE0")
};

// One CSV row, by column.
std::vector<std::string> SplitCsv(const std::string& line) {
  // An empty field in the middle of a row is kept, but one after a final comma is lost, so a row
  // with nothing in its last column counts one field fewer.
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
  return fields;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  // A file that cannot be opened gives no lines rather than an error, so callers check for an
  // empty result before they index it.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  // A missing file and an empty one both give an empty vector; a test that cares about the
  // difference must also ask whether the file exists.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Hex16(std::uint64_t value) {
  // Sixteen digits and the terminating zero. The leading zeros matter, as the columns are compared
  // as text.
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

class GuestStateHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: another checkout may run the same case.
    folder_ = fs::temp_directory_path() /
              ("qel_gate_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    trace_path_ = folder_ / "gate.csv";
    ResetOptions();
    FLAGS_qel_guest_hash_trace_storage_() = kuv::PathToUtf8(trace_path_);
    // Drops what an earlier test left in the process-wide trace, so the entry functions start from
    // the options set just above.
    ResetGuestHashTraceForTest();
  }
  void TearDown() override {
    // Comes before the folder is removed, because the reset finishes a trace that is still open
    // and so touches its file.
    ResetGuestHashTraceForTest();
    ResetOptions();
    // With an error code remove_all does not throw, so a failed cleanup cannot fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // The options are globals that keep their values from one test to the next. These settings hash
  // every dispatch from the first, in chunks of 64 KiB, with no dumps, exclusions or timing.
  static void ResetOptions() {
    FLAGS_qel_guest_hash_trace_storage_() = "";
    FLAGS_qel_guest_hash_every_storage_() = 1;
    FLAGS_qel_guest_hash_skip_storage_() = 0;
    FLAGS_qel_guest_hash_dump_at_storage_() = "";
    FLAGS_qel_guest_hash_raw_storage_() = "";
    FLAGS_qel_guest_hash_chunk_kb_storage_() = 64;
    FLAGS_qel_guest_hash_exclude_storage_() = "";
    FLAGS_qel_step_timing_storage_() = false;
  }

  void Commit(std::uint32_t address, std::uint32_t size) {
    ASSERT_TRUE(memory_.LookupHeap(address)->AllocFixed(address, size, kReserveCommit, kReadWrite))
        << std::hex << address;
    // Bytes that differ from chunk to chunk.
    std::uint8_t* host = memory_.TranslateVirtual(address);
    // The product alone repeats every 256 bytes, which would make all 16 KiB chunks of a block
    // equal. Adding i >> 8 shifts each: in the heap block the byte at offset 0 is 0 and the one at
    // 0x4000 is 64.
    for (std::uint32_t i = 0; i < size; ++i) host[i] = static_cast<std::uint8_t>((address + i) * 37 + (i >> 8));
  }
  std::uint8_t* base() { return memory_.virtual_membase(); }
  // Appends to the whole name rather than replacing the extension: ".partial" gives
  // gate.csv.partial.
  fs::path Beside(const std::string& suffix) const { return kuv::PathFromUtf8(kuv::PathToUtf8(trace_path_) + suffix); }

  // The columns bytes, hash and v00 to vE0 for these chunks, computed here
  // from the bytes and XXH3 alone.
  std::vector<std::string> ExpectedColumns(const std::vector<ExpectedChunk>& chunks) {
    // Each chunk adds 16 bytes, its key and then its hash, to the stream of the whole and to that
    // of its heap; a column is the hash of its stream. Order therefore counts, and callers list
    // the chunks by ascending address.
    std::vector<std::uint8_t> whole;
    std::vector<std::uint8_t> heaps[7];
    std::uint64_t bytes = 0;
    for (const ExpectedChunk& chunk : chunks) {
      const std::uint64_t hash = XXH3_64bits(memory_.TranslateVirtual(chunk.address), chunk.size);
      // Address in the high half, size in the low half: 64 KiB at 0x40000000 gives
      // 0x4000000000010000. Two chunks with equal bytes at different addresses thus still digest
      // differently.
      const std::uint64_t key = (std::uint64_t{chunk.address} << 32) | chunk.size;
      for (std::vector<std::uint8_t>* stream : {&whole, &heaps[chunk.heap]}) {
        for (const std::uint64_t word : {key, hash}) {
          // Lowest byte first, spelled out so that the expected stream does not depend on the
          // host's byte order.
          for (int b = 0; b < 8; ++b) stream->push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        }
      }
      bytes += chunk.size;
    }
    std::vector<std::string> columns{std::to_string(bytes), Hex16(XXH3_64bits(whole.data(), whole.size()))};
    // A heap without chunks shows 0, not the hash of an empty stream; the hash column for the
    // whole has no such exception.
    for (const auto& stream : heaps) columns.push_back(stream.empty() ? Hex16(0) : Hex16(XXH3_64bits(stream.data(), stream.size())));
    return columns;
  }
  // Columns 3 to 11 of a row.
  static std::vector<std::string> DigestColumns(const std::string& row) {
    const std::vector<std::string> fields = SplitCsv(row);
    // Leaves out seq, sim_ticks and steps in front and ms at the end, which is a measured time and
    // differs between runs. The row must have at least 12 fields.
    return {fields.begin() + 3, fields.begin() + 12};
  }

  // Rows of a finished trace, without the header.
  std::vector<std::string> Rows() {
    std::vector<std::string> lines = ReadLines(trace_path_);
    // EXPECT, because ASSERT can only be used in functions returning void; the check below then
    // keeps erase away from an empty vector.
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  fs::path folder_;
  fs::path trace_path_;
  kuv::memory::Memory memory_;
  kuv::runtime::ExportResolver exports_;
  // Must stay below memory_ and exports_: it takes both by name when it is constructed, and
  // members are built in the order they are declared.
  kuv::system::KernelState kernel_{nullptr, memory_, exports_};
};

// Dispatches count from 1, and those hashed are the multiples of "every" that are not below
// "skip". With 3 and 10 that is 12, 15 and 18: the skip number itself is not hashed unless it is a
// multiple.
TEST_F(GuestStateHashTest, HashesEveryNthDispatchFromTheSkipNumber) {
  struct Case {
    int every;
    int skip;
    int dispatches;
    std::vector<std::string> hashed;
  };
  const Case cases[] = {
      {3, 10, 20, {"12", "15", "18"}},
      {1, 0, 3, {"1", "2", "3"}},
      {5, 0, 9, {"5"}},
  };
  for (const Case& c : cases) {
    // A trace refuses a path that already exists, so the previous case's file has to go first.
    fs::remove(trace_path_);
    FLAGS_qel_guest_hash_every_storage_() = c.every;
    FLAGS_qel_guest_hash_skip_storage_() = c.skip;
    {
      // The inner scope ends the trace before its file is read, as the file gets its final name
      // only when the trace is finished.
      GuestHashTrace trace;
      for (int i = 0; i < c.dispatches; ++i) trace.Dispatch(base(), 2);
      EXPECT_EQ(trace.seq(), static_cast<std::uint64_t>(c.dispatches));
    }
    const std::vector<std::string> lines = ReadLines(trace_path_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "seq,sim_ticks,steps,bytes,hash,v00,v40,v80,v90,vA0,vC0,vE0,ms");
    std::vector<std::string> seqs;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> fields = SplitCsv(lines[i]);
      ASSERT_EQ(fields.size(), 13u) << lines[i];
      EXPECT_EQ(fields[2], "2");
      seqs.push_back(fields[0]);
    }
    EXPECT_EQ(seqs, c.hashed) << "every " << c.every << " from " << c.skip;
  }
}

TEST_F(GuestStateHashTest, WithoutChunksEveryColumnIsZeroAndTheHashIsOfNothing) {
  {
    GuestHashTrace trace;
    trace.Dispatch(base(), 1);
  }
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The hash of zero bytes is a fixed value other than 0, so this column differs from the heap
  // columns even with nothing to hash.
  std::vector<std::string> expected{"0", Hex16(XXH3_64bits(nullptr, 0))};
  for (int i = 0; i < 7; ++i) expected.push_back(Hex16(0));
  EXPECT_EQ(DigestColumns(rows[0]), expected);
}

TEST_F(GuestStateHashTest, DigestsFollowTheChunksOfEachHeap) {
  Commit(kHeapBlock, 0x10000);
  Commit(kClockBlock, 0x10000);
  {
    GuestHashTrace trace;
    trace.Dispatch(base(), 1);
  }
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(DigestColumns(rows[0]), ExpectedColumns({{kHeapBlock, 0x10000, 1}, {kClockBlock, 0x10000, 2}}));
}

TEST_F(GuestStateHashTest, AnExclusionRemovesExactlyItsSixteenBytes) {
  Commit(kClockBlock, 0x10000);
  // The end of a range is exclusive. The one 64 KiB chunk splits into 0xC300 bytes before the
  // range and 0x3CF0 from 0x8257C310 on, 65520 bytes together.
  FLAGS_qel_guest_hash_exclude_storage_() = "8257C300-8257C310";
  {
    GuestHashTrace trace;
    trace.Dispatch(base(), 1);
  }
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(DigestColumns(rows[0]),
            ExpectedColumns({{kClockBlock, 0xC300, 2}, {0x8257C310, 0x10000 - 0xC310, 2}}));
  EXPECT_EQ(SplitCsv(rows[0])[3], std::to_string(0x10000 - 16));
}

TEST_F(GuestStateHashTest, ParsesRangesSortedByStart) {
  // Covers a leading blank, an optional 0x, an empty entry between two commas, and ranges given
  // out of order.
  EXPECT_EQ(ParseGuestRanges(" 0x90000000-90000010,,8257C300-8257C310"),
            (std::vector<GuestRange>{{0x8257C300, 0x8257C310}, {0x90000000, 0x90000010}}));
  EXPECT_TRUE(ParseGuestRanges("").empty());
  EXPECT_THROW(ParseGuestRanges("8257C300"), std::invalid_argument);
  EXPECT_THROW(ParseGuestRanges("zz-10"), std::invalid_argument);
  // 0x100000000 needs 33 bits; it must be refused, not cut down to 0.
  EXPECT_THROW(ParseGuestRanges("100000000-0"), std::out_of_range);
}

TEST_F(GuestStateHashTest, DumpsChunkHashesAtEachListedDispatchOnce) {
  Commit(kHeapBlock, 0x10000);
  FLAGS_qel_guest_hash_dump_at_storage_() = "120,120, 30";
  // The chunk size applies only to dispatches that are dumped; the others keep 64 KiB, which the
  // comparison of fine and coarse digests below relies on.
  FLAGS_qel_guest_hash_chunk_kb_storage_() = 16;
  qel::test::LogCapture log;
  {
    GuestHashTrace trace;
    for (int i = 0; i < 130; ++i) trace.Dispatch(base(), 1);
  }
  std::vector<std::string> dumps;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::string name = kuv::PathToUtf8(entry.path().filename());
    if (name.find(".chunks-") != std::string::npos) dumps.push_back(name);
  }
  // Directory order is unspecified. Sorted as text, "120" comes before "30".
  std::sort(dumps.begin(), dumps.end());
  EXPECT_EQ(dumps, (std::vector<std::string>{"gate.csv.chunks-120.csv", "gate.csv.chunks-30.csv"}));
  const std::vector<std::string> chunk_lines = ReadLines(Beside(".chunks-30.csv"));
  // The header and four chunks of 16 KiB, which make up the 64 KiB block.
  ASSERT_EQ(chunk_lines.size(), 5u);
  EXPECT_EQ(chunk_lines[0], "address,size,heap,hash");
  EXPECT_EQ(chunk_lines[2], "40004000,16384,v40," + Hex16(XXH3_64bits(memory_.TranslateVirtual(0x40004000), 0x4000)));

  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 130u);
  const std::vector<std::string> fine = ExpectedColumns(
      {{0x40000000, 0x4000, 1}, {0x40004000, 0x4000, 1}, {0x40008000, 0x4000, 1}, {0x4000C000, 0x4000, 1}});
  const std::vector<std::string> coarse = ExpectedColumns({{0x40000000, 0x10000, 1}});
  // Row 29 is dispatch 30, as every dispatch is hashed here. The bytes are the same in all rows;
  // only the cut into chunks changes the digests.
  EXPECT_EQ(DigestColumns(rows[29]), fine);
  EXPECT_EQ(DigestColumns(rows[119]), fine);
  EXPECT_EQ(DigestColumns(rows[30]), coarse);
  EXPECT_TRUE(log.Contains("Guest hash: wrote chunk hashes for dispatch 30 (4 chunks)"));
  EXPECT_TRUE(log.Contains("Guest hash: wrote chunk hashes for dispatch 120 (4 chunks)"));
}

TEST_F(GuestStateHashTest, RawPagesCarryOnlyHashedAndReadableBytes) {
  Commit(kHeapBlock, 0x10000);
  Commit(kClockBlock, 0x10000);
  FLAGS_qel_guest_hash_dump_at_storage_() = "1";
  FLAGS_qel_guest_hash_exclude_storage_() = "82571000-82571010";
  // Excluded first byte; unreserved; a page half past the block's end; an
  // empty range; a page whose first byte was hashed over the exclusion.
  FLAGS_qel_guest_hash_raw_storage_() = "82571000-82571004,50000000-50002000,4000F800-40010000,40000010-40000010,"
                                        "82570FF0-82571000";
  {
    GuestHashTrace trace;
    trace.Dispatch(base(), 1);
  }
  const std::vector<std::uint8_t> zeros(4096, 0);
  // Output is in whole pages of 4096 bytes counted from the start of the range, so a 4-byte range
  // still gives a full page. Its first byte is excluded from hashing, which leaves the page zero.
  EXPECT_EQ(ReadBytes(Beside(".raw-1-82571000.bin")), zeros);
  std::vector<std::uint8_t> unreserved(8192, 0);
  EXPECT_EQ(ReadBytes(Beside(".raw-1-50000000.bin")), unreserved);
  // ReadBytes gives the same result for a missing file, hence the separate check that it exists.
  EXPECT_TRUE(ReadBytes(Beside(".raw-1-40000010.bin")).empty());
  EXPECT_TRUE(fs::exists(Beside(".raw-1-40000010.bin")));

  // Only the 2 KiB that are committed; the rest of the page is never read.
  std::vector<std::uint8_t> tail(4096, 0);
  // From 0x4000F800 the block has 0x800 bytes left before it ends at 0x40010000; the second half
  // of the page stays zero.
  std::memcpy(tail.data(), memory_.TranslateVirtual(0x4000F800), 0x800);
  EXPECT_EQ(ReadBytes(Beside(".raw-1-4000F800.bin")), tail);

  std::vector<std::uint8_t> over_exclusion(4096, 0);
  // The first byte of a page decides for all of it. This page starts 16 bytes ahead of the
  // exclusion, so it is written whole, excluded bytes included.
  std::memcpy(over_exclusion.data(), memory_.TranslateVirtual(0x82570FF0), 4096);
  EXPECT_EQ(ReadBytes(Beside(".raw-1-82570FF0.bin")), over_exclusion);
}

TEST_F(GuestStateHashTest, FilesThatCannotBeWrittenAreReportedAndNotClaimed) {
  Commit(kHeapBlock, 0x10000);
  FLAGS_qel_guest_hash_dump_at_storage_() = "1,2";
  FLAGS_qel_guest_hash_raw_storage_() = "40000000-40001000";
  // Folders where the files of dispatch 1 would go.
  fs::create_directories(Beside(".chunks-1.csv"));
  // This one stands in the way of dispatch 2, so each dispatch has one file that fails and one
  // that must still be written.
  fs::create_directories(Beside(".raw-2-40000000.bin"));
  qel::test::LogCapture log;
  {
    GuestHashTrace trace;
    trace.Dispatch(base(), 1);
    trace.Dispatch(base(), 1);
  }
  EXPECT_TRUE(log.Contains("Guest hash: could not write the chunk hashes of dispatch 1 to"));
  EXPECT_TRUE(log.Contains("Guest hash: could not write the raw bytes of dispatch 2 to"));
  EXPECT_FALSE(log.Contains("wrote chunk hashes for dispatch 1 "));
  // The chunk file of dispatch 2 does get written, but the success line must stay out when any
  // file of that dispatch failed.
  EXPECT_FALSE(log.Contains("wrote chunk hashes for dispatch 2 "));
  EXPECT_TRUE(fs::is_regular_file(Beside(".chunks-2.csv")));
  EXPECT_TRUE(fs::is_regular_file(Beside(".raw-1-40000000.bin")));
}

TEST_F(GuestStateHashTest, TheTraceAppearsUnderItsNameOnlyWhenFinished) {
  Commit(kHeapBlock, 0x10000);
  GuestHashTrace trace;
  trace.Dispatch(base(), 1);
  EXPECT_FALSE(fs::exists(trace_path_));
  EXPECT_TRUE(fs::exists(Beside(".partial")));
  EXPECT_TRUE(trace.Finish());
  EXPECT_EQ(ReadLines(trace_path_).size(), 2u);
  EXPECT_FALSE(fs::exists(Beside(".partial")));
  // Finished: later dispatches change nothing.
  trace.Dispatch(base(), 1);
  EXPECT_EQ(ReadLines(trace_path_).size(), 2u);
}

TEST_F(GuestStateHashTest, AFailedMoveOfTheTraceIsReported) {
  qel::test::LogCapture log;
  GuestHashTrace trace;
  trace.Dispatch(base(), 1);
  // Something else took the name meanwhile: a folder, which a file cannot replace.
  fs::create_directories(trace_path_ / "taken");
  EXPECT_FALSE(trace.Finish());
  EXPECT_TRUE(log.Contains("Guest hash trace: could not write"));
  EXPECT_TRUE(fs::exists(Beside(".partial")));
}

TEST_F(GuestStateHashTest, WorkersThatCannotStartAreJoinedAndTheErrorReturned) {
  Commit(kHeapBlock, 0x10000);
  Commit(kClockBlock, 0x10000);
  std::atomic<int> started{0};
  HashWorkers failing;
  failing.participants = 4;
  failing.start = [&](std::function<void()> work) {
    // fetch_add returns the earlier count, so the first thread starts and the second request
    // throws. The thread already running must be joined before the error leaves Dispatch:
    // destroying a joinable std::thread ends the process.
    if (started.fetch_add(1) == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
  {
    GuestHashTrace trace(failing);
    EXPECT_THROW(trace.Dispatch(base(), 1), std::system_error);
  }
  // Four participants hash what one does.
  fs::remove(trace_path_);
  HashWorkers four;
  four.participants = 4;
  four.start = [](std::function<void()> work) { return std::thread(std::move(work)); };
  {
    GuestHashTrace trace(four);
    trace.Dispatch(base(), 1);
  }
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The same columns as with the default workers, so the order in which threads finish chunks must
  // not reach the digest.
  EXPECT_EQ(DigestColumns(rows[0]), ExpectedColumns({{kHeapBlock, 0x10000, 1}, {kClockBlock, 0x10000, 2}}));
}

TEST_F(GuestStateHashTest, AnotherMemoryBaseIsAMismatch) {
  GuestHashTrace trace;
  // A single byte stands in for the base, so the mismatch has to be noticed before anything is
  // read through it.
  std::uint8_t other = 0;
  try {
    trace.Dispatch(&other, 1);
    FAIL() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "guest hash: memory mismatch");
  }
}

// Through the gate's entry: failures never leave it, are logged once and
// end the trace for the run.
TEST_F(GuestStateHashTest, AFailureIsLoggedOnceAndEndsTheTrace) {
  struct Case {
    const char* name;
    bool existing_file;
    bool existing_folder;
    const char* exclude;
    const char* dump_at;
    // Only a part of the logged text. "stoull" is the function name the standard library puts into
    // its exception.
    const char* message;
  };
  const Case cases[] = {
      {"existing file", true, false, "", "", "guest hash trace output already exists"},
      {"existing folder", false, true, "", "", "guest hash trace output already exists"},
      {"exclude without dash", false, false, "8257C300", "", "qel_guest_hash_exclude: expected start-end"},
      {"dump-at without a number", false, false, "", "x", "stoull"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the reset may still finish the previous case's trace and move its file
    // into place, and the removals after it clear that too.
    ResetGuestHashTraceForTest();
    fs::remove_all(trace_path_);
    fs::remove_all(Beside(".partial"));
    if (c.existing_file) std::ofstream(trace_path_) << "earlier run\n";
    if (c.existing_folder) fs::create_directories(trace_path_);
    FLAGS_qel_guest_hash_exclude_storage_() = c.exclude;
    FLAGS_qel_guest_hash_dump_at_storage_() = c.dump_at;
    qel::test::LogCapture log;
    for (int i = 0; i < 3; ++i) AfterStepDispatch(base(), 1, 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // Equal first and last positions mean the text does not occur twice, although three dispatches
    // ran into the failure.
    EXPECT_EQ(text.find("Guest hash trace stopped"), text.rfind("Guest hash trace stopped")) << text;
    // Untouched, and no trace file of this run: the options are read first.
    if (c.existing_file) {
      EXPECT_EQ(ReadLines(trace_path_), std::vector<std::string>{"earlier run"});
    } else if (c.existing_folder) {
      EXPECT_TRUE(fs::is_directory(trace_path_));
    } else {
      EXPECT_FALSE(fs::exists(trace_path_));
    }
    EXPECT_FALSE(fs::exists(Beside(".partial")));
  }
}

TEST_F(GuestStateHashTest, TheEntryCountsAndHashesLikeTheTrace) {
  FLAGS_qel_guest_hash_every_storage_() = 2;
  for (int i = 0; i < 4; ++i) AfterStepDispatch(base(), 1, 0);
  // Rows() reads the final name, which exists only after this.
  ResetGuestHashTraceForTest();  // finishes the file
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(SplitCsv(rows[1])[0], "4");
}

TEST_F(GuestStateHashTest, FinishingTheTraceMovesItIntoPlaceAndEndsHashing) {
  AfterStepDispatch(base(), 1, 0);
  EXPECT_FALSE(fs::exists(trace_path_));
  FinishGuestHashTrace();
  EXPECT_EQ(Rows().size(), 1u);
  AfterStepDispatch(base(), 1, 0);
  FinishGuestHashTrace();
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(GuestStateHashTest, AnEmptyPathCountsNothing) {
  FLAGS_qel_guest_hash_trace_storage_() = "";
  GuestHashTrace trace;
  trace.Dispatch(base(), 1);
  // Without a path the trace is off altogether: even the dispatch count stays at 0.
  EXPECT_EQ(trace.seq(), 0u);
  EXPECT_FALSE(fs::exists(trace_path_));
}

// A global, so that the lambda given to SetStepTimingCounterForTest can read it without a capture.
std::uint64_t g_fake_counter = 0;

TEST_F(GuestStateHashTest, StepTimingLogsAtMostOncePerFiveSeconds) {
  FLAGS_qel_guest_hash_trace_storage_() = "";
  FLAGS_qel_step_timing_storage_() = true;
  // 1000 counts per second.
  SetStepTimingCounterForTest([] { return g_fake_counter; }, [] { return std::uint64_t{1000}; });
  struct Dispatch {
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t steps;
    const char* line;  // logged by this dispatch, or null
  };
  // The first line comes at 6000, 5000 counts after the first start: 10 + 30 + 10 = 50 ms over 4
  // steps and 3 dispatches. The sums then start again, so the second line holds only the last two
  // dispatches; with 0 steps its ms/step is 0 instead of a division by zero.
  const Dispatch dispatches[] = {
      {1000, 1010, 2, nullptr},
      {3000, 3030, 1, nullptr},
      {5990, 6000, 1, "Step timing: dispatches=3 steps=4 dispatch_ms=50.0 ms/step=12.5000 ms/dispatch=16.6667 "
                      "sim_ticks="},
      {6000, 6004, 0, nullptr},
      {11000, 11004, 0, "Step timing: dispatches=2 steps=0 dispatch_ms=8.0 ms/step=0.0000 ms/dispatch=4.0000 "},
  };
  for (const Dispatch& d : dispatches) {
    // A new capture for each dispatch, so a line logged earlier cannot satisfy or spoil the check
    // of a later one.
    qel::test::LogCapture log;
    g_fake_counter = d.start;
    const std::uint64_t stamp = BeginStepDispatchTiming();
    g_fake_counter = d.end;
    AfterStepDispatch(base(), d.steps, stamp);
    if (d.line != nullptr) {
      EXPECT_TRUE(log.Contains(d.line)) << log.Text();
    } else {
      EXPECT_FALSE(log.Contains("Step timing")) << log.Text();
    }
  }
  // The counter is not an option and ResetOptions does not touch it, so the test takes its fake
  // out itself.
  SetStepTimingCounterForTest(nullptr, nullptr);
}

TEST_F(GuestStateHashTest, StepTimingStampsOnlyWhileSwitchedOn) {
  // 0 is the stamp for timing switched off, which is also what the tests above pass to
  // AfterStepDispatch.
  EXPECT_EQ(BeginStepDispatchTiming(), 0u);
  FLAGS_qel_step_timing_storage_() = true;
  EXPECT_NE(BeginStepDispatchTiming(), 0u);
  FLAGS_qel_deterministic_steps_storage_() = true;
  EXPECT_TRUE(DeterministicSteps());
  // ResetOptions does not cover this option, so it is switched back here, which also shows that
  // the value is read anew on each call.
  FLAGS_qel_deterministic_steps_storage_() = false;
  EXPECT_FALSE(DeterministicSteps());
}

}  // namespace
}  // namespace qel::gate
