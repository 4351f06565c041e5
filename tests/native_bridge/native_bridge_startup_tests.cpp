/*
 * Checks how InitializeNativeShaderBridge turns the process-wide qel_native flags into a bridge's
 * device state, and which flag combinations it refuses. The BridgeStartup fixture sets a
 * consistent set of flags and installs device hooks that write to a StartupLog instead of creating
 * a device; its tests then vary the flags and call the initialiser on a fresh Bridge. The plain
 * tests after it cover the cache directory, the host surface back end, the final coverage census
 * and the display size. Flags, hooks and providers outlive a single test, so they are put back or
 * cleared at its end, while the test back end is registered once and stays.
 */
#include "native_graphics/native_bridge_startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kuv/runtime_options.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "native_graphics/options/native_display_size.h"
#include "native_graphics/options/native_renderer_options.h"
#include "scene_test_backend.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using testing::SceneTestBackend;
using testing::ScopedBridgeDevices;
using testing::ScopedBridgeOptions;

// Stand-ins for the COM objects: never dereferenced, never released.
template <typename T>
std::shared_ptr<T> Placeholder() {
  // Each instantiation has its own static int, so the device and the context get different
  // non-null addresses. The empty deleter is required: the default one would call delete on a
  // static object.
  static int object = 0;
  return std::shared_ptr<T>(reinterpret_cast<T*>(&object), [](T*) {});
}

// Returns the exception's message, or "no error" when the call returns normally. A call that was
// expected to throw but did not therefore fails the text comparison instead of passing unnoticed.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Both the record of what start-up did and the switch that steers it. The hooks hold a reference
// to it, so a test can flip d3d11_succeeds between two calls without installing new hooks.
struct StartupLog {
  int d3d11_devices = 0;
  bool d3d11_succeeds = true;
  std::vector<std::filesystem::path> precompiled;
  std::function<std::unique_ptr<NativeRenderBackend>()> host_surface_factory;
};

NativeBridgeDevices StartupDevices(StartupLog& log) {
  NativeBridgeDevices devices;
  devices.create_d3d11_device = [&log](Bridge& bridge) {
    // Counted before the success check, so a failed attempt is counted as well. The D3D11 test
    // relies on this: one failure and one success give 2.
    ++log.d3d11_devices;
    if (!log.d3d11_succeeds) return false;
    bridge.d3d11_device = Placeholder<ID3D11Device>();
    bridge.d3d11_context = Placeholder<ID3D11DeviceContext>();
    return true;
  };
  devices.install_host_surface_backend_factory = [&log](std::function<std::unique_ptr<NativeRenderBackend>()> f) {
    log.host_surface_factory = std::move(f);
  };
  return devices;
}

// The static initialiser runs its lambda on the first call only, so the tests that need
// "host-test" can both call this in any order, or alone under a test filter, and the name is still
// registered a single time.
void RegisterHostTestBackendOnce() {
  static const bool registered = [] {
    RegisterNativeRenderBackend("host-test", [] {
      return std::unique_ptr<NativeRenderBackend>(std::make_unique<SceneTestBackend>("host-test"));
    });
    return true;
  }();
  ASSERT_TRUE(registered);
}

class BridgeStartup : public ::testing::Test {
 protected:
  // devices_ is built from hooks that refer to log, so log must stay declared before it. options_
  // comes first of all: it exists before the body below changes a flag and is destroyed after the
  // other members.
  BridgeStartup() : devices_(StartupDevices(log)) {
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_seam_draws_storage_() = true;
    FLAGS_qel_native_publish_frames_storage_() = true;
    FLAGS_qel_native_preview_window_storage_() = false;
    FLAGS_qel_native_validate_wait_storage_() = false;
    FLAGS_qel_native_backend_preview_storage_() = false;
    FLAGS_qel_native_scene_backend_storage_().Set("d3d12");
    FLAGS_qel_native_cache_dir_storage_().Set("off");
    // The starter captures this fixture. It has to be replaced by an empty one in the destructor,
    // or a later start-up in the same process would push into a destroyed log.
    SetNativeShaderPrecompileStarter(
        [this](const std::filesystem::path& folder) { log.precompiled.push_back(folder); });
  }
  ~BridgeStartup() override { SetNativeShaderPrecompileStarter({}); }

  ScopedBridgeOptions options_;
  StartupLog log;
  ScopedBridgeDevices devices_;
  Bridge bridge;
};

