#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "input_hooks/input_hooks_test_table.h"
#include "test_support/log_capture.h"

namespace qel::input_test {
namespace {

using GuestCallTracesTest = InputHooksTest;

std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// Five different values, so an argument logged twice or in the wrong place changes the expected
// line.
PPCContext Args() {
  PPCContext ctx{};
  ctx.r3.u64 = 1;
  ctx.r4.u64 = 2;
  ctx.r5.u64 = 3;
  ctx.r6.u64 = 4;
  ctx.r7.u64 = 5;
  return ctx;
}

TEST_F(GuestCallTracesTest, EachWrapperLogsItsFirst30CallsWhileTracing) {
  const struct {
    std::uint32_t address;
    const char* line;
  } cases[] = {
      {0x8212EA50, "XamShowSigninUI (sub_8212EA50): args=0x1,0x2,0x3,0x4,0x5 -> r3=0x42"},
      {0x8212EA58, "XamShowDeviceSelectorUI (sub_8212EA58): args=0x1,0x2,0x3,0x4,0x5 -> r3=0x42"},
      {0x821FAF78, "SigninState wrapper (sub_821FAF78): args=0x1,0x2,0x3,0x4,0x5 -> r3=0x42"},
      {0x821FB068, "XamContentCreateEx wrapper (sub_821FB068): args=0x1,0x2,0x3,0x4,0x5 -> r3=0x42"},
      {0x8212EA48, "XamNotifyCreateListener (sub_8212EA48): args=0x1,0x2,0x3,0x4,0x5 -> r3=0x42"},
      {0x823E4F88, "XamUserReadProfileSettings wrapper (sub_823E4F88): args=0x1,0x2,0x3,0x4,0x5 -> r3=0x42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    qel::test::LogCapture log;
    FLAGS_qel_trace_input_storage_() = false;
    Guest::traced_calls = 0;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Call(c.address, Args()).r3.u32, 0x42u);
    EXPECT_EQ(input::TraceCountForTest(c.address), 0u);
    FLAGS_qel_trace_input_storage_() = true;
    // From several threads: exactly 30 lines, every call counted.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) Call(c.address, Args());
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Guest::traced_calls.load(), 205);
    EXPECT_EQ(Count(log.Text(), c.line), 30u);
    EXPECT_EQ(input::TraceCountForTest(c.address), 200u);
  }
}

TEST_F(GuestCallTracesTest, NotificationsAreCountedOnlyWhenTakenAndTheirIdIsReadChecked) {
  FLAGS_qel_trace_input_storage_() = true;
  for (const std::uint32_t address : {0x82178568u, 0x820A6B10u}) {
    SCOPED_TRACE(address);
    qel::test::LogCapture log;
    PPCContext ctx = Args();
    ctx.r5.u64 = kGuestArea + 0x800;
    Guest::notify_result = 0;
    Call(address, ctx);
    EXPECT_EQ(input::TraceCountForTest(address), 0u);
    Guest::notify_result = 1;
    Call(address, ctx);
    const std::string name = address == 0x82178568u ? "sub_82178568" : "sub_820A6B10";
    EXPECT_TRUE(log.Contains("XNotifyGetNext (" + name + "): args=0x1,0x2,0x40000800,0x4 -> r3=0x1 id=0x11"));
    // Unmapped, read-protected or null: id 0, no fault.
    for (const std::uint32_t id_address : {kUnmapped, 0xFFFFFFFEu, 0u}) {
      // 0xFFFFFFFE is two bytes below the end of the 32-bit space, so a four-byte id there would
      // run past it. With the one counted call above, these three make 4.
      ctx.r5.u64 = id_address;
      Call(address, ctx);
    }
    EXPECT_EQ(Count(log.Text(), "-> r3=0x1 id=0x0"), 3u);
    EXPECT_EQ(input::TraceCountForTest(address), 4u);
  }
}

}  // namespace
}  // namespace qel::input_test
