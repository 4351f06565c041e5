/*
 * Checks the display trace, which writes one CSV row per call from a clock reading and the back
 * end's present statistics. A fixed clock and a back end with settable statistics make the output
 * predictable, so files can be compared byte for byte. The tests follow a trace from opening its
 * path through buffered rows and the flush at paint 300 to closing, and then the errors that stop
 * it.
 */
#include "native_graphics/presentation/native_display_trace.h"

#include "test_support/fake_render_backend.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace qel::native {
namespace {

// Hands back whatever the test stored. The plain fake behind it has no statistics, which a later
// test relies on.
class StatisticsBackend final : public testing::FakeRenderBackend {
 public:
  NativeBackendDisplayStatistics DisplayStatistics() override { return statistics; }
  NativeBackendDisplayStatistics statistics;
};

// The counters all differ, so two swapped columns would show in a row.
NativeBackendDisplayStatistics SomeStatistics() {
  NativeBackendDisplayStatistics statistics;
  statistics.statistics_status = 0;
  statistics.last_present_status = 0;
  statistics.present_count = 41;
  statistics.present_refresh_count = 77;
  statistics.sync_refresh_count = 78;
  statistics.last_present_count = 42;
  statistics.sync_qpc = 123456789012;
  statistics.available = true;
  return statistics;
}

NativeDisplayTraceClockSource FixedClock() {
  return [] { return NativeDisplayTraceClock{5000000000, 10000000, 1700000000123}; };
}

// Binary mode keeps the carriage returns, which text mode would drop on Windows.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A call that does not throw gives "no error", so a missing exception fails the comparison with
// readable text.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

const std::string kHeaderLine = std::string(kNativeDisplayTraceHeader) + "\r\n";

TEST(NativeDisplayTraceTest, RowsHaveElevenDecimalColumnsAndZeroedStatisticsOnFailure) {
  const NativeDisplayTraceClock clock{5000000000, 10000000, 1700000000123};
  NativeBackendDisplayStatistics failed = SomeStatistics();
  // Printed as a signed number: 0x887A0005 is 2289696773, and minus 2^32 that is -2005270523. The
  // four statistics columns after it become 0, while the last present's status and count are still
  // written.
  failed.statistics_status = static_cast<std::int32_t>(0x887A0005);  // a negative result code
  failed.last_present_status = -1;
  struct Case {
    std::uint64_t sequence;
    NativeBackendDisplayStatistics statistics;
    const char* expected;
  };
  // The second row holds the largest 64-bit sequence, which has to print as unsigned.
  const Case cases[] = {
      {0, SomeStatistics(), "1700000000123,5000000000,10000000,0,0,41,77,78,123456789012,0,42"},
      {18446744073709551615ull, SomeStatistics(),
       "1700000000123,5000000000,10000000,18446744073709551615,0,41,77,78,123456789012,0,42"},
      {9, failed, "1700000000123,5000000000,10000000,9,-2005270523,0,0,0,0,-1,42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNativeDisplayTraceRow(clock, c.sequence, c.statistics), c.expected);
  }
}

TEST(NativeDisplayTraceTest, WritesTheHeaderThenCrlfRowsFlushedEvery300Paints) {
  test::TempDir dir;
  const auto path = dir.path() / "display.csv";
  StatisticsBackend backend;
  backend.statistics = SomeStatistics();
  {
    NativeDisplayTrace trace(path, FixedClock());
    trace.WriteRow(backend, 0, 1);
    // The last argument is the paint number, and the flush goes by it and not by the rows written:
    // paint 299 flushes nothing, paint 300 does so with only three rows. The header waits in the
    // buffer too.
    trace.WriteRow(backend, 3, 299);
    // Buffered: nothing reaches the file before the 300th paint.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    trace.WriteRow(backend, 4, 300);
    EXPECT_EQ(Contents(path), kHeaderLine +
                                  "1700000000123,5000000000,10000000,0,0,41,77,78,123456789012,0,42\r\n"
                                  "1700000000123,5000000000,10000000,3,0,41,77,78,123456789012,0,42\r\n"
                                  "1700000000123,5000000000,10000000,4,0,41,77,78,123456789012,0,42\r\n");
    // Paint 301 is past the flush, so this row reaches the file only when the trace is destroyed
    // at the end of the block.
    trace.WriteRow(backend, 5, 301);
  }
  // Closing writes the rest.
  const std::string last = "1700000000123,5000000000,10000000,5,0,41,77,78,123456789012,0,42\r\n";
  const std::string all = Contents(path);
  // Without this check a short file would make the unsigned subtraction below wrap around.
  ASSERT_GT(all.size(), last.size());
  EXPECT_EQ(all.substr(all.size() - last.size()), last);
}

TEST(NativeDisplayTraceTest, RefusesAnExistingPathAndOneItCannotCreate) {
  test::TempDir dir;
  const auto existing = dir.Write("old.csv", "earlier run");
  EXPECT_EQ(ErrorOf([&] { NativeDisplayTrace(existing, FixedClock()); }), "display trace path exists");
  EXPECT_EQ(Contents(existing), "earlier run");
  // A folder counts as an existing path as well.
  EXPECT_EQ(ErrorOf([&] { NativeDisplayTrace(dir.path(), FixedClock()); }), "display trace path exists");
  const auto missing_folder = dir.path() / "no" / "such" / "trace.csv";
  EXPECT_EQ(ErrorOf([&] { NativeDisplayTrace(missing_folder, FixedClock()); }), "cannot open display trace");
  // The missing parent folders are not created by the failed attempt.
  EXPECT_FALSE(std::filesystem::exists(missing_folder));
}

TEST(NativeDisplayTraceTest, ABackEndWithoutASwapChainStopsTheTrace) {
  test::TempDir dir;
  testing::FakeRenderBackend backend;  // no display statistics
  // Opening succeeds with any back end; the missing statistics are noticed at the first row.
  NativeDisplayTrace trace(dir.path() / "display.csv", FixedClock());
  EXPECT_EQ(ErrorOf([&] { trace.WriteRow(backend, 0, 1); }), "display feedback unavailable on this backend");
}

#ifndef _WIN32
// A file-size limit makes the flush at paint 300 fail.
TEST(NativeDisplayTraceTest, AFailedWriteStopsTheTrace) {
  test::TempDir dir;
  StatisticsBackend backend;
  backend.statistics = SomeStatistics();
  NativeDisplayTrace trace(dir.path() / "display.csv", FixedClock());
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  // The default action of this signal ends the process. Ignored, it lets the write fail with an
  // error that the trace can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  // One row with its line end is 66 bytes, so 64 is too small even without the header. Only the
  // soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error = ErrorOf([&] { trace.WriteRow(backend, 1, 300); });
  // Limit and handler are restored before the check, so the test's own output is not cut off.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error, "display trace write failed");
}
#endif

}  // namespace
}  // namespace qel::native
