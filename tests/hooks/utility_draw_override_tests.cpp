// The utility draw override's frame: the native switch, the guest body by
// the host switch, the conditions of the path order and a failing path.

#include "native_graphics/hooks/draw/utility_draw_override.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/kernel/kernel.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_frame_output.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "resources/surface_recording_backend.h"
#include "test_support/guest_register_routines.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// Plain numbers in the guest's address space: SetUp and Draw write device and shader fields
// relative to them through the test world's accessors, and the host process never dereferences
// them directly.
constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kOwner = 0x82200000;
constexpr std::uint32_t kShader = 0x82110000;

// File-wide because the translated routine and the paths are plain function pointers with no
// fixture to write to. SetUp empties both, and each test's case loop resets the one it checks.
int g_translated = 0;
std::vector<std::string> g_offered;

// Takes the place of the guest body and just counts, so a test can tell whether this or the host
// form ran. It returns 0 in r3.
void TranslatedUtilityDraw(PPCContext& ctx, std::uint8_t*) {
  ++g_translated;
  ctx.r3.u64 = 0;
}

struct PathBehaviour {
  bool claim = false;
  bool submit = false;
  bool fail = false;
};
PathBehaviour g_movie, g_xui, g_font;

// Sets both flags before it throws, so a path with claim and fail leaves a claimed call behind its
// exception, while one with fail alone leaves the call open to the next path. The name is noted
// first, so a failing path still shows in the offered list.
void Run(const char* name, const PathBehaviour& behaviour, NativeUtilityDrawCall& call) {
  g_offered.emplace_back(name);
  call.claimed = behaviour.claim;
  call.submitted = behaviour.submit;
  if (behaviour.fail) throw std::runtime_error(std::string(name) + " refused");
}
void MoviePath(NativeUtilityDrawCall& call) { Run("movie", g_movie, call); }
void XuiPath(NativeUtilityDrawCall& call) { Run("xui", g_xui, call); }
void FontPath(NativeUtilityDrawCall& call) { Run("font", g_font, call); }

class UtilityDrawOverrideTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    // Static, so the table whose pointer goes into the test image outlives SetUp.
    static const auto kRoutines = test::UtilityDrawFrameRoutines({kGuestUtilityDrawRoutine, &TranslatedUtilityDraw});
    Start(test::GuestTestImage(kRoutines.data()));
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    ResetNativeOverridesStoppedForTest();
    ASSERT_TRUE(InstallUtilityDrawOverride());
    ResetUtilityDrawForTest();
    // The path table is shared by the process, so the previous paths are kept here and put back by
    // TearDown.
    saved_paths_ = UtilityDrawPaths();
    UtilityDrawPaths() = NativeUtilityDrawPaths{&MoviePath, &XuiPath, &FontPath};
    g_translated = 0;
    g_offered.clear();
    g_movie = g_xui = g_font = PathBehaviour{};
    *Host(kDevice + 0x2FE0) = 4;
    *Host(kDevice + 0x2D20) = 4;
    SetWord(kShader + 0x380, 0x100);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    scenes.scenes.insert_or_assign(
        kOwner, NativeFullScene(NativeRenderSurface(surfaces_, 8, 8, kNativeSceneColourFormat, 1),
                                NativeDepthTarget(surfaces_, 8, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1));
    scenes.pending_output_owner = kOwner;
  }
  // The bridge outlives the fixture, while the scene was built on surfaces_, a member of the
  // fixture, so the scene and the scopes are taken out first. The flags go back to bridge off and
  // host form on, whatever the last case left.
  void TearDown() override {
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_host_storage_() = true;
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      ResourcesLocked(bridge).registries.render_target_scopes.clear();
      NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
      scenes.scenes.clear();
      scenes.open_owner = 0;
      scenes.pending_output_owner = 0;
    }
    UtilityDrawPaths() = saved_paths_;
    Stop();
  }

  // r4 to r7 carry primitive, vertex count, vertex address and stride. r31 gets a recognisable
  // value and r1 the stack top, so a test can check that both survive the call.
  PPCContext Draw(std::uint32_t stride = 16) {
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = 4;
    ctx.r5.u64 = 6;
    ctx.r6.u64 = 0x82150000;
    ctx.r7.u64 = stride;
    ctx.r5.u64 = 6;
    ctx.lr = 0x82300010;
    ctx.r31.u64 = 0x31;
    return Call(kGuestUtilityDrawRoutine, ctx);
  }
  NativeUtilityDrawCounters Counters() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return UtilityDrawCountersLocked();
  }

  testing::SurfaceBackend surfaces_;
  NativeUtilityDrawPaths saved_paths_;
};

