/*
 * Checks that the capture sink keeps formatted records in a ring, with level, logger name and
 * text, and overwrites the oldest when it is full. The tests write through a logger but read the
 * ring's fields directly, so they hold ring_mutex while they read. Oldest turns an age into a
 * slot, and SequenceFlag numbers records during formatting, so that the thread test can compare
 * the order of writing with the order in the ring.
 */
#include "kuv/log_capture_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

namespace kuv {
namespace {

// A sink of its own with a logger on it, apart from the runtime's loggers.
struct Fixture {
  explicit Fixture(const char* pattern = "%v") {
    sink->set_pattern(pattern);
    // A new spdlog logger starts at info and would drop debug and trace records.
    logger->set_level(spdlog::level::trace);
  }
  // Must stay above logger: members are initialised in the order of declaration, and logger's
  // initialiser uses sink.
  std::shared_ptr<LogCaptureSink> sink = std::make_shared<LogCaptureSink>();
  std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("capture", sink);
};

// Index 0 is the oldest record still held. With head 1 and count 2048, index 0 gives slot 1 and
// index 2047 gives slot 0; the unsigned subtraction may wrap, which a capacity of 2048 divides
// out. The caller holds ring_mutex for as long as it uses the reference.
const LogCaptureSink::Entry& Oldest(const LogCaptureSink& sink, std::uint64_t index) {
  return sink.entries[(sink.head - sink.count + index) % LogCaptureSink::kCapacity];
}

// Numbers the records as the sink formats them, which it does under its own
// mutex: the numbers follow the order in which writers took that mutex.
class SequenceFlag final : public spdlog::custom_flag_formatter {
 public:
  explicit SequenceFlag(std::uint64_t* next) : next_(next) {}
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    fmt::format_to(std::back_inserter(dest), "{}", (*next_)++);
  }
  // A clone shares the counter through the pointer, so copying the formatter does not restart the
  // numbers.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SequenceFlag>(next_); }

 private:
  std::uint64_t* next_;
};

TEST(LogCaptureSink, StartsEmpty) {
  const auto sink = std::make_shared<LogCaptureSink>();
  std::lock_guard lock(sink->ring_mutex);
  EXPECT_EQ(sink->head, 0u);
  EXPECT_EQ(sink->count, 0u);
  EXPECT_EQ(sink->total, 0u);
  for (const auto& entry : sink->entries) {
    // ASSERT stops at the first wrong slot instead of reporting each one.
    ASSERT_EQ(entry.level, spdlog::level::info);
    ASSERT_TRUE(entry.logger.empty());
    ASSERT_TRUE(entry.text.empty());
  }
}

TEST(LogCaptureSink, RecordCarriesLevelLoggerAndFormattedText) {
  Fixture fixture("<%l|%n> %v");
  fixture.logger->error("broken {}", 7);
  std::lock_guard lock(fixture.sink->ring_mutex);
  ASSERT_EQ(fixture.sink->count, 1u);
  EXPECT_EQ(fixture.sink->entries[0].level, spdlog::level::err);
  EXPECT_EQ(fixture.sink->entries[0].logger, "capture");
  EXPECT_EQ(fixture.sink->entries[0].text, "<error|capture> broken 7");
}

TEST(LogCaptureSink, TrailingLineBreaksAreRemoved) {
  struct Case {
    std::string message;
    std::string stored;
  };
  // The formatter adds its own line break after each of these.
  const Case cases[] = {
      {"plain", "plain"},
      {"windows line\r\n", "windows line"},
      {"several\n\r\n\r", "several"},
      {"inner\r\nbreak", "inner\r\nbreak"},
      {"", ""},
      {"\r\n", ""},
      {std::string(600, 'x') + "\n", std::string(600, 'x')},
  };
  Fixture fixture;
  for (const Case& c : cases) fixture.logger->info(c.message);
  std::lock_guard lock(fixture.sink->ring_mutex);
  // Empty texts take a slot too, and nothing wraps here, so slot i belongs to row i.
  ASSERT_EQ(fixture.sink->count, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(fixture.sink->entries[i].text, cases[i].stored) << i;
}

TEST(LogCaptureSink, RingOverwritesTheOldestRecord) {
  Fixture fixture;
  // One more than the ring holds: m0 to m2047 fill it, then m2048 replaces m0 in slot 0.
  for (int i = 0; i < 2049; ++i) fixture.logger->info("m{}", i);
  const LogCaptureSink& sink = *fixture.sink;
  std::lock_guard lock(fixture.sink->ring_mutex);
  EXPECT_EQ(sink.count, 2048u);
  EXPECT_EQ(sink.head, 1u);
  EXPECT_EQ(sink.total, 2049u);
  EXPECT_EQ(sink.entries[0].text, "m2048");
  EXPECT_EQ(Oldest(sink, 0).text, "m1");
  EXPECT_EQ(Oldest(sink, 2047).text, "m2048");
}

TEST(LogCaptureSink, RecordsFromThreadsKeepTheSinkMutexOrder) {
  constexpr int kThreads = 8;
  // 8 * 200 = 1600 records stay below the capacity of 2048, so nothing is overwritten and head,
  // count and total end equal.
  constexpr int kPerThread = 200;
  // Declared before the fixture so that it outlives the formatter pointing at it.
  std::uint64_t sequence = 0;
  Fixture fixture;
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<SequenceFlag>('Q', &sequence).set_pattern("%Q %v");
  fixture.sink->set_formatter(std::move(formatter));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &fixture] {
      for (int n = 0; n < kPerThread; ++n) fixture.logger->info("{} {}", t, n);
    });
  }
  for (auto& thread : threads) thread.join();

  const LogCaptureSink& sink = *fixture.sink;
  std::lock_guard lock(fixture.sink->ring_mutex);
  ASSERT_EQ(sink.total, static_cast<std::uint64_t>(kThreads * kPerThread));
  EXPECT_EQ(sink.count, sink.total);
  EXPECT_EQ(sink.head, sink.total);
  std::vector<int> next_of_thread(kThreads, 0);
  for (std::uint64_t i = 0; i < sink.count; ++i) {
    unsigned long long stamp = 0;
    int thread = 0;
    int n = 0;
    // A text such as "17 3 5" is stamp 17 on record 5 of thread 3.
    ASSERT_EQ(std::sscanf(Oldest(sink, i).text.c_str(), "%llu %d %d", &stamp, &thread, &n), 3) << i;
    EXPECT_EQ(stamp, i);
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    // Each thread's numbers must run 0, 1, 2 and so on, which shows up lost, doubled or swapped
    // records.
    EXPECT_EQ(n, next_of_thread[thread]++);
  }
}

}  // namespace
}  // namespace kuv