// The cases are cumulative on purpose. The first one breaks several rules at once and expects the
// preview message, the next leaves the preview off and expects the publication message, and so on,
// so swapping two checks in the initialiser changes a reported error and fails a case.
TEST_F(BridgeStartup, RefusesContradictionsInOrderBeforeChangingAnything) {
  struct Case {
    std::string name;
    std::function<void()> set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"preview without publication, and every later contradiction",
       [] {
         FLAGS_qel_native_preview_window_storage_() = true;
         FLAGS_qel_native_publish_frames_storage_() = false;
         FLAGS_qel_native_seam_draws_storage_() = false;
         FLAGS_qel_native_validate_wait_storage_() = true;
         FLAGS_qel_native_fence_probe_storage_() = false;
       },
       "native preview requires native frame publication"},
      {"publication without the bridge, and the later contradictions",
       [] {
         FLAGS_qel_native_shader_bridge_storage_() = false;
         FLAGS_qel_native_seam_draws_storage_() = false;
         FLAGS_qel_native_validate_wait_storage_() = true;
       },
       "native frame publication requires native shader bridge"},
      {"d3d12 without seam draws, and wait validation",
       [] {
         FLAGS_qel_native_seam_draws_storage_() = false;
         FLAGS_qel_native_validate_wait_storage_() = true;
         FLAGS_qel_native_fence_probe_storage_() = false;
       },
       "--qel_native_scene_backend=d3d12 needs --qel_native_seam_draws=true: a draw issued straight to the D3D11 "
       "context cannot bind a resource that lives on another device"},
      {"wait validation without the fence probe",
       [] {
         FLAGS_qel_native_validate_wait_storage_() = true;
         FLAGS_qel_native_fence_probe_storage_() = false;
       },
       "native wait validation requires native shader bridge and fence probe"},
  };
  for (const Case& test : cases) {
    // Scoped to one iteration, so a case starts from the fixture's flags and not from those the
    // previous case left behind.
    ScopedBridgeOptions restore;
    test.set();
    EXPECT_EQ(ErrorOf([&] { InitializeNativeShaderBridge(bridge, "game"); }), test.error) << test.name;
    EXPECT_FALSE(bridge.device_ready.load());
    EXPECT_TRUE(bridge.game_folder.empty());
    EXPECT_TRUE(bridge.scene_backend_name.empty());
  }
  // Checked after the loop because the log is shared by all the cases: a single device attempt or
  // precompile start in any of them would show up here.
  EXPECT_EQ(log.d3d11_devices, 0);
  EXPECT_TRUE(log.precompiled.empty());
}

TEST_F(BridgeStartup, ABridgeThatIsOffStaysOff) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  // Publication has to go off together with the bridge. Left on, it would run into the
  // "publication requires native shader bridge" refusal instead of the quiet return tested here.
  FLAGS_qel_native_publish_frames_storage_() = false;
  InitializeNativeShaderBridge(bridge, "game");
  EXPECT_FALSE(bridge.device_ready.load());
  EXPECT_TRUE(bridge.game_folder.empty());
}

TEST_F(BridgeStartup, D3D12CreatesNoD3D11Device) {
  qel::test::LogCapture capture;
  // An empty folder makes this the early kind of call, which sets up the device state but has
  // nothing to precompile.
  InitializeNativeShaderBridge(bridge, {});
  EXPECT_TRUE(bridge.device_ready.load());
  EXPECT_EQ(bridge.scene_backend_name, "d3d12");
  EXPECT_EQ(log.d3d11_devices, 0);
  EXPECT_EQ(bridge.d3d11_device, nullptr);
  EXPECT_TRUE(capture.Contains("Native render-state consumption: owned="));
  EXPECT_TRUE(capture.Contains("Native shader bridge: initialized; scene=d3d12, D3D11_device=false"));
  EXPECT_TRUE(
      capture.Contains("Native render backend: the scene draws on d3d12 (--qel_native_scene_backend); "
                       "--qel_native_backend="));
}

TEST_F(BridgeStartup, D3D11IsAcceptedWithoutSeamDrawsAndGetsItsDevice) {
  FLAGS_qel_native_scene_backend_storage_().Set("d3d11");
  // Turning seam draws off is refused for d3d12, so getting as far as the device hook shows that
  // the rule depends on the scene back end's name.
  FLAGS_qel_native_seam_draws_storage_() = false;
  log.d3d11_succeeds = false;
  EXPECT_EQ(ErrorOf([&] { InitializeNativeShaderBridge(bridge, {}); }),
            "native shader bridge: D3D11 device creation failed");
  EXPECT_FALSE(bridge.device_ready.load()) << "a later call tries again";
  EXPECT_EQ(bridge.d3d11_device, nullptr);

  // The same bridge is used again. The failure must have left device_ready false, otherwise this
  // call would skip the device creation and the pointers below would stay null.
  log.d3d11_succeeds = true;
  qel::test::LogCapture capture;
  InitializeNativeShaderBridge(bridge, {});
  EXPECT_TRUE(bridge.device_ready.load());
  EXPECT_NE(bridge.d3d11_device, nullptr);
  EXPECT_NE(bridge.d3d11_context, nullptr);
  EXPECT_EQ(log.d3d11_devices, 2);
  EXPECT_TRUE(capture.Contains("Native shader bridge: initialized hardware D3D11 fallback device"));
  EXPECT_TRUE(capture.Contains("Native shader bridge: initialized; scene=d3d11, D3D11_device=true"));
}