// The bridge switch decides whether a native draw is counted and the host switch decides who runs
// the body, independently: with the bridge on and the host off, one draw is counted and the
// translated routine runs as well.
TEST_F(UtilityDrawOverrideTest, TheSwitchesPickTheNativePartAndTheBody) {
  struct Case {
    bool shader_bridge;
    bool host;
    std::uint32_t vertex_shader;
    std::uint64_t draws;
    int translated;
  };
  // A vertex shader at 0 is unreadable: the host form refuses it before
  // anything of it stays, and the translated routine runs instead.
  for (const Case& c : {Case{false, false, kShader, 0, 1}, Case{false, true, kShader, 0, 0},
                        Case{true, true, kShader, 1, 0}, Case{true, false, kShader, 1, 1}, Case{false, true, 0, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.shader_bridge) + std::to_string(c.host));
    // Counters start from zero in each case, so the table holds plain values and not running
    // totals.
    ResetUtilityDrawForTest();
    g_translated = 0;
    FLAGS_qel_native_shader_bridge_storage_() = c.shader_bridge;
    FLAGS_qel_native_host_storage_() = c.host;
    SetWord(kDevice + 0x3084, c.vertex_shader);
    // Starts the mask at zero, so a bit still set after the call must come from the draw.
    SetU64(kDevice + 0x10, 0);
    test::LogCapture log;
    // The stride byte holds 4, which goes with the default stride of 16 bytes; 20 bytes are five
    // words, so this draw has a stride change to undo.
    const PPCContext ctx = Draw(20);
    EXPECT_EQ(Counters().draws, c.draws);
    EXPECT_EQ(g_translated, c.translated);
    EXPECT_EQ(ctx.r3.u64, 0u);
    EXPECT_EQ(ctx.r1.u64, test::kGuestStackTop);
    EXPECT_EQ(ctx.r31.u64, 0x31u);
    // The host form restores the stride byte and clears the dirty mask.
    EXPECT_EQ(*Host(kDevice + 0x2FE0), 4);
    // Bit 51 of the stride change is flushed, or put back with a refused
    // host form.
    EXPECT_EQ(U64(kDevice + 0x10), 0u);
    EXPECT_EQ(log.Contains("unreadable guest shader memory"), c.vertex_shader == 0);
  }
}

TEST_F(UtilityDrawOverrideTest, ThePathOrder) {
  FLAGS_qel_native_shader_bridge_storage_() = true;
  struct Case {
    const char* name;
    PathBehaviour movie, xui, font;
    std::uint32_t target;
    std::vector<std::string> offered;
    bool submitted;
  };
  // Behaviours read claim, submit, fail. {true, false, true} claims and then throws, so movie
  // alone is offered; {false, false, true} throws unclaimed, so font is still offered and submits.
  const Case cases[] = {
      {"nobody claims", {}, {}, {}, 0, {"movie", "xui", "font"}, false},
      {"an active render target runs no path", {}, {}, {}, 0x82400000, {}, false},
      {"the XUI path submits", {}, {true, true, false}, {}, 0, {"movie", "xui"}, true},
      {"a failure after the claim blocks the rest", {true, false, true}, {}, {}, 0, {"movie"}, false},
      {"a failure before the claim lets the rest try", {}, {false, false, true}, {true, true, false}, 0,
       {"movie", "xui", "font"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetUtilityDrawForTest();
    g_offered.clear();
    g_movie = c.movie;
    g_xui = c.xui;
    g_font = c.font;
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      auto& scopes = ResourcesLocked(bridge).registries.render_target_scopes;
      // A scope left from the case before would keep the paths from running, so the list is
      // emptied even when this case adds none.
      scopes.clear();
      if (c.target != 0) scopes.push_back(NativeRenderTargetScope{c.target, 0});
    }
    test::LogCapture log;
    Draw();
    EXPECT_EQ(g_offered, c.offered);
    EXPECT_EQ(Counters().submitted, c.submitted ? 1u : 0u);
    // A path's exception does not leave the override: Draw returns normally and the failure shows
    // as a log line with the path's label and the exception's text.
    EXPECT_EQ(log.Contains("Native movie draw: movie refused"), c.movie.fail);
    EXPECT_EQ(log.Contains("Native XUI textured draw: xui refused"), c.xui.fail);
  }
}

}  // namespace
}  // namespace qel::native
