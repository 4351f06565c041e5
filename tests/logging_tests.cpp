/*
 * Checks logging from category ids and levels through the sinks to the text in the log file,
 * including messages logged before any sink exists. Loggers, sinks and levels are shared by the
 * whole process, so the Logging fixture sets them up, adds a capture sink to read back from, and
 * drops the sinks at the end. The EarlyLogging tests do without the fixture, because its set-up
 * would spoil the state they start from. Files are read after FlushLogging, except in the test
 * that waits for the file to follow by itself.
 */
#include "kuv/logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/cvar.h"
#include "kuv/log_capture_sink.h"
#include "test_support/temp_dir.h"

namespace kuv {
namespace {

struct Record {
  std::string logger;
  std::string text;
  spdlog::level::level_enum level;
};

// Copies the records, oldest first, and lets go of the lock on return, so the caller can compare
// them and log again without holding up the sink. With head 3 and count 3 it reads slots 0, 1 and
// 2.
std::vector<Record> Records(LogCaptureSink& sink) {
  std::lock_guard lock(sink.ring_mutex);
  std::vector<Record> records;
  for (std::uint64_t i = 0; i < sink.count; ++i) {
    const auto& entry = sink.entries[(sink.head - sink.count + i) % LogCaptureSink::kCapacity];
    records.push_back({entry.logger, entry.text, entry.level});
  }
  return records;
}

// A file that cannot be opened gives an empty string instead of an error, which lets the follow
// test poll with it.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// GetLogger registers a category it does not know yet, so asking for a level can also create the
// logger.
spdlog::level::level_enum LevelOf(std::string_view category) { return GetLogger(category)->level(); }

// Every test starts with the levels at their defaults and a capture sink of
// its own; the sinks are dropped afterwards.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLogging(BuildLogConfig(nullptr, "info", {}));
    capture_ = std::make_shared<LogCaptureSink>();
    capture_->set_pattern("%v");
    // A later InitLogging within a test keeps this sink; several tests call it again and then read
    // its messages from capture_.
    AddSink(capture_);
  }
  void TearDown() override {
    // Puts back the option that one test changes; the shutdown after it then drops the sinks, and
    // an open log file with them.
    cvar::ResetToDefault("log_level");
    ShutdownLogging();
  }

  std::shared_ptr<LogCaptureSink> capture_;
};

TEST_F(Logging, CategoryIdsAreStableAndUnknownIdsHaveNoLogger) {
  const LogCategoryId core = RegisterLogCategory("core");
  const LogCategoryId cpu = RegisterLogCategory("cpu");
  EXPECT_NE(core, cpu);
  ASSERT_NE(GetLoggerRaw(core), nullptr);
  ASSERT_NE(GetLoggerRaw(cpu), nullptr);
  EXPECT_EQ(GetLoggerRaw(core)->name(), "core");
  EXPECT_EQ(GetLoggerRaw(cpu)->name(), "cpu");

  const LogCategoryId fresh = RegisterLogCategory("tests.ids");
  EXPECT_NE(fresh, core);
  EXPECT_NE(fresh, cpu);
  EXPECT_EQ(RegisterLogCategory("tests.ids"), fresh);
  // The same object is required, not just the same name: a level set through one way in has to
  // show through the other.
  EXPECT_EQ(GetLogger("tests.ids").get(), GetLoggerRaw(fresh));
  EXPECT_EQ(GetLogger("core").get(), GetLoggerRaw(core));

  // Id 0 and ids beyond the last one must answer null and not read outside the table. The largest
  // value would catch an index calculation that wraps.
  EXPECT_EQ(GetLoggerRaw(0), nullptr);
  EXPECT_EQ(GetLoggerRaw(fresh + 1000), nullptr);
  EXPECT_EQ(GetLoggerRaw(0xFFFFFFFFu), nullptr);
}

