/*
 * Checks how a raw list of CPU set entries becomes a table of performance and other cores, and how
 * that table and a mode flag steer the QoS of native threads. The table tests build the bytes by
 * hand, damaged ones included, and compare counts, ids and core classes. The thread tests hand
 * such a table to the code under test, put recording fakes in place of the system calls, and read
 * the outcome from the log and the fakes. QoS is applied once per thread, so these tests start a
 * new thread for each role they apply.
 */
#include "native_graphics/bridge/hook_timing/processor_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hook_timing/hook_timing_fixture.h"
#include "native_graphics/bridge/hook_timing/thread_qos.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace hook_timing_test;

// SYSTEM_CPU_SET_INFORMATION entries as the system lays them out.
struct CpuSetBuilder {
  // Appends one entry with its fields at fixed offsets: size at 0, type 0 at 4, id at 8, group at
  // 12, logical index at 14, efficiency class at 18. A stated size of 0, 12 or 0x7FFFFFFF still
  // appends 32 bytes.
  CpuSetBuilder& Set(std::uint32_t id, std::uint16_t group, std::uint8_t logical, std::uint8_t efficiency,
                     std::uint32_t size = 32) {
    // A damaged size field does not change how many bytes the entry has.
    std::vector<std::uint8_t> entry(size >= 20 && size <= 64 ? size : 32, 0);
    Put32(entry, 0, size);
    Put32(entry, 4, 0);
    Put32(entry, 8, id);
    entry[12] = static_cast<std::uint8_t>(group);
    entry[13] = static_cast<std::uint8_t>(group >> 8);
    entry[14] = logical;
    entry[18] = efficiency;
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    return *this;
  }
  // An entry of another type, filled with 0xEE so that reading it as a CPU set would give a wrong
  // id. The size must be at least 8 to hold the two words written here.
  CpuSetBuilder& Other(std::uint32_t size) {
    std::vector<std::uint8_t> entry(size, 0xEE);
    Put32(entry, 0, size);
    Put32(entry, 4, 7);
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    return *this;
  }
  static void Put32(std::vector<std::uint8_t>& at, std::size_t offset, std::uint32_t value) {
    std::memcpy(at.data() + offset, &value, 4);
  }
  std::vector<std::uint8_t> bytes;
};

// The 24-byte entry between the CPU sets has to be stepped over by its own size, or 0x102 and
// 0x103 would not be found.
TEST(ProcessorTable, AHybridProcessor) {
  const auto info = CpuSetBuilder{}
                        .Set(0x100, 0, 0, 1)
                        .Set(0x101, 0, 1, 1)
                        .Other(24)
                        .Set(0x102, 0, 2, 0)
                        .Set(0x103, 1, 3, 0)
                        .bytes;
  const ProcessorTable table = BuildProcessorTable(info);
  EXPECT_TRUE(table.hybrid());
  EXPECT_EQ(table.highest_class, 1);
  EXPECT_EQ(table.lowest_class, 0);
  EXPECT_EQ(table.performance_cpu_sets, (std::vector<std::uint32_t>{0x100, 0x101}));
  EXPECT_EQ(table.performance_logical, 2u);
  EXPECT_EQ(table.other_logical, 2u);
  // Logical 3 of group 1 lands at 64 + 3 = 67, so the table needs 68 places.
  ASSERT_EQ(table.by_logical.size(), 68u) << "group 1 starts at 64";
  struct Case {
    std::uint32_t logical;
    std::uint32_t core_class;
  };
  // Place 3 lies in the gap between the groups, and 68 and 1000 lie past the end of the table; all
  // three answer unknown.
  for (const Case c : {Case{0, kCorePerformance}, Case{1, kCorePerformance}, Case{2, kCoreLower}, Case{67, kCoreLower},
                       Case{3, kCoreUnknown}, Case{68, kCoreUnknown}, Case{1000, kCoreUnknown}}) {
    EXPECT_EQ(CoreClassOf(table, c.logical), c.core_class) << c.logical;
  }
}

// With a single class the highest equals the lowest, so class 0 counts as performance here
// although it is the lower class in the hybrid table.
TEST(ProcessorTable, AFlatProcessorHasOnlyPerformanceCores) {
  const ProcessorTable table = BuildProcessorTable(CpuSetBuilder{}.Set(1, 0, 0, 0).Set(2, 0, 1, 0).bytes);
  EXPECT_FALSE(table.hybrid());
  EXPECT_EQ(table.performance_logical, 2u);
  EXPECT_EQ(table.other_logical, 0u);
  EXPECT_EQ(CoreClassOf(table, 1), kCorePerformance);
}