// The host surface's presenting back end comes from the factory that the
// device state's start-up installs: a back end of its own, named by
// qel_native_backend.
TEST_F(BridgeStartup, InstallsTheHostSurfaceBackendFactoryWithTheDeviceState) {
  RegisterHostTestBackendOnce();
  FLAGS_qel_native_scene_backend_storage_().Set("d3d11");
  InitializeNativeShaderBridge(bridge, {});
  ASSERT_TRUE(log.host_surface_factory) << "the window side would never get a presenting back end";
  // These two flags are set after the initialisation, which shows that the installed factory reads
  // them when it is called and not when it is installed. Turning presenting off again below makes
  // the very same factory return null.
  FLAGS_qel_native_backend_present_storage_() = true;
  FLAGS_qel_native_backend_storage_().Set("host-test");
  std::unique_ptr<NativeRenderBackend> made = log.host_surface_factory();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Name(), "host-test");
  FLAGS_qel_native_backend_present_storage_() = false;
  EXPECT_EQ(log.host_surface_factory(), nullptr);
}

TEST_F(BridgeStartup, ARefusedStartInstallsNoFactory) {
  FLAGS_qel_native_scene_backend_storage_().Set("d3d11");
  log.d3d11_succeeds = false;
  // The factory may be installed only once the device exists; an empty std::function in the log
  // proves that the throw came first.
  EXPECT_EQ(ErrorOf([&] { InitializeNativeShaderBridge(bridge, {}); }),
            "native shader bridge: D3D11 device creation failed");
  EXPECT_FALSE(log.host_surface_factory);
}

TEST_F(BridgeStartup, TheSecondCallStartsThePrecompileWithoutTouchingTheDevice) {
  InitializeNativeShaderBridge(bridge, {});
  EXPECT_TRUE(log.precompiled.empty()) << "the first call has no game folder";
  // The flag is changed between the calls as a probe. If the second call built the device state
  // again, the name would become "d3d11" and the device count would rise to 1.
  FLAGS_qel_native_scene_backend_storage_().Set("d3d11");
  InitializeNativeShaderBridge(bridge, "game");
  EXPECT_EQ(log.precompiled, (std::vector<std::filesystem::path>{"game"}));
  EXPECT_EQ(bridge.game_folder, std::filesystem::path("game"));
  EXPECT_EQ(bridge.scene_backend_name, "d3d12") << "the device state is made once";
  EXPECT_EQ(log.d3d11_devices, 0);
}

TEST_F(BridgeStartup, RefusesTheBackendPreviewWithoutPublication) {
  FLAGS_qel_native_backend_preview_storage_() = true;
  FLAGS_qel_native_publish_frames_storage_() = false;
  // The scene back end is still d3d12 with seam draws on, so the missing publication is the one
  // contradiction that can produce this error.
  EXPECT_EQ(ErrorOf([&] { InitializeNativeShaderBridge(bridge, {}); }),
            "--qel_native_backend_preview needs --qel_native_publish_frames: it draws the frames the renderer "
            "publishes");
}

TEST(BridgeCacheDirectory, OnlyTheFirstCallHasAnEffect) {
  ScopedBridgeOptions options;
  // An earlier test in the same process may already have used up the effective call, so nothing is
  // asserted about this one. It merely guarantees that the call under the capture is not the
  // first.
  FLAGS_qel_native_cache_dir_storage_().Set("off");
  ApplyNativeCacheDirectory();
  FLAGS_qel_native_cache_dir_storage_().Set("elsewhere");
  qel::test::LogCapture capture;
  ApplyNativeCacheDirectory();
  EXPECT_FALSE(capture.Contains("Native persistent caches")) << capture.Text();
}

