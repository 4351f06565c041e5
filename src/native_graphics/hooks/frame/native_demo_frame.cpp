#include "native_graphics/hooks/frame/native_demo_frame.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/hooks/frame/render_state_setter_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/native_scene_backend.h"

// Lets a test compare what the scene back end drew with what the guest
// asked for, on roads whose frames never reach the window (no sharing).
KUV_DEFINE_int32(qel_demo_readback_frame, 0, "Demo",
                 "Demo frame whose output the scene back end reads back and logs (0 = none)");

namespace qel::native {
namespace {

std::atomic<PPCFunc*> g_original{nullptr};
std::atomic<std::uint64_t> g_frames{0};
// Guarded by the bridge mutex. The target keeps its back end alive, so a
// shutdown of the bridge before the release cannot leave it dangling.
struct DemoOutput {
  std::shared_ptr<NativeRenderBackend> backend;
  std::unique_ptr<NativeBackendRenderTarget> target;
  void Reset() {
    target.reset();
    backend.reset();
  }
  ~DemoOutput() { Reset(); }
};
DemoOutput g_output;
std::atomic<std::uint64_t> g_failures{0};

std::int64_t PerformanceCounter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

NativeBackendRenderTarget& OutputLocked(Bridge& bridge) {
  if (g_output.backend != bridge.scene_backend) g_output.Reset();
  if (!g_output.target) {
    NativeBackendTextureDesc desc;
    desc.width = kDemoFrameWidth;
    desc.height = kDemoFrameHeight;
    desc.format = kNativeFormatRgba8Unorm;
    desc.render_target = true;
    desc.sampled = true;
    g_output.target = bridge.scene_backend->CreateRenderTarget(desc);
    if (!g_output.target) throw std::runtime_error("the demo frame has no output target");
    g_output.backend = bridge.scene_backend;
  }
  return *g_output.target;
}

// 0xRRGGBBAA of the output's centre pixel, read back from the device.
std::uint32_t CentrePixel(NativeRenderBackend& backend, const NativeBackendRenderTarget& target) {
  const std::vector<std::uint8_t> pixels = backend.ReadRenderTarget(target);
  const std::uint64_t at = (std::uint64_t{target.Height() / 2} * target.Width() + target.Width() / 2) * 4;
  if (pixels.size() < at + 4) throw std::runtime_error("the demo frame's read-back is short");
  return std::uint32_t{pixels[at]} << 24 | std::uint32_t{pixels[at + 1]} << 16 | std::uint32_t{pixels[at + 2]} << 8 |
         pixels[at + 3];
}

// The demo's whole frame is its clear: one census observation, then the
// census frame ends as after a native full frame.
void NoteDemoFrameCoverage(bool published) noexcept {
  if (!FLAGS_qel_native_coverage_census_storage_()) return;
  try {
    NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
    NoteNativeCoverage(tracker, published ? NativeCoverageState::Covered : NativeCoverageState::Uncovered, 0,
                       "frame", published ? "clear" : "clear_not_published", 1, "");
    const double now =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count()) /
        1e9;
    EndNativeCoverageFrame(tracker, now);
    const std::vector<std::string> lines =
        TakeNativeCoverageWindow(tracker, now, FLAGS_qel_native_coverage_census_interval_storage_());
    for (const std::string& line : lines) kuv::GetLogger("core")->info("{}", line);
  } catch (const std::exception&) {
    // A lost census line is no reason to disturb the guest.
  }
}

void DemoSceneClearOverride(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t rgba = ctx.r4.u32;
  const std::uint32_t scene = ctx.r3.u32;
  if (PPCFunc* original = g_original.load()) original(ctx, base);
  AuditSceneRenderState(base, scene);
  NoteDemoFrameCoverage(PublishNativeDemoFrame(rgba));
}

}  // namespace

std::array<float, 4> DemoClearColour(std::uint32_t rgba) {
  return {static_cast<float>((rgba >> 24) & 0xFF) / 255.0f, static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
          static_cast<float>((rgba >> 8) & 0xFF) / 255.0f, static_cast<float>(rgba & 0xFF) / 255.0f};
}

bool InstallNativeDemoFrameOverride() {
  PPCFunc* previous = kuv::runtime::InstallOverride(kDemoSceneClearAddress, &DemoSceneClearOverride);
  if (previous == &DemoSceneClearOverride) return true;
  if (previous == nullptr) return false;
  g_original = previous;
  return true;
}

bool PublishNativeDemoFrame(std::uint32_t rgba) {
  Bridge& bridge = BridgeInstance();
  try {
    BridgeLock lock(bridge);
    EnsureSceneBackendLocked(bridge);
    NativeBackendRenderTarget& target = OutputLocked(bridge);
    SceneRecorderLocked(bridge).ClearColor(target, DemoClearColour(rgba));
    NativeSceneOutput output;
    output.target = &target;
    output.format = kNativeFormatRgba8Unorm;
    output.width = target.Width();
    output.height = target.Height();
    const std::uint64_t published = bridge.published_frames;
    PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
    SubmitSceneFrameLocked(bridge);
    const std::uint64_t frame = g_frames.fetch_add(1) + 1;
    if (frame == static_cast<std::uint64_t>(std::max(FLAGS_qel_demo_readback_frame_storage_(), 0))) {
      kuv::GetLogger("core")->info("Native demo frame read back: frame={} backend={} rgba={:08X} expected={:08X}",
                                   frame, bridge.scene_backend->Name(), CentrePixel(*bridge.scene_backend, target),
                                   rgba);
    }
    // Publication time against the display trace's performance counter.
    if (bridge.published_frames != published) {
      kuv::GetLogger("core")->debug("Native demo frame published: sequence={} qpc={}", bridge.published_frames,
                                    PerformanceCounter());
    }
    return true;
  } catch (const std::exception& error) {
    // Guest code never sees a host exception; the frame is simply lost.
    const std::uint64_t failures = g_failures.fetch_add(1) + 1;
    if (failures < 4 || (failures & (failures - 1)) == 0) {
      kuv::GetLogger("core")->error("Native demo frame: {} (failure {})", error.what(), failures);
    }
    return false;
  }
}

void ReleaseNativeDemoFrame() {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  g_output.Reset();
}

}  // namespace qel::native
