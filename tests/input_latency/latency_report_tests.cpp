/*
 * Feeds a latency tracker with marks at invented nanosecond times and checks the summary lines it
 * logs and the CSV rows it writes. Complete takes one input through all stages; later presents
 * then move time on until a report is due, so no test has to wait five real seconds. CSV rows are
 * written apart from the marks, which is why tests call DrainCsv before they look at a file or
 * stream. The stream classes near the end take the place of the disk, to refuse bytes or hold
 * writes back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "input_latency/latency_report.h"
#include "input_latency/latency_tracker.h"
#include "kuv/utf8_path.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace qel::latency {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// Ticks per second: one tick is 100 ns, so Complete divides by 100 to get the tick count it passes
// beside the photon time.
constexpr std::int64_t kFrequency = 10'000'000;

std::size_t CountOf(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<LatencyTracker> MakeTracker(std::string csv_path = {}, LatencyCsvWriter::Open open = {}) {
  // The path is captured by value because the tracker asks for it later, when the parameter is
  // gone. The two flags are low latency, off, and vsync, on. With an empty opener real files are
  // written.
  return std::make_unique<LatencyTracker>(LatencySettings{[csv_path] { return csv_path; }, [] { return false; },
                                                          [] { return true; }, kFrequency, std::move(open)});
}

// One input of `kind` through every stage, completed by display statistics.
void Complete(LatencyTracker& tracker, InputKind kind, std::int64_t t, std::uint64_t id) {
  // The marks follow the order of the stages, and id ties those from submit on together. The
  // present lasts from 4 to 5 ms after t; its end is the time that appears as the present stage.
  tracker.MarkInput(kind, t);
  tracker.MarkTickActive(t + 1 * kMs);
  tracker.MarkRecord(0, t + 2 * kMs);
  tracker.MarkSubmit(id, t + 3 * kMs);
  tracker.MarkAcquire(id, t + 4 * kMs);
  tracker.MarkPresent(id, t + 4 * kMs, t + 5 * kMs);
  tracker.MarkPhotons(id, (t + 8 * kMs) / 100, t + 8 * kMs);
}

TEST(LatencyReportTest, PercentilesTakeTheCeilingPosition) {
  struct Case {
    std::vector<double> values;
    Percentiles expected;
  };
  const Case cases[] = {
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {5, 9, 10, 10}},
      {{2.5}, {2.5, 2.5, 2.5, 2.5}},
      {{}, {0, 0, 0, 0}},
      {{1, 2}, {1, 2, 2, 2}},
  };
  // The position is ceil(p * n / 100) in sorted order: of ten values p50 is the 5th, p90 the 9th
  // and p99 the 10th. Of two values p90 is ceil(1.8), the 2nd.
  for (const Case& c : cases) EXPECT_EQ(ComputePercentiles(c.values), c.expected) << c.values.size();
  std::vector<double> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  // With 100 values the positions are whole numbers, so the ceiling must not step on to the next
  // value.
  EXPECT_EQ(ComputePercentiles(hundred), (Percentiles{50, 90, 99, 100}));
}

TEST(LatencyReportTest, ASummaryListsEverySpanInOrder) {
  LatencyRecord r;
  r.kind = 1;
  r.input_ns = 0;
  r.tick_ns = 1 * kMs;
  r.record_ns = 3 * kMs;
  r.submit_ns = 6 * kMs;
  r.acquire_ns = 10 * kMs;
  r.present_ns = 15 * kMs;
  r.photon_ns = 21 * kMs;
  r.photon_estimated = 1;
  LatencyRecord mouse;
  // The gaps run from 1 to 6 ms, all different and 21 in total, so a swapped span shows. The
  // default record is not of the key kind and stays out of n.
  const std::string text = FormatLatencySummary(1, {r, mouse}, {1, 10.0, 0.05, true, true, 2, 3, 4});
  EXPECT_EQ(text,
            "Input latency: kind=key n=1 input_tick=1.00/1.00/1.00/1.00 tick_record=2.00/2.00/2.00/2.00 "
            "record_submit=3.00/3.00/3.00/3.00 submit_acquire=4.00/4.00/4.00/4.00 "
            "acquire_present=5.00/5.00/5.00/5.00 present_photon=6.00/6.00/6.00/6.00 total=21.00/21.00/21.00/21.00 "
            "photon_estimated=1 ui_block_pct=10.0 ui_block_delay_ms=0.05 low_latency=1 vsync=1 expired=2 "
            "discarded=3 overflow=4");
  // The last three columns are the record's estimated flag, then low latency and vsync from the
  // arguments.
  EXPECT_EQ(FormatLatencyCsvRow(r, false, true),
            "key,0,0,1000000,3000000,0,6000000,10000000,0,15000000,21000000,1,0,1\n");
}

TEST(LatencyReportTest, TheFirstReportComesFiveSecondsAfterTheFirstCollection) {
  test::LogCapture log;
  auto tracker = MakeTracker();
  const std::int64_t t = 100 * kSecond;
  Complete(*tracker, InputKind::kMouse, t, 1);
  // The first collection was the present at t + 5 ms.
  tracker->MarkPresent(2, t + 5 * kSecond, t + 5 * kSecond + 4 * kMs);
  EXPECT_FALSE(log.Contains("Input latency:"));
  // The present before this one ended 4,999 ms after the window opened, too early for a report.
  // This one makes it exactly 5,000, as span_ms says, and the report then empties the window.
  tracker->MarkPresent(3, t + 5 * kSecond + 5 * kMs, t + 5 * kSecond + 5 * kMs);
  EXPECT_EQ(CountOf(log.Text(), "Input latency: kind=mouse n=1 "), 1u);
  EXPECT_FALSE(log.Contains("kind=key"));
  EXPECT_TRUE(log.Contains(" span_ms=5000 in_flight=0"));
  EXPECT_EQ(tracker->Snapshot().window, 0u);
}

TEST(LatencyReportTest, KeysAddASecondLineAfterTheMouseOne) {
  test::LogCapture log;
  auto tracker = MakeTracker();
  const std::int64_t t = 100 * kSecond;
  Complete(*tracker, InputKind::kKey, t, 1);
  Complete(*tracker, InputKind::kKey, t + 10 * kMs, 2);
  tracker->MarkInput(InputKind::kMouse, t + 20 * kMs);
  // The mouse line is written even with n=0. The mouse input above has only its first mark, so
  // both lines count it as one in flight.
  tracker->MarkPresent(3, t + 6 * kSecond, t + 6 * kSecond);
  const std::string text = log.Text();
  const auto mouse = text.find("Input latency: kind=mouse n=0 input_tick=0.00/0.00/0.00/0.00");
  const auto key = text.find("Input latency: kind=key n=2 input_tick=1.00/1.00/1.00/1.00");
  ASSERT_NE(mouse, std::string::npos) << text;
  ASSERT_NE(key, std::string::npos) << text;
  EXPECT_LT(mouse, key);
  EXPECT_EQ(CountOf(text, "in_flight=1"), 2u);
}

TEST(LatencyReportTest, PaintsBlockingOneMillisecondAtAHundredASecondAreTenPercent) {
  test::LogCapture log;
  auto tracker = MakeTracker();
  const std::int64_t t = 100 * kSecond;
  Complete(*tracker, InputKind::kMouse, t, 1);
  // The first collection opened the window at t + 5 ms; 500 paints follow.
  const std::int64_t start = t + 5 * kMs;
  // Each present blocks 1 ms out of 10, which is 10 percent. An input arriving during a block
  // waits 0.5 ms on average, so over all inputs the mean is 0.1 * 0.5 = 0.05 ms. The 500th present
  // ends 5,000 ms after the window opened and brings the report.
  for (int i = 1; i <= 500; ++i) {
    const std::int64_t present = start + i * 10 * kMs;
    tracker->MarkPresent(10 + i, present - 1 * kMs, present);
  }
  EXPECT_TRUE(log.Contains(" ui_block_pct=10.0 ui_block_delay_ms=0.05 low_latency=0 vsync=1 ")) << log.Text();
}

TEST(LatencyReportTest, WithoutPresentsThereIsNoReport) {
  test::LogCapture log;
  auto tracker = MakeTracker();
  // The inputs span 9.9 seconds, longer than the report interval, yet inputs alone bring no
  // report.
  for (int i = 0; i < 100; ++i) tracker->MarkInput(InputKind::kKey, i * 100 * kMs);
  EXPECT_FALSE(log.Contains("Input latency:"));
}

TEST(LatencyCsvTest, EveryCompletedRecordIsARowAndThePathIsReadOnce) {
  test::TempDir dir;
  const auto path = dir.path() / "latency.csv";
  std::string option = kuv::PathToUtf8(path);
  auto tracker = std::make_unique<LatencyTracker>(
      LatencySettings{[&option] { return option; }, [] { return true; }, [] { return true; }, kFrequency, {}});
  const std::int64_t t = 100 * kSecond;
  Complete(*tracker, InputKind::kKey, t, 1);
  // The tracker sees option by reference, so a second look at the path would send the next row to
  // other.csv.
  option = kuv::PathToUtf8(dir.path() / "other.csv");
  Complete(*tracker, InputKind::kMouse, t + 10 * kMs, 2);
  tracker->DrainCsv();
  const std::string csv = ReadFile(path);
  EXPECT_EQ(csv, std::string(kLatencyCsvHeader) +
                     "\nkey,100000000000,0,100001000000,100002000000,1,100003000000,100004000000,1,100005000000,"
                     "100008000000,0,1,1\n"
                     "mouse,100010000000,0,100011000000,100012000000,2,100013000000,100014000000,2,100015000000,"
                     "100018000000,0,1,1\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.csv"));
}

TEST(LatencyCsvTest, OnlyAMissingEmptyOrEarlierLatencyFileIsReplaced) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    bool replaced;
  };
  const Case cases[] = {
      {"missing.csv", std::nullopt, true},
      {"empty.csv", std::string(), true},
      {"earlier.csv", std::string(kLatencyCsvHeader) + "\nkey,1,2,3,4,5,6,7,8,9,10,0,0,0\n", true},
      {"earlier_crlf.csv", std::string(kLatencyCsvHeader) + "\r\n", true},
      {"notes.txt", std::string("my notes\n"), false},
      {"other.csv", std::string("seq,sim_ticks,steps,bytes,hash\n1,2,3,4,5\n"), false},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    const auto path = dir.path() / c.name;
    if (c.existing) dir.Write(c.name, *c.existing);
    auto tracker = MakeTracker(kuv::PathToUtf8(path));
    Complete(*tracker, InputKind::kKey, 100 * kSecond, 1);
    // The second record shows that the file is judged once: a replaced file keeps both rows, and a
    // refused one is reported a single time.
    Complete(*tracker, InputKind::kKey, 101 * kSecond, 2);
    tracker->DrainCsv();
    const std::string csv = ReadFile(path);
    if (c.replaced) {
      EXPECT_EQ(csv.rfind(std::string(kLatencyCsvHeader) + "\nkey,100000000000,", 0), 0u) << c.name;
      EXPECT_EQ(CountOf(csv, "\nkey,"), 2u) << c.name;
      // The records are one second apart, short of the report interval, so no summary line can be
      // mistaken for a complaint about the file.
      EXPECT_FALSE(log.Contains("Input latency:")) << c.name;
    } else {
      EXPECT_EQ(csv, *c.existing) << c.name;
      EXPECT_EQ(CountOf(log.Text(), "Input latency: " + kuv::PathToUtf8(path) +
                                        " exists and is not an input-latency CSV; no CSV is written"),
                1u)
          << c.name;
    }
  }
  test::LogCapture log;
  // The folder does not exist, so opening fails; two completed records still give one report.
  auto tracker = MakeTracker(kuv::PathToUtf8(dir.path() / "no_folder" / "latency.csv"));
  Complete(*tracker, InputKind::kKey, 100 * kSecond, 1);
  Complete(*tracker, InputKind::kKey, 101 * kSecond, 2);
  tracker->DrainCsv();
  EXPECT_EQ(CountOf(log.Text(), "Input latency: cannot open "), 1u);
}

// What a test stream took; outlives the stream, which the writer closes.
struct Written {
  std::mutex mutex;
  std::string text;
  int writes = 0;
  std::string Text() {
    std::lock_guard lock(mutex);
    return text;
  }
};

// A stream buffer that takes `capacity` bytes and refuses the rest, and
// holds every write until `release` is ready.
class TestBuffer final : public std::streambuf {
 public:
  TestBuffer(std::size_t capacity, std::shared_future<void> release, std::shared_ptr<Written> written)
      : capacity_(capacity), release_(std::move(release)), written_(std::move(written)) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    // The wait comes before the lock, so Text() can still be called while a write is held back.
    release_.wait();
    std::lock_guard lock(written_->mutex);
    ++written_->writes;
    if (count <= 0) return 0;
    const std::size_t used = written_->text.size();
    // Guards the unsigned subtraction once the buffer is full.
    const std::size_t room = used < capacity_ ? capacity_ - used : 0;
    const std::size_t taken = std::min(room, static_cast<std::size_t>(count));
    written_->text.append(std::string_view(data, taken));
    // Returning fewer bytes than asked makes the stream set its bad state, which is how a failed
    // write becomes visible to the writer.
    return static_cast<std::streamsize>(taken);
  }
  int_type overflow(int_type c) override {
    // No put area is set, so single characters arrive here and go through the same capacity check.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  const std::size_t capacity_;
  std::shared_future<void> release_;
  std::shared_ptr<Written> written_;
};

class TestStream final : public std::ostream {
 public:
  TestStream(std::size_t capacity, std::shared_future<void> release, std::shared_ptr<Written> written)
      : std::ostream(nullptr), buffer_(capacity, std::move(release), std::move(written)) {
    // The base is built before buffer_, so it starts with no buffer and in a bad state; setting
    // the buffer here also clears that state.
    rdbuf(&buffer_);
  }

 private:
  TestBuffer buffer_;
};

std::shared_future<void> Released() {
  std::promise<void> released;
  // The shared state outlives the promise, so a stream given this future never blocks.
  released.set_value();
  return released.get_future().share();
}

TEST(LatencyCsvTest, AFailedWriteIsReportedOnceAndEndsTheCsv) {
  test::LogCapture log;
  auto written = std::make_shared<Written>();
  // Room for the header line and 40 bytes, less than one row, so the first row is cut short and
  // the four later records find the CSV already ended.
  const std::size_t capacity = kLatencyCsvHeader.size() + 1 + 40;
  auto tracker = MakeTracker("latency.csv", [&](const std::filesystem::path&) -> std::unique_ptr<std::ostream> {
    return std::make_unique<TestStream>(capacity, Released(), written);
  });
  for (int i = 0; i < 5; ++i) {
    Complete(*tracker, InputKind::kKey, (100 + i) * kSecond, i + 1);
    tracker->DrainCsv();
  }
  EXPECT_EQ(CountOf(log.Text(), "Input latency: cannot write latency.csv; the CSV stops"), 1u);
  // The header and the first row's start went out; nothing after the failure.
  EXPECT_EQ(written->Text().size(), capacity);
  const int writes = written->writes;
  Complete(*tracker, InputKind::kKey, 200 * kSecond, 9);
  tracker->DrainCsv();
  EXPECT_EQ(written->writes, writes);
}

TEST(LatencyCsvTest, APresentDoesNotWaitForTheDisk) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  auto written = std::make_shared<Written>();
  std::atomic<bool> opened{false};
  auto tracker = MakeTracker("latency.csv", [&](const std::filesystem::path&) -> std::unique_ptr<std::ostream> {
    opened = true;
    return std::make_unique<TestStream>(1 << 20, released, written);
  });
  // Every write blocks until released, the header's included: the marks and
  // their collections go on meanwhile.
  auto marks = std::async(std::launch::async, [&] {
    for (int i = 0; i < 4; ++i) Complete(*tracker, InputKind::kKey, (100 + i) * kSecond, i + 1);
  });
  // The marks run on another thread so that one stuck behind a write ends as a failed check after
  // 20 seconds and not as a hang.
  const bool went_on = marks.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Must come before the drain, which would otherwise wait for writes that are still held back.
  release.set_value();
  marks.wait();
  EXPECT_TRUE(went_on);
  tracker->DrainCsv();
  EXPECT_TRUE(opened);
  const std::string rows = written->Text();
  EXPECT_EQ(CountOf(rows, "\nkey,"), 4u);
  // In completion order.
  EXPECT_LT(rows.find("key,100000000000,"), rows.find("key,101000000000,"));
  // The rows were queued while the writes were held, so this also checks that the backlog keeps
  // its order.
  EXPECT_LT(rows.find("key,102000000000,"), rows.find("key,103000000000,"));
}

}  // namespace
}  // namespace qel::latency
