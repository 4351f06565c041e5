// The full-frame post's refusals before it reads the guest: each a false
// result, one counted failure, its rate-limited line and the error text.

#include <gtest/gtest.h>

#include <string>

#include "native_graphics/hooks/post/native_full_frame_post.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

class FullFramePostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FLAGS_qel_native_shader_bridge_storage_() = shader_bridge_;
    FLAGS_qel_native_seam_draws_storage_() = seam_draws_;
  }
  bool shader_bridge_ = FLAGS_qel_native_shader_bridge_storage_();
  bool seam_draws_ = FLAGS_qel_native_seam_draws_storage_();
};

TEST_F(FullFramePostTest, EachRefusalIsFalseWithOneCountedFailureAndItsText) {
  struct Case {
    bool shader_bridge;
    bool seam_draws;
    bool with_error;
    std::string expected;
  };
  const Case cases[] = {
      {true, false, true, "the full-frame post needs the shader bridge and recorded (seam) draws"},
      {false, true, true, "the full-frame post needs the shader bridge and recorded (seam) draws"},
      // No runtime kernel here: its memory cannot be the caller's.
      {true, true, true, "native bridge guest memory mismatch"},
      {true, true, false, "native bridge guest memory mismatch"},
  };
  std::uint8_t base[16] = {};
  for (const Case& c : cases) {
    FLAGS_qel_native_shader_bridge_storage_() = c.shader_bridge;
    FLAGS_qel_native_seam_draws_storage_() = c.seam_draws;
    qel::test::LogCapture log;
    const NativeFullFramePostCounters before = NativeFullFramePostCountersNow();
    std::string error;
    EXPECT_FALSE(RecordNativeFullFramePost(base, 0x82096400, true, c.with_error ? &error : nullptr, false));
    const NativeFullFramePostCounters after = NativeFullFramePostCountersNow();
    EXPECT_EQ(after.failures, before.failures + 1) << c.expected;
    EXPECT_EQ(after.frames, before.frames);
    EXPECT_EQ(error, c.with_error ? c.expected : "");
    if (after.failures < 9) {
      EXPECT_TRUE(log.Contains("Native full-frame post: " + c.expected + " (failures=" +
                               std::to_string(after.failures) + ")"))
          << log.Text();
    }
  }
}

TEST_F(FullFramePostTest, TheErrorLineIsWrittenForTheFirstEightFailuresAndEveryThousandth) {
  FLAGS_qel_native_seam_draws_storage_() = false;
  qel::test::LogCapture log;
  std::uint8_t base[16] = {};
  const std::uint64_t start = NativeFullFramePostCountersNow().failures;
  std::uint64_t lines = 0;
  for (std::uint64_t i = 1; i <= 2000 - start; ++i) {
    RecordNativeFullFramePost(base, 0, false, nullptr, false);
    const std::uint64_t n = start + i;
    if (n < 9 || n % 1000 == 0) ++lines;
  }
  EXPECT_EQ(log.Count("Native full-frame post: the full-frame post needs"), lines);
  EXPECT_TRUE(log.Contains("(failures=2000)"));
  EXPECT_FALSE(log.Contains("(failures=9)"));
}

}  // namespace
}  // namespace qel::native::test
