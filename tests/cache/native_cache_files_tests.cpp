/*
 * Exercises reading a whole file under a size bound and replacing a file atomically, with real
 * files in temporary folders. Written contents are read back through ReadWholeFile, and NamesIn
 * lists the folder afterwards so that a leftover temporary file shows up as an extra name. The
 * race tests start two threads on one target through RaceTwoWriters and accept only a text equal
 * to one of the two in kRacedContents, so a mixture or a cut-off file counts as a failure.
 */
#include "native_graphics/cache/native_cache_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

namespace qel::native {
namespace {

// The span only views the string, so the string has to outlive the call that receives it. A
// temporary built from a literal does, since it lives until the end of the full expression.
std::span<const std::uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string TextOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting makes the comparison with a fixed list
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NativeReadWholeFile, HonoursTheBound) {
  struct Case {
    const char* name;
    std::size_t file_bytes;
    std::uint64_t bound;
    bool present;
  };
  // The bound is inclusive: 7 bytes under a bound of 7 are read, while 8 bytes give no result at
  // all rather than the first 7. An empty file counts as present even when the bound is 0.
  const std::vector<Case> cases = {
      {"empty file", 0, 7, true},
      {"at the bound", 7, 7, true},
      {"one byte over the bound", 8, 7, false},
      {"empty file with bound 0", 0, 0, true},
      {"unbounded", 8, std::numeric_limits<std::uint64_t>::max(), true},
  };
  qel::test::TempDir folder;
  for (const Case& test : cases) {
    const std::string contents(test.file_bytes, 'q');
    const auto file = folder.Write(test.name, contents);
    const auto read = ReadWholeFile(file, test.bound);
    ASSERT_EQ(read.has_value(), test.present) << test.name;
    if (read) {
      EXPECT_EQ(TextOf(*read), contents) << test.name;
    }
  }
}

TEST(NativeReadWholeFile, AbsentWhenItCannotBeRead) {
  qel::test::TempDir folder;
  EXPECT_FALSE(ReadWholeFile(folder.path() / "missing.bin", 1024).has_value());
  // A folder exists as a path but has no contents to read, so it must give an absent result too.
  EXPECT_FALSE(ReadWholeFile(folder.path(), 1024).has_value());
}

TEST(NativeWriteFileAtomically, WritesWholeFiles) {
  qel::test::TempDir folder;
  // None of the three parent folders exists yet, so the first write has to create them.
  const auto target = folder.path() / "made" / "on" / "demand" / "cache.bin";
  ASSERT_TRUE(WriteFileAtomically(target, BytesOf("first contents")));
  EXPECT_EQ(TextOf(ReadWholeFile(target, 1024).value()), "first contents");
  ASSERT_TRUE(WriteFileAtomically(target, BytesOf("second")));
  EXPECT_EQ(TextOf(ReadWholeFile(target, 1024).value()), "second");
  // Writing nothing must leave a present but empty file; value() in the next check would throw if
  // the file were absent.
  ASSERT_TRUE(WriteFileAtomically(target, {}));
  EXPECT_TRUE(ReadWholeFile(target, 1024).value().empty());
  EXPECT_EQ(NamesIn(target.parent_path()), std::vector<std::string>{"cache.bin"});
}

TEST(NativeWriteFileAtomically, FailsCleanly) {
  qel::test::TempDir folder;
  const auto blocker = folder.Write("not-a-folder", "kept");
  // The parent of this target is a regular file, so the folder for it cannot be made and the write
  // must report false.
  EXPECT_FALSE(WriteFileAtomically(blocker / "cache.bin", BytesOf("lost")));

  // A target the move cannot replace: the temporary file must not stay.
  const auto occupied = folder.path() / "occupied";
  folder.Write("occupied/inside.txt", "kept");
  EXPECT_FALSE(WriteFileAtomically(occupied, BytesOf("lost")));
  EXPECT_TRUE(std::filesystem::is_directory(occupied));

  EXPECT_EQ(NamesIn(folder.path()), (std::vector<std::string>{"not-a-folder", "occupied"}));
  EXPECT_EQ(TextOf(ReadWholeFile(blocker, 64).value()), "kept");
}

// The texts differ in letter and in length, 65536 and 98304 bytes, so a tail or a block left by
// the other writer is noticed. Both stay below the read bound of 1 << 20.
const std::string kRacedContents[2] = {std::string(64 * 1024, 'a'), std::string(96 * 1024, 'b')};

bool IsOneWholeContent(const std::string& text) { return text == kRacedContents[0] || text == kRacedContents[1]; }

// Starts both writers together; returns how many writes failed.
int RaceTwoWriters(const std::filesystem::path& target) {
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const std::string& text : kRacedContents) {
    // Each thread holds its own copy of the text. The target and the counters are captured by
    // reference, which is valid because both threads are joined before the function returns.
    writers.emplace_back([&, text] {
      ++ready;
      // Spins until both threads have arrived, so that one write is not over before the other
      // thread has even started.
      while (ready.load() < 2) {
      }
      if (!WriteFileAtomically(target, BytesOf(text))) ++failures;
    });
  }
  for (auto& writer : writers) writer.join();
  return failures.load();
}

TEST(NativeWriteFileAtomically, RacingWritersBothSucceed) {
  qel::test::TempDir folder;
  const auto target = folder.path() / "raced.bin";
  // A single round may miss the critical overlap. From the second round on, the writers also
  // replace an existing file instead of creating one.
  for (int round = 0; round < 40; ++round) {
    EXPECT_EQ(RaceTwoWriters(target), 0) << "round " << round;
    EXPECT_TRUE(IsOneWholeContent(TextOf(ReadWholeFile(target, 1 << 20).value()))) << "round " << round;
  }
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"raced.bin"});
}

// A reader that holds the target open may make a replacing move fail; that
// write then reports false and the file stays whole either way.
TEST(NativeWriteFileAtomically, ReadersSeeWholeFilesWhileWritersRace) {
  qel::test::TempDir folder;
  const auto target = folder.path() / "raced.bin";
  // The target must exist before the reader starts, because a read that finds no file is counted
  // as mixed.
  ASSERT_TRUE(WriteFileAtomically(target, BytesOf(kRacedContents[0])));
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::atomic<int> mixed_reads{0};
  std::thread reader([&] {
    while (writing.load()) {
      const auto read = ReadWholeFile(target, 1 << 20);
      ++reads;
      if (!read || !IsOneWholeContent(TextOf(*read))) ++mixed_reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The returned failure count is not checked, unlike in the test above, because a failed move is
  // allowed while a reader is active.
  for (int round = 0; round < 20; ++round) RaceTwoWriters(target);
  // Clearing the flag has to come before the join, or the reader would never leave its loop.
  writing = false;
  reader.join();
  // With no read at all, a mixed count of zero would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(mixed_reads.load(), 0);
  EXPECT_TRUE(IsOneWholeContent(TextOf(ReadWholeFile(target, 1 << 20).value())));
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"raced.bin"});
}

}  // namespace
}  // namespace qel::native