TEST(ProcessorTable, DamagedBuffersEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t listed;
  };
  std::vector<std::uint8_t> cut = CpuSetBuilder{}.Set(1, 0, 0, 0).Set(2, 0, 1, 0).bytes;
  // Leaves 54 bytes: the second entry starts at 32 and claims 32 more, but only 22 remain.
  cut.resize(cut.size() - 10);
  std::vector<std::uint8_t> tail = CpuSetBuilder{}.Set(1, 0, 0, 0).bytes;
  tail.resize(tail.size() + 7, 0xFF);  // fewer than 8 bytes left
  const Case cases[] = {
      {"empty", {}, 0},
      {"cut inside the second entry", cut, 1},
      {"a short tail", tail, 1},
      {"a zero-sized entry", CpuSetBuilder{}.Set(1, 0, 0, 0).Set(2, 0, 1, 0, 0).Set(3, 0, 2, 0).bytes, 1},
      {"an overlong entry", CpuSetBuilder{}.Set(1, 0, 0, 0).Set(2, 0, 1, 0, 0x7FFFFFFF).bytes, 1},
      {"a CPU set too short for its fields", CpuSetBuilder{}.Set(1, 0, 0, 0).Set(2, 0, 1, 0, 12).bytes, 1},
  };
  for (const Case& c : cases) {
    const ProcessorTable table = BuildProcessorTable(c.bytes);
    // The sound entry before the damage still counts; what comes after it does not, such as the
    // third entry behind the zero-sized one.
    EXPECT_EQ(table.performance_logical + table.other_logical, c.listed) << c.what;
  }
}

struct FakeQos {
  static inline int throttling_calls = 0;
  static inline std::vector<std::uint32_t> selected;
  static bool Throttling() {
    ++throttling_calls;
    return true;
  }
  // Copies the ids, since the span is a view that need not outlive the call.
  static bool Select(std::span<const std::uint32_t> sets) {
    selected.assign(sets.begin(), sets.end());
    return true;
  }
  static std::uint64_t Id() { return 4242; }
};
const ThreadQosPlatform kFakeQos{&FakeQos::Throttling, &FakeQos::Select, &FakeQos::Id};

class ThreadQosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeQos::throttling_calls = 0;
    FakeQos::selected.clear();
    SetThreadQosPlatformForTest(&kFakeQos);
    ResetThreadQosForTest();
  }
  // The tables are locals of the test bodies, so the pointer to one must not carry over into the
  // next test.
  void TearDown() override {
    FLAGS_qel_native_thread_qos_storage_() = 2;
    SetProcessorTableForTest(nullptr);
    SetThreadQosPlatformForTest(nullptr);
  }
  // The join makes the fakes' plain static fields readable by the test without a lock.
  static void ApplyOnFreshThread(NativeThreadRole role) {
    std::thread thread([role] {
      ApplyNativeThreadQos(role);
      ApplyNativeThreadQos(role);  // once per thread
    });
    thread.join();
  }
};

TEST_F(ThreadQosTest, ModeZeroLogsTheProcessLineOnly) {
  const ProcessorTable table = BuildProcessorTable(CpuSetBuilder{}.Set(1, 0, 0, 0).bytes);
  SetProcessorTableForTest(&table);
  FLAGS_qel_native_thread_qos_storage_() = 0;
  qel::test::LogCapture log;
  ApplyOnFreshThread(NativeThreadRole::engine);
  ApplyOnFreshThread(NativeThreadRole::render_helper);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Native thread QoS: mode=0 hybrid=false performance_logical=1 other_logical=0"),
            std::string::npos)
      << text;
  // First and last match at the same place mean a single line, though two threads applied a role.
  EXPECT_EQ(text.find("Native thread QoS: mode"), text.rfind("Native thread QoS: mode")) << "once per process";
  EXPECT_EQ(text.find("role="), std::string::npos) << text;
  EXPECT_EQ(FakeQos::throttling_calls, 0);
}

TEST_F(ThreadQosTest, ModesByProcessor) {
  // Ids 7 and 9 have the higher class, so mode 2 must select them and leave 8 out.
  const ProcessorTable hybrid =
      BuildProcessorTable(CpuSetBuilder{}.Set(7, 0, 0, 1).Set(8, 0, 1, 0).Set(9, 0, 2, 1).bytes);
  const ProcessorTable flat = BuildProcessorTable(CpuSetBuilder{}.Set(1, 0, 0, 0).Set(2, 0, 1, 0).bytes);
  struct Case {
    const char* what;
    const ProcessorTable* table;
    std::int32_t mode;
    NativeThreadRole role;
    const char* line;
    std::vector<std::uint32_t> selected;
  };
  const Case cases[] = {
      {"hybrid, mode 2", &hybrid, 2, NativeThreadRole::engine,
       "Native thread QoS: role=engine thread=4242 high_qos=true performance_cpu_sets=true", {7, 9}},
      {"hybrid, mode 1", &hybrid, 1, NativeThreadRole::render_helper,
       "Native thread QoS: role=render_helper thread=4242 high_qos=true performance_cpu_sets=false", {}},
      {"flat, mode 2", &flat, 2, NativeThreadRole::engine,
       "Native thread QoS: role=engine thread=4242 high_qos=true performance_cpu_sets=false", {}},
  };
  for (const Case& c : cases) {
    // Otherwise the first case's ids would still be there when the later cases expect none.
    FakeQos::selected.clear();
    SetProcessorTableForTest(c.table);
    FLAGS_qel_native_thread_qos_storage_() = c.mode;
    qel::test::LogCapture log;
    ApplyOnFreshThread(c.role);
    EXPECT_TRUE(log.Contains(c.line)) << c.what << "\n" << log.Text();
    EXPECT_EQ(FakeQos::selected, c.selected) << c.what;
  }
}

}  // namespace
}  // namespace qel::native