TEST_F(Logging, ConcurrentRegistrationAgreesOnIds) {
  constexpr int kThreads = 8;
  constexpr int kNames = 40;
  // Sized in full beforehand, so each thread writes only to its own row and the table needs no
  // lock.
  std::vector<std::vector<LogCategoryId>> seen(kThreads, std::vector<LogCategoryId>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      // 7 and 40 share no factor, so each thread meets each of the 40 names once. Thread 1, for
      // example, starts with 13, 20, 27, 34, 1.
      for (int n = 0; n < kNames; ++n) {
        // Each thread walks the names in a different order.
        const int name = (n * 7 + t * 13) % kNames;
        seen[t][name] = RegisterLogCategory("tests.concurrent." + std::to_string(name));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<LogCategoryId> distinct(seen[0].begin(), seen[0].end());
  // 40 distinct ids mean that no two names share one; the comparison below extends this to the
  // other threads.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNames));
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST_F(Logging, AddedSinkSeesLoggersCreatedBeforeAndAfter) {
  const auto before = GetLogger("tests.before");
  auto late_sink = std::make_shared<LogCaptureSink>();
  late_sink->set_pattern("[%n] %v");
  // Comes after tests.before exists and before tests.after does, so the sink has to be attached to
  // living loggers as well as to new ones.
  AddSink(late_sink);
  const auto after = GetLogger("tests.after");

  GetLogger("core")->info("one");
  GetLoggerRaw(RegisterLogCategory("cpu"))->info("two");
  before->info("three");
  after->info("four");

  const std::vector<Record> expected = {
      {"core", "[core] one", spdlog::level::info},
      {"cpu", "[cpu] two", spdlog::level::info},
      {"tests.before", "[tests.before] three", spdlog::level::info},
      {"tests.after", "[tests.after] four", spdlog::level::info},
  };
  const auto records = Records(*late_sink);
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].logger, expected[i].logger);
    EXPECT_EQ(records[i].text, expected[i].text);
  }
  // The sink added first must have received the same four records: a new sink joins the others and
  // does not replace them.
  EXPECT_EQ(Records(*capture_).size(), expected.size());
}

TEST(LogLevels, NamesParseToSpdlogLevels) {
  struct Case {
    std::string_view name;
    std::optional<int> level;
  };
  const Case cases[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
      {"critical", spdlog::level::critical}, {"off", spdlog::level::off}, {"", std::nullopt},
      {"Info", std::nullopt},          {"verbose", std::nullopt},       {"info ", std::nullopt},
  };
  // Names match exactly: "Info" with a capital and "info " with a space give no level, while
  // "warn" and "warning" give the same one.
  for (const Case& c : cases) EXPECT_EQ(ParseLogLevel(c.name), c.level) << c.name;
}

TEST(LogLevels, CategoryLevelsComeFromTheLogLevelsTable) {
  struct Case {
    const char* name;
    std::string_view contents;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"table", "log_level = \"warn\"\n[log_levels]\ncore = \"debug\"\n\"gpu.native\" = \"trace\"\n",
       {{"core", "debug"}, {"gpu.native", "trace"}}},
      {"non-string values", "[log_levels]\ncore = 3\ncpu = \"error\"\naudio = true\n[log_levels.sub]\nx = \"info\"\n",
       {{"cpu", "error"}}},
      {"no table", "log_level = \"debug\"\n", {}},
      {"not a table", "log_levels = \"debug\"\n", {}},
      {"damaged", "[log_levels\ncore = \"debug\"\n", {}},
      {"empty", "", {}},
  };
  qel::test::TempDir dir;
  // Entries that are not strings are skipped one by one: in the second row core, audio and the
  // sub-table fall away and cpu stays. A file that does not parse gives an empty map and no
  // exception.
  for (const Case& c : cases) {
    const auto path = dir.Write(std::string(c.name) + ".toml", c.contents);
    EXPECT_EQ(ParseCategoryLevelsFromConfig(path), c.expected) << c.name;
  }
  // A missing file, and below it a folder in place of a file, also give an empty map, so the
  // caller need not check the path first.
  EXPECT_TRUE(ParseCategoryLevelsFromConfig(dir.path() / "missing.toml").empty());
  EXPECT_TRUE(ParseCategoryLevelsFromConfig(dir.path()).empty());
}

TEST(LogConfig, BuiltFromTheOptions) {
  // A null file name leaves log_file unset. app_name and log_folder stay empty for the caller to
  // fill in, as LogFileIsWrittenAndTruncated does.
  const LogConfig without_file = BuildLogConfig(nullptr, "debug", {{"cpu", "warn"}});
  EXPECT_FALSE(without_file.log_file.has_value());
  EXPECT_EQ(without_file.level, "debug");
  EXPECT_EQ(without_file.category_levels, (std::map<std::string, std::string>{{"cpu", "warn"}}));
  EXPECT_TRUE(without_file.app_name.empty());
  EXPECT_TRUE(without_file.log_folder.empty());

  EXPECT_EQ(BuildLogConfig("run.log", "info", {}).log_file, std::optional<std::string>("run.log"));
}

