// The full-frame post's refusals before it reads the guest: each a false
// result, one counted failure, its rate-limited line and the error text.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "bridge/guest_memory_fixture.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/post/native_full_frame_post.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "resources/surface_recording_backend.h"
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

namespace qel::native::test {
namespace {

// The runtime's memory, registered as the kernel's, with the guest's post
// words and a native scene for the screen owner, open as the view left it.
class FullFramePostGuestTest : public GuestMemoryTest {
 protected:
  static constexpr std::uint32_t kScreenOwner = 0x82096800;
  void SetUp() override {
    GuestMemoryTest::SetUp();
    for (std::uint32_t page : {0x8257B000u, 0x82552000u, 0x82009000u, 0x82017000u, 0x82096000u}) {
      Commit(page, 0x1000, kReadWrite);
    }
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_seam_draws_storage_() = true;
    SetWord(0x8257BFB4, kScreenOwner);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    NativeFullScene scene(NativeRenderSurface(*backend_, 64, 32, 10, 1),
                          NativeDepthTarget(*backend_, 64, 32, 20, 1, 0.0f, false), 1);
    scene.render_surface.written = true;
    scenes.scenes.insert_or_assign(kScreenOwner, std::move(scene));
    scenes.open_owner = kScreenOwner;
  }
  void TearDown() override {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      FullSceneStateLocked(bridge).scenes.erase(kScreenOwner);
      FullSceneStateLocked(bridge).open_owner = 0;
      bridge.scene_backend.reset();
    }
    FLAGS_qel_native_shader_bridge_storage_() = false;
    GuestMemoryTest::TearDown();
  }
  void WriteAssumptions() {
    for (std::uint32_t r = 0; r < 15; ++r) SetWord(0x825529B0 + 12 * r, 0);
    SetWord(0x825529B0 + 12 * 6, 2);
    SetWord(0x825529B0 + 12 * 9, 1);
    SetWord(0x825529B0 + 12 * 13, 13);
    const std::uint32_t offsets[4] = {20, 16, 0, 4};
    for (std::uint32_t g = 0; g < 4; ++g) {
      for (std::uint32_t e = 0; e < 4; ++e) {
        SetWord(0x82017670 + 0x20 * g + 8 * e, g);
        SetWord(0x82017674 + 0x20 * g + 8 * e, offsets[e]);
      }
    }
  }
  // The scene as the view left it: open, its surface not yet resolved.
  void ExpectSceneUntouched(const char* label) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    EXPECT_EQ(scenes.open_owner, kScreenOwner) << label;
    EXPECT_FALSE(scenes.scenes.at(kScreenOwner).render_surface.result.valid) << label;
    EXPECT_FALSE(scenes.scenes.at(kScreenOwner).output_surface.has_value()) << label;
  }

  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel{nullptr, memory, exports};
  std::shared_ptr<testing::SurfaceBackend> backend_ = std::make_shared<testing::SurfaceBackend>();
};

TEST_F(FullFramePostGuestTest, GuestStateTheChainCannotUseIsRefusedBeforeTheSceneIsResolved) {
  std::string error;
  EXPECT_FALSE(RecordNativeFullFramePost(memory.virtual_membase(), 0x82096400, true, &error, false));
  EXPECT_EQ(error, "sampler reset default 6 is 0, the post base assumes 2");
  ExpectSceneUntouched("assumptions");
  WriteAssumptions();
  EXPECT_FALSE(RecordNativeFullFramePost(memory.virtual_membase(), 0x82096400, true, &error, false));
  EXPECT_EQ(error, "no shared effect pool at 8257C02C");
  ExpectSceneUntouched("pool");
  // A base that is not the runtime's memory is refused as well.
  std::uint8_t other[16] = {};
  EXPECT_FALSE(RecordNativeFullFramePost(other, 0x82096400, true, &error, false));
  EXPECT_EQ(error, "native bridge guest memory mismatch");
}

// The guest reads and the plan wait for the bridge's gate and mutex like
// the rest of the post: a refusal of the plan comes only once they are free.
TEST_F(FullFramePostGuestTest, ThePlanWaitsForTheBridgesGateAndMutex) {
  WriteAssumptions();
  std::optional<BridgeGateAndMutex> held;
  held.emplace(BridgeInstance());
  std::string error;
  std::future<bool> post = std::async(std::launch::async, [&] {
    return RecordNativeFullFramePost(memory.virtual_membase(), 0x82096400, true, &error, false);
  });
  EXPECT_EQ(post.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the post read the guest and planned without the locks: " << error;
  held.reset();
  EXPECT_FALSE(post.get());
  EXPECT_EQ(error, "no shared effect pool at 8257C02C");
}

}  // namespace
}  // namespace qel::native::test
