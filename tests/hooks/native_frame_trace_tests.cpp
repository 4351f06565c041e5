/*
 * Checks the frame trace at two levels: the text of one CSV row, formatted from a sample and the
 * sample before it, and the writer that creates the file, puts the header first and appends a row
 * for each swap. Samples hold running totals while rows hold mostly increases, so samples are
 * built from a small multiplier and the expected cells can be worked out by hand. The file tests
 * read the result back from a folder of their own and count log lines, because a failing writer
 * must report once and then stay off.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native_graphics/hooks/fences/native_frame_trace.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// Empty fields between separators are kept, but nothing follows a final separator: a file that
// ends in a newline gives no extra empty line, so a header and four rows count as 5. The '\r' is
// dropped so that lines compare equal whatever line ending was written.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) {
    if (!part.empty() && part.back() == '\r') part.pop_back();
    parts.push_back(part);
  }
  return parts;
}

// Binary mode hands over the bytes as they are on disk, so Split has to deal with line endings
// itself. A file that cannot be opened gives no lines.
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return Split(text.str(), '\n');
}

std::size_t Occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// A sample whose totals are `scale` times a base set.
NativeFrameTraceSample Sample(std::uint32_t device, std::int64_t entry_ms, std::uint64_t scale,
                              std::uint32_t thread = 7) {
  // Times are built as a chain, so the phases last 1, 2 and 3 ms whatever the scale, and the swap
  // ends 6 ms after entry_ms. The totals grow with scale, so two samples differ by the difference
  // of their scales.
  NativeFrameTraceSample s;
  s.device = device;
  s.epoch_ms = 1'700'000'000'000;
  s.entry_ns = entry_ms * 1'000'000;
  s.submitted_ns = s.entry_ns + 1'000'000;
  s.gpu_waited_ns = s.submitted_ns + 2'000'000;
  s.end_ns = s.gpu_waited_ns + 3'000'000;
  s.engine_wait_ns = scale * 1'000'000;
  s.guest_fence_sleep_ns = scale * 2'000'000;
  s.shared_slot_wait_ns = scale * 3'000'000;
  s.backend_frame_wait_ns = scale * 4'000'000;
  s.engine_extra_steps = scale;
  s.process_cpu = scale * 50'000;
  s.thread_cpu = scale * 20'000;
  s.thread_id = thread;
  s.steps = scale * 2;
  s.step_dispatch_ns = scale * 500'000;
  s.render_helper_ns = scale * 250'000;
  s.frame_transition_ns = scale * 125'000;
  s.geometry_draws = scale * 10;
  s.game_tick = 1000 + scale;
  return s;
}

TEST(NativeFrameTraceTest, RowsOfOneDevice) {
  EXPECT_EQ(Split(kNativeFrameTraceHeader, ',').size(), 21u);
  struct Case {
    const char* name;
    NativeFrameTraceSample previous;
    NativeFrameTraceSample row;
    const char* expected;
  };
  NativeFrameTraceSample went_down = Sample(1, 100, 3);
  // In the second case the first swap ends at 106 ms, so entry at 116 gives an interval of 16 and
  // a gap of 10. The scale rises by 2: process_cpu grows by 100'000 units, printed as 10, and
  // steps by 4. Thread CPU is 0 after a thread change, since totals of two threads cannot be
  // subtracted. The game tick is printed as it is, not as an increase.
  const Case cases[] = {
      {"first row: only the swap's own phases and the game tick",
       {},
       Sample(0x82004000, 100, 1),
       "1700000000000,2181054464,0,0,1,2,3,0,0,0,0,0,0,0,7,0,0,0,0,0,1001"},
      {"later row: increases", Sample(0x82004000, 100, 1), Sample(0x82004000, 116, 3),
       "1700000000000,2181054464,16,10,1,2,3,2,4,6,8,2,10,4,7,4,1,0.5,0.25,20,1003"},
      {"the swap thread changed", Sample(1, 100, 1, 7), Sample(1, 116, 3, 9),
       "1700000000000,1,16,10,1,2,3,2,4,6,8,2,10,0,9,4,1,0.5,0.25,20,1003"},
      {"totals that went down give 0", went_down, Sample(1, 150, 1),
       "1700000000000,1,50,44,1,2,3,0,0,0,0,0,0,0,7,0,0,0,0,0,1001"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNativeFrameTraceRow(c.row, c.previous), c.expected) << c.name;
}

class NativeFrameTraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder, so tests of this fixture do not share files;
    // leftovers of an interrupted run are removed first.
    folder_ = std::filesystem::temp_directory_path() /
              ("qel_frame_trace_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(NativeFrameTraceFileTest, EachDeviceHasItsOwnPreviousRow) {
  const std::filesystem::path path = folder_ / "trace.csv";
  {
    NativeFrameTraceWriter writer;
    writer.Write(path, Sample(1, 100, 1));
    writer.Write(path, Sample(1, 116, 2));
    // Were the previous row shared between devices, this row would show an interval of 120 - 116 =
    // 4 instead of 0.
    writer.Write(path, Sample(2, 120, 5));
    writer.Write(path, Sample(2, 140, 6));
    EXPECT_EQ(writer.rows(), 4u);
    // Every row is on disk before the writer closes.
    EXPECT_EQ(ReadLines(path).size(), 5u);
  }
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], kNativeFrameTraceHeader);
  const auto column = [&](std::size_t line, std::size_t index) { return Split(lines[line], ',').at(index); };
  for (std::size_t line = 1; line < 5; ++line) EXPECT_EQ(Split(lines[line], ',').size(), 21u) << line;
  EXPECT_EQ(column(1, 1), "1");
  EXPECT_EQ(column(2, 2), "16");
  // The second device's first row: no interval, no increases.
  EXPECT_EQ(column(3, 1), "2");
  EXPECT_EQ(column(3, 2), "0");
  EXPECT_EQ(column(3, 15), "0");
  EXPECT_EQ(column(4, 2), "20");
  // Column 15 is the step count: 2 * 6 - 2 * 5 = 2.
  EXPECT_EQ(column(4, 15), "2");
}

TEST_F(NativeFrameTraceFileTest, AnExistingFileIsKeptAndRefusedOnce) {
  const std::filesystem::path path = folder_ / "trace.csv";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // writer looks for the file.
  std::ofstream(path) << "an earlier run's trace\n";
  qel::test::LogCapture log;
  NativeFrameTraceWriter writer;
  for (int swap = 0; swap < 3; ++swap) writer.Write(path, Sample(1, 100 + swap * 16, 1));
  EXPECT_TRUE(writer.off());
  EXPECT_EQ(writer.rows(), 0u);
  EXPECT_EQ(Occurrences(log.Text(), "frame trace output already exists"), 1u) << log.Text();
  EXPECT_EQ(ReadLines(path), std::vector<std::string>{"an earlier run's trace"});

  NativeFrameTraceWriter missing_folder;
  // The writer does not create parent folders: a missing one turns it off.
  missing_folder.Write(folder_ / "no such folder" / "trace.csv", Sample(1, 100, 1));
  EXPECT_TRUE(missing_folder.off());
  EXPECT_TRUE(log.Contains("cannot create frame trace output")) << log.Text();
}

TEST_F(NativeFrameTraceFileTest, AFailedWriteIsReportedOnce) {
  const std::filesystem::path path = folder_ / "read_only.csv";
  std::ofstream(path) << "x\n";
  qel::test::LogCapture log;
  NativeFrameTraceWriter writer;
  // A stream open for reading refuses every write.
  writer.AdoptForTest(std::fopen(path.string().c_str(), "r"));
  for (int swap = 0; swap < 3; ++swap) writer.Write(path, Sample(1, 100 + swap * 16, 1));
  EXPECT_TRUE(writer.off());
  EXPECT_EQ(writer.rows(), 0u);
  EXPECT_EQ(Occurrences(log.Text(), "cannot write frame trace output"), 1u) << log.Text();
}

}  // namespace
}  // namespace qel::native