TEST(BridgeHostSurfaceBackend, IsBuiltOnlyWhenPresentingIsOn) {
  RegisterHostTestBackendOnce();
  struct Case {
    bool present;
    std::string name;
    bool built;
  };
  // Two conditions are needed together: presenting on and a non-empty name. The first case has
  // just the name, the second just the option, and neither yields a back end.
  const std::vector<Case> cases = {{false, "host-test", false}, {true, "", false}, {true, "host-test", true}};
  for (const Case& test : cases) {
    ScopedBridgeOptions options;
    FLAGS_qel_native_backend_present_storage_() = test.present;
    FLAGS_qel_native_backend_storage_().Set(test.name);
    std::unique_ptr<NativeRenderBackend> backend = CreateNativeHostSurfaceBackend();
    EXPECT_EQ(backend != nullptr, test.built) << test.present << " '" << test.name << "'";
    if (backend) {
      EXPECT_EQ(backend->Name(), "host-test");
    }
  }
}

// The final census is written once, only with its option on and only when
// the census has recorded something.
TEST(CoverageCensusFinal, IsWrittenOnceWhenOnAndNotEmpty) {
  const bool census = FLAGS_qel_native_coverage_census_storage_();
  std::vector<std::string> lines;
  std::vector<std::string> labels;
  // The callback refers to the local vectors, so it must be removed before the test returns. It
  // returns a copy of lines as they are at the time of the call.
  SetNativeCoverageCensusReport([&](std::string_view label) {
    labels.emplace_back(label);
    return lines;
  });
  qel::test::LogCapture capture;
  FLAGS_qel_native_coverage_census_storage_() = false;
  lines = {"coverage final: passes=3"};
  LogNativeCoverageCensusFinal();
  EXPECT_TRUE(labels.empty()) << "off: the census is not asked";
  FLAGS_qel_native_coverage_census_storage_() = true;
  // On but empty: the census is asked and nothing is written, and this must not use up the single
  // write, since the next call still has to log both lines.
  lines.clear();
  LogNativeCoverageCensusFinal();
  lines = {"coverage final: passes=3", "coverage final: reasons=1"};
  LogNativeCoverageCensusFinal();
  LogNativeCoverageCensusFinal();
  // Four calls but three labels, because the first ran with the option off. The last call does ask
  // the census again, yet the counts below stay at 1, so it is the writing that happens once and
  // not the asking.
  EXPECT_EQ(labels, (std::vector<std::string>{"final", "final", "final"}));
  const auto count = [&](std::string_view line) {
    const std::string text = capture.Text();
    std::size_t found = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count("coverage final: passes=3"), 1u) << capture.Text();
  EXPECT_EQ(count("coverage final: reasons=1"), 1u);
  SetNativeCoverageCensusReport({});
  FLAGS_qel_native_coverage_census_storage_() = census;
}

TEST(DisplaySize, FallsBackToTheConfiguredWindow) {
  // No scoped helper is used for the window flags here, so they are saved by hand and written back
  // at the end.
  const std::int32_t saved_width = FLAGS_window_width_storage_();
  const std::int32_t saved_height = FLAGS_window_height_storage_();
  FLAGS_window_width_storage_() = 1600;
  FLAGS_window_height_storage_() = 900;
  struct Case {
    std::string name;
    NativeDisplaySizeProvider provider;
    std::pair<std::int32_t, std::int32_t> expected;
  };
  // A size counts only when both sides are known. For 1920x0 the whole configured 1600x900 is
  // used, not a mixture such as 1920x900, and a provider that throws ends in the same fallback.
  const std::vector<Case> cases = {
      {"no provider", {}, {1600, 900}},
      {"window client size",
       [] {
         return std::pair<std::int32_t, std::int32_t>{2560, 1080};
       },
       {2560, 1080}},
      {"minimised",
       [] {
         return std::pair<std::int32_t, std::int32_t>{0, 0};
       },
       {1600, 900}},
      {"half known",
       [] {
         return std::pair<std::int32_t, std::int32_t>{1920, 0};
       },
       {1600, 900}},
      {"throws",
       []() -> std::pair<std::int32_t, std::int32_t> { throw std::runtime_error("window is gone"); },
       {1600, 900}},
  };
  for (const Case& test : cases) {
    SetNativeDisplaySizeProvider(test.provider);
    qel::test::LogCapture capture;
    EXPECT_EQ(NativeDisplaySize(), test.expected) << test.name;
    // The comparison works both ways: the throwing provider must be logged, and the other cases
    // must stay silent.
    EXPECT_EQ(capture.Contains("Native display size provider: window is gone"), test.name == "throws");
  }
  SetNativeDisplaySizeProvider({});
  FLAGS_window_width_storage_() = saved_width;
  FLAGS_window_height_storage_() = saved_height;
}

}  // namespace
}  // namespace qel::native