TEST_F(Logging, InitLoggingAppliesGlobalAndCategoryLevels) {
  // "loud" is not a level, so core falls back to the global warn and a warning about the entry is
  // logged.
  InitLogging(BuildLogConfig(nullptr, "warn", {{"cpu", "trace"}, {"tests.late", "error"}, {"core", "loud"}}));
  EXPECT_EQ(LevelOf("core"), spdlog::level::warn);
  EXPECT_EQ(LevelOf("cpu"), spdlog::level::trace);
  EXPECT_EQ(LevelOf("tests.other"), spdlog::level::warn);
  // A category listed before it exists gets its level when it registers.
  EXPECT_EQ(LevelOf("tests.late"), spdlog::level::err);

  GetLogger("core")->info("hidden");
  GetLogger("cpu")->trace("shown");
  const auto records = Records(*capture_);
  // The info line is below core's level of warn and is dropped, which leaves the warning about
  // 'loud' and the trace line on cpu.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_NE(records[0].text.find("'loud'"), std::string::npos) << records[0].text;
  EXPECT_EQ(records[1].text, "shown");

  // An unknown global level falls back to info, and the empty category map takes away the trace
  // level that cpu had.
  InitLogging(BuildLogConfig(nullptr, "chatty", {}));
  EXPECT_EQ(LevelOf("core"), spdlog::level::info);
  EXPECT_EQ(LevelOf("cpu"), spdlog::level::info);
  EXPECT_NE(Records(*capture_).back().text.find("Unknown log level 'chatty'"), std::string::npos);
}

TEST_F(Logging, LogLevelOptionChangesTheGlobalLevel) {
  InitLogging(BuildLogConfig(nullptr, "info", {{"cpu", "error"}}));
  RegisterLogLevelCallback();
  // Registering a second time must change nothing: the levels below have to come out as after one
  // call.
  RegisterLogLevelCallback();

  struct Case {
    std::string_view value;
    spdlog::level::level_enum core;
  };
  const Case cases[] = {{"debug", spdlog::level::debug}, {"off", spdlog::level::off}, {"warn", spdlog::level::warn}};
  for (const Case& c : cases) {
    ASSERT_TRUE(cvar::SetFlagByName("log_level", c.value)) << c.value;
    EXPECT_EQ(LevelOf("core"), c.core) << c.value;
    // The first round creates this logger after the option has changed; the later rounds change it
    // as an existing one.
    EXPECT_EQ(LevelOf("tests.callback"), c.core) << c.value;
    // A category with a level of its own keeps it whatever the global level becomes, even off.
    EXPECT_EQ(LevelOf("cpu"), spdlog::level::err) << c.value;
  }
}

TEST_F(Logging, LogFileIsWrittenAndTruncated) {
  qel::test::TempDir dir;
  struct Case {
    const char* name;
    LogConfig config;
    std::filesystem::path file;
    bool earlier_run;
  };
  LogConfig in_folder = BuildLogConfig(nullptr, "info", {});
  // With no file name given, the path is made from these two, as folder/qeltest.log, and the
  // missing folders are created.
  in_folder.app_name = "qeltest";
  in_folder.log_folder = (dir.path() / "nested" / "logs").string();
  const std::filesystem::path explicit_file = dir.path() / "chosen" / "run.log";
  const Case cases[] = {
      {"new folder", in_folder, dir.path() / "nested" / "logs" / "qeltest.log", false},
      {"earlier file", BuildLogConfig(explicit_file.string().c_str(), "info", {}), explicit_file, true},
  };
  for (const Case& c : cases) {
    // Written before InitLogging opens the file, so that its absence afterwards shows the
    // truncation. Write is given the path relative to the temporary folder.
    if (c.earlier_run) dir.Write(std::filesystem::relative(c.file, dir.path()).string(), "left from the last run\n");
    InitLogging(c.config);
    GetLogger("core")->info("hello from {}", c.name);
    // The macro records the source file and line, so this line ends with a position, which the
    // pattern below looks for; the plain call above records none.
    SPDLOG_LOGGER_INFO(GetLogger("cpu"), "with position");
    FlushLogging();
    const std::string text = ReadFile(c.file);
    EXPECT_EQ(text.find("left from the last run"), std::string::npos) << c.name;
    EXPECT_NE(text.find(std::string("[info] [core] hello from ") + c.name), std::string::npos) << text;
    EXPECT_NE(text.find("[info] [cpu] with position [logging_tests.cpp:"), std::string::npos) << text;
  }
  // Let go of the file so that the folder can be removed.
  ShutdownLogging();
}

