/*
 * Covers the queue of first-use events and the log lines made from it. Record adds an event only
 * while the log is enabled, Drain hands over the queued events with the number dropped and starts
 * afresh, and FormatNativeFirstUseLines turns a drain into text for one swap number. Most tests
 * use a log of their own; the last works on the process-wide instance and restores its enabled
 * state.
 */
#include "native_graphics/cache/native_first_use_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support/log_capture.h"

namespace qel::native {
namespace {

TEST(NativeFirstUseLog, DisabledQueuesNothing) {
  NativeFirstUseLog log;
  // A new log starts disabled, so this event is neither queued nor counted as dropped.
  log.Record(NativeFirstUseKind::ShaderCompile, 1.0, "key", "detail");
  const NativeFirstUseDrain drain = log.Drain();
  EXPECT_TRUE(drain.events.empty());
  EXPECT_EQ(drain.dropped, 0u);
}

TEST(NativeFirstUseLog, QueueIsBoundedBetweenDrains) {
  NativeFirstUseLog log;
  log.SetEnabled(true);
  // Fills the queue exactly to its limit; the number in the detail text shows that the last event
  // was kept.
  for (std::size_t i = 0; i < NativeFirstUseLog::kMaxQueuedEvents; ++i) {
    log.Record(NativeFirstUseKind::PipelineWait, 0.5, "k", std::to_string(i));
  }
  NativeFirstUseDrain full = log.Drain();
  EXPECT_EQ(full.events.size(), 16384u);
  EXPECT_EQ(full.events.back().detail, "16383");
  EXPECT_EQ(full.dropped, 0u);

  // The `<=` records one event more than fits, 16385 in all, so exactly one must be dropped.
  for (std::size_t i = 0; i <= NativeFirstUseLog::kMaxQueuedEvents; ++i) {
    log.Record(NativeFirstUseKind::PipelineWait, 0.5, "k", "d");
  }
  const NativeFirstUseDrain over = log.Drain();
  EXPECT_EQ(over.events.size(), 16384u);
  EXPECT_EQ(over.dropped, 1u);
  // One line for each of the 16384 events, plus a closing line that reports the drop.
  const std::vector<std::string> lines = FormatNativeFirstUseLines(9, over);
  ASSERT_EQ(lines.size(), 16385u);
  EXPECT_EQ(lines.back(), "Native first use: swap=9 dropped=1 (queue full)");

  // The drop count is reset by a drain along with the queue.
  const NativeFirstUseDrain after = log.Drain();
  EXPECT_TRUE(after.events.empty());
  EXPECT_EQ(after.dropped, 0u);
}

TEST(NativeFirstUseLog, LinesNameKindAndThread) {
  NativeFirstUseLog log;
  log.SetEnabled(true);
  log.Record(NativeFirstUseKind::PipelineBuild, 1.25, "0123456789abcdef", "source=new vs=1 ps=2");
  // The background mark is set on this thread alone. Joining before the next Record keeps the
  // order of the three events fixed.
  std::thread precompile([&log] {
    SetNativeFirstUseBackgroundThread(true);
    log.Record(NativeFirstUseKind::Precompile, 1234.5678, "batch", "effects=3");
  });
  precompile.join();
  // Times are rounded to three decimals, so 0.0004 prints as 0.000 and 1234.5678 above as
  // 1234.568. Empty key and detail leave their separators in place, hence the trailing space.
  log.Record(NativeFirstUseKind::ShaderDisk, 0.0004, "", "");
  EXPECT_EQ(FormatNativeFirstUseLines(3, log.Drain()),
            (std::vector<std::string>{
                "Native first use: swap=3 kind=pipeline_build ms=1.250 thread=caller key=0123456789abcdef "
                "source=new vs=1 ps=2",
                "Native first use: swap=3 kind=precompile ms=1234.568 thread=background key=batch effects=3",
                "Native first use: swap=3 kind=shader_disk ms=0.000 thread=caller key= ",
            }));
  // The mark set by the other thread must not be visible on the calling one.
  EXPECT_FALSE(NativeFirstUseBackgroundThread());
}

TEST(NativeFirstUseLog, KindTexts) {
  const std::vector<std::string> texts = {"shader_compile", "shader_disk",   "shader_wait",
                                          "pipeline_build", "pipeline_wait", "precompile"};
  // Ties each text to the numeric value of its enumerator, so reordering the enumeration fails
  // here.
  for (std::size_t kind = 0; kind < texts.size(); ++kind) {
    EXPECT_EQ(NativeFirstUseKindText(static_cast<NativeFirstUseKind>(kind)), texts[kind]);
  }
}

TEST(NativeFirstUseLog, SwapLogsTheProcessQueue) {
  NativeFirstUseLog& log = NativeFirstUseLog::Instance();
  const bool was_enabled = log.Enabled();
  log.SetEnabled(true);
  // Discards whatever earlier code left in the shared queue; otherwise the first capture might not
  // be empty.
  log.Drain();
  {
    qel::test::LogCapture capture;
    // A swap without events must log nothing, not even an empty line.
    LogNativeFirstUseEvents(41);
    EXPECT_EQ(capture.Text(), "");
  }
  log.Record(NativeFirstUseKind::ShaderWait, 2.0, "abc", "wait");
  qel::test::LogCapture capture;
  LogNativeFirstUseEvents(42);
  EXPECT_EQ(capture.Text(), "Native first use: swap=42 kind=shader_wait ms=2.000 thread=caller key=abc wait\n");
  log.SetEnabled(was_enabled);
}

}  // namespace
}  // namespace qel::native
