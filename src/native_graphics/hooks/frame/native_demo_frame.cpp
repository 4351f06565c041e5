#include "native_graphics/hooks/frame/native_demo_frame.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/hooks/override_body_failure.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_demo_corner.h"
#include "native_graphics/hooks/frame/scene_fsr_frame.h"
#include "native_graphics/hooks/frame/scene_render_state_audit.h"
#include "native_graphics/hooks/scene/native_scene_draw_seam.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"

// Lets a test compare what the scene back end drew with what the guest
// asked for, on roads whose frames never reach the window (no sharing).
KUV_DEFINE_int32(qel_demo_readback_frame, 0, "Demo",
                 "Demo frame whose output the scene back end reads back and logs (0 = none)");
KUV_DEFINE_string(qel_demo_capture_frames, "", "Demo",
                  "Demo frames whose output is written as BMP files beside the log, comma-separated (empty = none)");

namespace qel::native {
namespace {

// The demo's mesh routine (r3 scene manager, r4 mesh record, r5 instance
// table, r6 instance): the frame's own mesh it draws through the indexed
// draw; the host's draws of the frame follow it.
constexpr std::uint32_t kDemoMeshDrawAddress = 0x821A5180;
GuestOverride g_scene_clear{"demo scene clear", kDemoSceneClearAddress};
GuestOverride g_mesh_draw{"demo mesh draw", kDemoMeshDrawAddress};
// The demo's box mesh record (guest_records_scene_draw.h).
constexpr std::uint32_t kDemoBoxMeshRecord = 0x8201A000;
std::atomic<std::uint64_t> g_failures{0};
std::atomic<std::uint64_t> g_corner_failures{0};
std::atomic<std::uint64_t> g_scene_failures{0};
std::atomic<std::uint64_t> g_sceneless_frames{0};
// Frames the demo's draw was asked for, so a line names the frame it is about.
std::atomic<std::uint64_t> g_demo_frames{0};
// Each publication attempt takes the next tick, so a failed one never repeats its tick.
std::uint64_t g_scene_tick = 0;

// Rate-limited: the first three failures, then at powers of two.
bool LogFailure(std::atomic<std::uint64_t>& count, std::uint64_t& number) {
  number = count.fetch_add(1) + 1;
  return number < 4 || (number & (number - 1)) == 0;
}

template <class Draw>
void DrawLogged(std::atomic<std::uint64_t>& failures, const char* what, Draw&& draw) noexcept {
  try {
    draw();
  } catch (const std::exception& error) {
    // The frame goes on without this draw.
    std::uint64_t number = 0;
    if (LogFailure(failures, number)) kuv::GetLogger("core")->error("{}: {} (failure {})", what, error.what(), number);
  }
}

// One census observation a frame, then the census frame ends as after a
// native full frame.
void NoteDemoFrameCoverage(bool drawn) noexcept {
  if (!FLAGS_qel_native_coverage_census_storage_()) return;
  try {
    NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
    NoteNativeCoverage(tracker, drawn ? NativeCoverageState::Covered : NativeCoverageState::Uncovered, 0, "frame",
                       drawn ? "scene" : "scene_not_open", 1, "");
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

// The open full scene's colour surface; null (logged at a falling rate)
// when no scene is open, as after a refused begin.
NativeRenderSurface* OpenSceneSurfaceLocked(Bridge& bridge) {
  if (NativeFullScene* scene = OpenFullSceneLocked(bridge); scene != nullptr && scene->render_surface.target) {
    return &scene->render_surface;
  }
  std::uint64_t number = 0;
  if (LogFailure(g_sceneless_frames, number)) {
    kuv::GetLogger("core")->warn("Native demo frame: no full scene is open, nothing drawn (frame {}; {} such frames)",
                                 g_demo_frames.load(std::memory_order_relaxed), number);
  }
  return nullptr;
}

// After the guest's mesh: the retained scene's boxes and the corner quad,
// in that order, into the open full scene; submitted so that
// the frame's GPU timing closes, the scene's end and output following in
// the next frame.
bool DrawDemoFrame(const std::uint8_t* base) noexcept {
  Bridge& bridge = BridgeInstance();
  g_demo_frames.fetch_add(1, std::memory_order_relaxed);
  try {
    BridgeLock lock(bridge);
    // A frame of the guest's last moments after a close draws nothing, as
    // its overrides then take the guest path: not a failure.
    if (bridge.shut_down) return false;
    NativeRenderSurface* scene = OpenSceneSurfaceLocked(bridge);
    if (scene == nullptr) return false;
    NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
    NativeBackendRecorder& recorder = SceneRecorderLocked(bridge);
    std::uint64_t draws = 0;
    if (NativeSceneDrawSeamEnabled()) {
      DrawLogged(g_scene_failures, "Native scene publication", [&] {
        NativeSceneRecordResult recorded;
        if (PublishAndRecordNativeSceneLocked(bridge, *scene->target, ++g_scene_tick, &recorded)) {
          draws += recorded.draws;
        }
      });
    }
    DrawLogged(g_corner_failures, "Native demo corner", [&] {
      DrawNativeDemoCornerLocked(backend, recorder, *scene, bridge.game_folder, base);
      ++draws;
    });
    bridge.native_indexed_draws += draws;
    SubmitSceneFrameLocked(bridge);
    return true;
  } catch (const std::exception& error) {
    // Guest code never sees a host exception; the frame's draws are lost.
    std::uint64_t number = 0;
    if (LogFailure(g_failures, number)) {
      kuv::GetLogger("core")->error("Native demo frame: {} (failure {})", error.what(), number);
    }
    return false;
  }
}

// The clear itself is the full scene begin's; the routine's render state is
// audited here.
void DemoSceneClearOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_scene_clear, ctx, base, [](OverrideCall& call) {
    const std::uint32_t scene = call.ctx().r3.u32;
    call.CallOriginal();
    AuditSceneRenderState(call.base(), scene);
  });
}

// The retained scene's box draws (r5 the instance table, r6 the instance)
// are observed into the native scene, with pipelines for the open scene's
// colour target.
void ObserveSceneBoxDraw(const std::uint8_t* base, std::uint32_t record, std::uint32_t table,
                         std::uint32_t index) noexcept {
  if (!NativeSceneDrawSeamEnabled()) return;
  try {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      if (const NativeFullScene* scene = OpenFullSceneLocked(bridge)) {
        SetNativeSceneColourFormatLocked({scene->render_surface.target_format, scene->render_surface.samples});
      }
    }
    ObserveNativeSceneMeshDraw(base, record, table, index);
  } catch (const std::exception& error) {
    std::uint64_t failures = 0;
    if (LogFailure(g_scene_failures, failures)) {
      kuv::GetLogger("core")->log(OverrideBodyFailureLevel(), "Native scene observation: {} (failure {})", error.what(),
                                  failures);
    }
  }
}

void DemoMeshDrawOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_mesh_draw, ctx, base, [](OverrideCall& call) {
    const std::uint32_t record = call.ctx().r4.u32;
    const std::uint32_t table = call.ctx().r5.u32;
    const std::uint32_t index = call.ctx().r6.u32;
    call.CallOriginal();
    if (record == kDemoBoxMeshRecord) {
      ObserveSceneBoxDraw(call.base(), record, table, index);
      return;
    }
    NoteDemoFrameCoverage(DrawDemoFrame(call.base()));
  });
}

}  // namespace

bool InstallNativeDemoFrameOverride() {
  return InstallGuestOverride(g_scene_clear, &DemoSceneClearOverride) &&
         InstallGuestOverride(g_mesh_draw, &DemoMeshDrawOverride);
}

void ReleaseNativeDemoFrame() {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  // Model pass programs hold the back end's objects.
  ReleaseNativeModelPassProgramsLocked(bridge);
  ReleaseNativeFenceQueuesLocked(bridge);
  ReleaseNativeDemoCornerLocked();
  ReleaseNativeFsrLocked(bridge);
  ReleaseRetainedSceneLocked(bridge);
}

}  // namespace qel::native
