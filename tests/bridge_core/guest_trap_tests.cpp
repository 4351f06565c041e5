/*
 * Tests what ppc_trap writes to the "cpu" logger for the different trap types. A sink added once
 * for the whole process copies each record, and a test sets the logger's level, raises a trap and
 * drains the sink to see what arrived. Since the sink and the logger outlive a single test, SetUp
 * empties the one and TearDown restores the level of the other.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"

// As the generated code's shared header declares it.
void ppc_trap(PPCContext& ctx, std::uint8_t* base, std::uint16_t type);

namespace qel::native {
namespace {

struct Record {
  std::string logger;
  spdlog::level::level_enum level;
  std::string text;
  std::string file;
  std::string function;
};

// Keeps every record with its source location.
class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> Take() {
    std::lock_guard lock(records_mutex_);
    // Returns the records and leaves the list empty, so a test sees just what was logged since the
    // previous call.
    return std::exchange(records_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    std::lock_guard lock(records_mutex_);
    // The message refers to text that is valid only during this call, so everything is copied into
    // strings. The source names may be null, and a std::string can't be built from a null pointer.
    records_.push_back({std::string(message.logger_name.data(), message.logger_name.size()), message.level,
                        std::string(message.payload.data(), message.payload.size()),
                        message.source.filename ? message.source.filename : "",
                        message.source.funcname ? message.source.funcname : ""});
  }
  // base_sink declares this pure virtual. There is nothing to flush, as the records stay in
  // memory.
  void flush_() override {}

 private:
  std::mutex records_mutex_;
  std::vector<Record> records_;
};

RecordingSink& Sink() {
  // The static initializer runs once, so the sink is added a single time however often Sink is
  // called. A second registration would record each message twice.
  static const std::shared_ptr<RecordingSink> sink = [] {
    auto created = std::make_shared<RecordingSink>();
    kuv::AddSink(created);
    return created;
  }();
  return *sink;
}

class GuestTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kuv::memory::BaseHeap* heap = memory.LookupHeap(0xE0000000);
    ASSERT_NE(heap, nullptr);
    ASSERT_TRUE(heap->AllocFixed(0xE0000000, 0x1000,
                                 kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                 kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
    // The guest text of the service trap, where translated code finds it.
    std::memcpy(memory.virtual_membase() + 0xE0001100ull, "hello, guest", 12);
    // The upper half of r3 is filled on purpose: the trap must use the low 32 bits as the address,
    // or the text would not be found.
    ctx.r3.u64 = 0xFFFFFFFF00000000ull | 0xE0000100;
    ctx.r4.u64 = 12;
    // Drops whatever was logged before the test body starts.
    Sink().Take();
    cpu_logger = kuv::GetLogger("cpu");
    ASSERT_NE(cpu_logger, nullptr);
    saved_level = cpu_logger->level();
  }
  void TearDown() override { cpu_logger->set_level(saved_level); }

  kuv::memory::Memory memory;
  alignas(64) PPCContext ctx{};
  std::shared_ptr<spdlog::logger> cpu_logger;
  spdlog::level::level_enum saved_level = spdlog::level::info;
};

TEST_F(GuestTrapTest, LogsEachTrapTypeAsTheTableSays) {
  struct Case {
    std::uint16_t type;
    std::uint64_t r4;
    bool logged;
    spdlog::level::level_enum level;
    const char* text;
  };
  // Types 20 and 26 log the text at r3, with its length taken from the low 16 bits of r4: 0x10005
  // gives 5 and so "hello". Type 25 is silent, and its level and text are never compared. Types
  // without a meaning of their own, up to the largest 16-bit value, give a warning with the
  // number.
  const Case cases[] = {
      {0, 12, true, spdlog::level::warn, "tw/td trap hit (type 0)"},
      {22, 12, true, spdlog::level::warn, "tw/td trap hit (type 22)"},
      {20, 12, true, spdlog::level::debug, "(service trap) hello, guest"},
      {20, 0x10005, true, spdlog::level::debug, "(service trap) hello"},
      {26, 12, true, spdlog::level::debug, "(service trap) hello, guest"},
      {25, 12, false, spdlog::level::off, ""},
      {21, 12, true, spdlog::level::warn, "Unknown trap type 21"},
      {0xFFFF, 12, true, spdlog::level::warn, "Unknown trap type 65535"},
  };
  // The service text is logged at debug level and would be filtered out under a higher setting.
  cpu_logger->set_level(spdlog::level::debug);
  for (const Case& c : cases) {
    ctx.r4.u64 = c.r4;
    ppc_trap(ctx, memory.virtual_membase(), c.type);
    const std::vector<Record> records = Sink().Take();
    if (!c.logged) {
      EXPECT_TRUE(records.empty()) << c.type;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.type;
    EXPECT_EQ(records[0].logger, "cpu");
    EXPECT_EQ(records[0].level, c.level) << c.type;
    EXPECT_EQ(records[0].text, c.text) << c.type;
    EXPECT_EQ(records[0].file, "generated/default/qelvane_pch");
    EXPECT_EQ(records[0].function, "ppc_trap");
  }
}

TEST_F(GuestTrapTest, TheServiceTextIsLeftOutAboveDebugLevel) {
  cpu_logger->set_level(spdlog::level::info);
  ppc_trap(ctx, memory.virtual_membase(), 20);
  ppc_trap(ctx, memory.virtual_membase(), 26);
  // Take also empties the list, so the count below belongs to the type 22 trap alone. That one is
  // a warning and passes at info level, but not at err.
  EXPECT_TRUE(Sink().Take().empty());
  ppc_trap(ctx, memory.virtual_membase(), 22);
  EXPECT_EQ(Sink().Take().size(), 1u);
  cpu_logger->set_level(spdlog::level::err);
  ppc_trap(ctx, memory.virtual_membase(), 22);
  ppc_trap(ctx, memory.virtual_membase(), 7);
  EXPECT_TRUE(Sink().Take().empty());
}

}  // namespace
}  // namespace qel::native
