#include "native_graphics/hooks/frame/native_demo_frame.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "diagnostics/diagnostic_paths.h"
#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/hooks/draw/native_demo_quad_list.h"
#include "native_graphics/hooks/frame/native_demo_corner.h"
#include "native_graphics/hooks/frame/native_demo_mesh.h"
#include "native_graphics/hooks/scene/native_scene_draw_seam.h"
#include "native_graphics/resources/native_backend_readback.h"
#include "native_graphics/resources/native_d3d11_diagnostics.h"
#include "native_graphics/hooks/frame/native_demo_gpu_sync.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/frame/native_demo_fsr.h"
#include "native_graphics/hooks/frame/native_frame_output.h"
#include "native_graphics/hooks/frame/render_state_setter_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/native_scene_backend.h"

// Lets a test compare what the scene back end drew with what the guest
// asked for, on roads whose frames never reach the window (no sharing).
KUV_DEFINE_int32(qel_demo_readback_frame, 0, "Demo",
                 "Demo frame whose output the scene back end reads back and logs (0 = none)");
KUV_DEFINE_string(qel_demo_capture_frames, "", "Demo",
                  "Demo frames written as BMP files beside the log, comma-separated (empty = none)");

namespace qel::native {
namespace {

std::atomic<PPCFunc*> g_original{nullptr};
std::atomic<PPCFunc*> g_original_mesh{nullptr};
// The clear waiting for the mesh drawn over it; guest thread only.
std::optional<std::uint32_t> g_pending_clear;
constexpr std::uint64_t kCacheLineEvery = 600;
// The demo's box mesh record (guest_records_scene_draw.h).
constexpr std::uint32_t kDemoBoxMeshRecord = 0x8201A000;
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
std::atomic<std::uint64_t> g_mesh_failures{0};
std::atomic<std::uint64_t> g_corner_failures{0};
std::atomic<std::uint64_t> g_scene_failures{0};
// Each publication attempt takes the next tick, so a failed one never repeats its tick.
std::uint64_t g_scene_tick = 0;
// Frame output publications seen at the last demo frame; bridge mutex.
std::uint64_t g_seen_outputs = 0;

// Rate-limited: the first three failures, then at powers of two.
bool LogFailure(std::atomic<std::uint64_t>& count, std::uint64_t& number) {
  number = count.fetch_add(1) + 1;
  return number < 4 || (number & (number - 1)) == 0;
}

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

// 0xRRGGBBAA of the output's pixel at (x, y) of a read-back.
std::uint32_t PixelAt(const std::vector<std::uint8_t>& pixels, const NativeBackendRenderTarget& target,
                      std::uint32_t x, std::uint32_t y) {
  const std::uint64_t at = (std::uint64_t{y} * target.Width() + x) * 4;
  if (pixels.size() < at + 4) throw std::runtime_error("the demo frame's read-back is short");
  return std::uint32_t{pixels[at]} << 24 | std::uint32_t{pixels[at + 1]} << 16 | std::uint32_t{pixels[at + 2]} << 8 |
         pixels[at + 3];
}

std::set<std::uint64_t> CaptureFrames() {
  std::set<std::uint64_t> frames;
  std::istringstream list(FLAGS_qel_demo_capture_frames_storage_().Get());
  std::string item;
  while (std::getline(list, item, ',')) {
    try {
      frames.insert(std::stoull(item));
    } catch (const std::exception&) {
      // A word that is no frame number names no frame.
    }
  }
  return frames;
}

// The output as a BMP: by a staging copy on Direct3D 11, by the back end's
// read-back elsewhere. Written under a temporary name, then moved.
void CaptureDemoFrame(NativeRenderBackend& backend, NativeBackendRenderTarget& target, std::uint64_t frame) {
  std::vector<std::uint8_t> bmp;
  ID3D11Device* device = NativeD3D11Device(&backend);
  ID3D11Texture2D* texture = NativeD3D11TargetTexture(&target);
  if (device != nullptr && texture != nullptr) {
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(&context);
    bmp = CaptureNativeSurface(*context.Get(), *texture);
  } else {
    bmp = ReadBackRenderTargetPixels(backend, target, kNativeFormatRgba8Unorm);
  }
  const std::filesystem::path folder = qel::diag::CurrentLogFile().parent_path();
  const std::filesystem::path path = folder / ("demo-frame-" + std::to_string(frame) + ".bmp");
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    if (!file) throw std::runtime_error("the demo frame capture could not be written: " + temporary.string());
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) throw std::runtime_error("the demo frame capture could not be moved into place: " + error.message());
  kuv::GetLogger("core")->info("Native demo frame capture: frame={} bytes={} file={}", frame, bmp.size(),
                               path.string());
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

// The clear is published with the mesh drawn over it; a clear that no mesh
// followed is published alone at the next clear.
void DemoSceneClearOverride(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t rgba = ctx.r4.u32;
  const std::uint32_t scene = ctx.r3.u32;
  if (PPCFunc* original = g_original.load()) original(ctx, base);
  AuditSceneRenderState(base, scene);
  if (g_pending_clear) NoteDemoFrameCoverage(PublishNativeDemoFrame(*g_pending_clear));
  g_pending_clear = rgba;
}

// The retained scene's box draws (r5 the instance table, r6 the instance)
// are observed into the native scene; the frame is published with the
// quad's draw that follows them.
void ObserveSceneBoxDraw(const std::uint8_t* base, std::uint32_t record, std::uint32_t table,
                         std::uint32_t index) noexcept {
  if (!NativeSceneDrawSeamEnabled()) return;
  try {
    ObserveNativeSceneMeshDraw(base, record, table, index);
  } catch (const std::exception& error) {
    std::uint64_t failures = 0;
    if (LogFailure(g_scene_failures, failures)) {
      kuv::GetLogger("core")->error("Native scene observation: {} (failure {})", error.what(), failures);
    }
  }
}

void DemoMeshDrawOverride(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t record = ctx.r4.u32;
  const std::uint32_t table = ctx.r5.u32;
  const std::uint32_t index = ctx.r6.u32;
  if (PPCFunc* original = g_original_mesh.load()) original(ctx, base);
  if (record == kDemoBoxMeshRecord) {
    ObserveSceneBoxDraw(base, record, table, index);
    return;
  }
  if (!g_pending_clear) return;
  const std::uint32_t rgba = *g_pending_clear;
  g_pending_clear.reset();
  NoteDemoFrameCoverage(PublishNativeDemoFrame(rgba, base, record));
}

}  // namespace

std::array<float, 4> DemoClearColour(std::uint32_t rgba) {
  return {static_cast<float>((rgba >> 24) & 0xFF) / 255.0f, static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
          static_cast<float>((rgba >> 8) & 0xFF) / 255.0f, static_cast<float>(rgba & 0xFF) / 255.0f};
}

bool InstallNativeDemoFrameOverride() {
  PPCFunc* previous = kuv::runtime::InstallOverride(kDemoSceneClearAddress, &DemoSceneClearOverride);
  if (previous == nullptr) return false;
  if (previous != &DemoSceneClearOverride) g_original = previous;
  PPCFunc* previous_mesh = kuv::runtime::InstallOverride(kDemoMeshDrawAddress, &DemoMeshDrawOverride);
  if (previous_mesh == nullptr) return false;
  if (previous_mesh != &DemoMeshDrawOverride) g_original_mesh = previous_mesh;
  return InstallNativeDemoQuadListOverride();
}

bool PublishNativeDemoFrame(std::uint32_t rgba) { return PublishNativeDemoFrame(rgba, nullptr, 0); }

bool PublishNativeDemoFrame(std::uint32_t rgba, const std::uint8_t* base, std::uint32_t mesh_record) {
  Bridge& bridge = BridgeInstance();
  try {
    BridgeLock lock(bridge);
    EnsureSceneBackendLocked(bridge);
    // With the shader bridge the full scene arms and resolves FSR itself.
    if (!NativeGateEnabled(NativeGate::kShaderBridge)) {
      ArmNativeDemoFsrLocked(bridge, static_cast<std::int64_t>(g_frames.load() + 1));
    }
    NativeBackendRenderTarget& target = OutputLocked(bridge);
    DemoGpuFrameBeginLocked(bridge);
    NativeBackendRecorder& recorder = SceneRecorderLocked(bridge);
    recorder.ClearColor(target, DemoClearColour(rgba));
    if (base != nullptr) {
      try {
        DrawNativeDemoMeshLocked(*bridge.scene_backend, recorder, target, base, mesh_record, rgba);
      } catch (const std::exception& error) {
        // The clear is still published; the mesh is lost for this frame.
        std::uint64_t failures = 0;
        if (LogFailure(g_mesh_failures, failures)) {
          kuv::GetLogger("core")->error("Native demo mesh: {} (failure {})", error.what(), failures);
        }
      }
      // The retained scene, under the corner quad that the guest moves about.
      if (NativeSceneDrawSeamEnabled()) {
        try {
          PublishAndRecordNativeSceneLocked(bridge, target, ++g_scene_tick);
        } catch (const std::exception& error) {
          std::uint64_t failures = 0;
          if (LogFailure(g_scene_failures, failures)) {
            kuv::GetLogger("core")->error("Native scene publication: {} (failure {})", error.what(), failures);
          }
        }
      }
      try {
        DrawNativeDemoCornerLocked(*bridge.scene_backend, recorder, target, bridge.game_folder, base);
      } catch (const std::exception& error) {
        std::uint64_t failures = 0;
        if (LogFailure(g_corner_failures, failures)) {
          kuv::GetLogger("core")->error("Native demo corner: {} (failure {})", error.what(), failures);
        }
      }
      DrawNativeDemoQuadListLocked(*bridge.scene_backend, recorder, target, base);
    }
    NativeSceneOutput output;
    output.target = &target;
    output.format = kNativeFormatRgba8Unorm;
    output.width = target.Width();
    output.height = target.Height();
    const std::uint64_t published = bridge.published_frames;
    DemoGpuFrameLastPassLocked(bridge);
    // With the frame output of 0x8219C840 publishing the native scene's
    // output, the demo's own frame gives way to it.
    const std::uint64_t outputs = NativeFrameOutputPublications().load(std::memory_order_relaxed);
    if (outputs == g_seen_outputs) PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
    g_seen_outputs = outputs;
    DemoGpuFrameEndLocked(bridge);
    SubmitSceneFrameLocked(bridge);
    DemoGpuFrameSubmittedLocked(bridge);
    DisarmNativeDemoFsrLocked();
    const std::uint64_t frame = g_frames.fetch_add(1) + 1;
    const bool read_back = frame == static_cast<std::uint64_t>(std::max(FLAGS_qel_demo_readback_frame_storage_(), 0));
    if (read_back) {
      // The clear shows in a corner, the mesh in the centre.
      const std::vector<std::uint8_t> pixels = bridge.scene_backend->ReadRenderTarget(target);
      kuv::GetLogger("core")->info("Native demo frame read back: frame={} backend={} rgba={:08X} expected={:08X}",
                                   frame, bridge.scene_backend->Name(), PixelAt(pixels, target, 4, 4), rgba);
      if (base != nullptr) {
        kuv::GetLogger("core")->info("Native demo mesh read back: frame={} backend={} centre={:08X} expected={:08X}",
                                     frame, bridge.scene_backend->Name(),
                                     PixelAt(pixels, target, target.Width() / 2, target.Height() / 2),
                                     DemoMeshColourRgba());
        if (const NativeActivationDraw activation = LastDemoMeshActivation(); activation.vertex_shader != 0) {
          kuv::GetLogger("core")->info(
              "Native demo mesh activation: frame={} backend={} VS={:#x} PS={:#x} textures={} samplers={}", frame,
              bridge.scene_backend->Name(), activation.vertex_shader, activation.pixel_shader, activation.textures,
              activation.samplers);
        }
        for (std::uint32_t column = 0; column < 2; ++column) {
          const NativeDemoCornerProbe corner = DemoCornerProbeLocked(target.Width(), target.Height(), column);
          kuv::GetLogger("core")->info(
              "Native demo corner read back: frame={} backend={} texel={} rgba={:08X} expected={:08X}", frame,
              bridge.scene_backend->Name(), column, PixelAt(pixels, target, corner.x, corner.y), corner.rgba);
        }
        LogNativeDemoQuadListReadBack(pixels, target, bridge.scene_backend->Name(), frame);
      }
    }
    if (base != nullptr && (read_back || frame % kCacheLineEvery == 0)) {
      kuv::GetLogger("core")->info("{} frame={}", NativeDemoMeshCacheLine(), frame);
    }
    if (CaptureFrames().count(frame) != 0) {
      CaptureDemoFrame(*bridge.scene_backend, target, frame);
      if (base != nullptr) {
        // Where the guest's placement put the quad's first texel, to find it in the capture.
        const NativeDemoCornerProbe corner = DemoCornerProbeLocked(target.Width(), target.Height(), 0);
        kuv::GetLogger("core")->info("Native demo corner at capture: frame={} x={} y={} rgba={:08X}", frame, corner.x,
                                     corner.y, corner.rgba);
      }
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
  ReleaseNativeDemoMeshLocked();
  ReleaseDemoGpuSyncLocked(bridge);
  ReleaseNativeFenceQueuesLocked(bridge);
  ReleaseNativeDemoCornerLocked();
  ReleaseNativeDemoQuadListLocked();
  ReleaseNativeDemoFsrLocked();
  ReleaseRetainedSceneLocked(bridge);
  g_output.Reset();
}

}  // namespace qel::native