// Someone following the file sees a line within about a second, without an
// explicit flush or a warning to force one.
TEST_F(Logging, TheLogFileFollowsWithinASecond) {
  qel::test::TempDir dir;
  const std::filesystem::path file = dir.path() / "run.log";
  InitLogging(BuildLogConfig(file.string().c_str(), "info", {}));
  GetLogger("core")->info("a line to follow");
  bool seen = false;
  // 100 waits of 50 ms allow five seconds, well over the expected one, so a slow machine does not
  // fail the test. The loop ends as soon as the line is seen.
  for (int i = 0; i < 100 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = ReadFile(file).find("a line to follow") != std::string::npos;
  }
  EXPECT_TRUE(seen);
  ShutdownLogging();
}

// Each test runs in a process of its own, so nothing has set up logging yet.
TEST(EarlyLogging, MessagesBeforeTheLogFileReachIt) {
  // No sink exists yet, so the message has to be held until InitLogging opens the file, and then
  // written ahead of the later ones.
  GetLogger("core")->warn("said before any sink");
  InitLoggingEarly();
  GetLogger("core")->warn("said with the console only");
  qel::test::TempDir dir;
  const auto file = dir.path() / "early.log";
  InitLogging(BuildLogConfig(file.string().c_str(), "info", {}));
  GetLogger("core")->warn("said with the file");
  FlushLogging();
  const std::string text = ReadFile(file);
  const auto first = text.find("said before any sink");
  const auto second = text.find("said with the console only");
  const auto third = text.find("said with the file");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_LT(first, second) << text;
  EXPECT_LT(second, third) << text;
  // A second set-up does not replay them again.
  InitLogging(BuildLogConfig(file.string().c_str(), "info", {}));
  FlushLogging();
  // The second InitLogging truncated the same file, so the old line could only be here if it had
  // been replayed.
  EXPECT_EQ(ReadFile(file).find("said before any sink"), std::string::npos);
  ShutdownLogging();
}

TEST(EarlyLogging, TheFirstMessagesAreKeptAndTheDroppedOnesCounted) {
  // Messages 0 to 511 are kept and the rest only counted: 600 - 512 = 88, the number expected in
  // the note below. The note follows the kept messages into the file.
  for (int i = 0; i < 600; ++i) GetLogger("core")->warn("early message {}.", i);
  qel::test::TempDir dir;
  const auto file = dir.path() / "early.log";
  InitLogging(BuildLogConfig(file.string().c_str(), "info", {}));
  FlushLogging();
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("early message 0."), std::string::npos);
  EXPECT_NE(text.find("early message 511."), std::string::npos);
  EXPECT_EQ(text.find("early message 512."), std::string::npos);
  // On failure the last 400 characters are shown; std::min keeps the unsigned subtraction from
  // wrapping when the text is shorter.
  EXPECT_NE(text.find("[core] 88 more messages logged before the log file opened were dropped"), std::string::npos)
      << text.substr(text.size() - std::min<std::size_t>(text.size(), 400));
  ShutdownLogging();
}

TEST_F(Logging, UnopenableLogFileIsReportedAndLoggingGoesOn) {
  qel::test::TempDir dir;
  // A plain file stands where the log's folder would have to be, so opening the log fails whatever
  // rights the user has.
  const auto blocker = dir.Write("not-a-folder", "x");
  InitLogging(BuildLogConfig((blocker / "run.log").string().c_str(), "info", {}));
  const auto records = Records(*capture_);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, spdlog::level::err);
  EXPECT_NE(records.back().text.find("Could not open the log file"), std::string::npos) << records.back().text;

  GetLogger("core")->info("still here");
  // Losing the file must not cost the other sinks their records.
  EXPECT_EQ(Records(*capture_).back().text, "still here");
}

TEST_F(Logging, ShutdownDropsTheSinksAndEarlyInitIsIdempotent) {
  ShutdownLogging();
  GetLogger("core")->info("after shutdown");
  EXPECT_TRUE(Records(*capture_).empty());
  InitLoggingEarly();
  InitLoggingEarly();
  // The fixture still owns the sink after the shutdown, so the same object can be attached again.
  AddSink(capture_);
  GetLogger("core")->info("back");
  // One record: the message logged while no sink was attached is not replayed into a sink added
  // later.
  ASSERT_EQ(Records(*capture_).size(), 1u);
}

}  // namespace
}  // namespace kuv
