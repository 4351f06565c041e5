/*
 * Wraps two guest camera routines, doing native work before the translated code runs. At scene
 * begin, the camera in r4 is looked up among the thread's published cameras, or read from guest
 * memory, and its matrices land in the thread's slot. In the camera routine, a blended pose and a
 * widened field of view are written into the guest record, the routine runs on them, and the saved
 * words return afterwards. Both paths share the per-thread camera state, whose frame fields help
 * decide whether blending happens. The aspect settings and log counters are process-wide atomics.
 */
#include "native_graphics/hooks/scene/camera_overrides.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Byte offsets into the guest camera record. The 64-byte matrix at 416 ends where the field of
// view at 480 begins, so one 68-byte read or write covers both. The 16 identity bytes at 488
// overlap the viewport width and height at 496 and 500, and both end at 504.
constexpr std::uint32_t kProjection = 32;
constexpr std::uint32_t kView = 96;
constexpr std::uint32_t kViewProjection = 160;
constexpr std::uint32_t kCameraMatrix = 416;
constexpr std::uint32_t kFov = 480;
constexpr std::uint32_t kIdentity = 488;
constexpr std::uint32_t kViewportWidth = 496;
constexpr std::uint32_t kCameraEnd = 504;
constexpr std::size_t kInterpolatedCameras = 16;
constexpr int kPhaseSceneBegin = 78;  // "render.scene_begin"

GuestOverride g_scene_begin{"scene begin", kSceneBeginAddress};
GuestOverride g_camera{"guest camera", kGuestCameraAddress};

std::atomic<std::uint64_t> g_published_reads{0};
std::atomic<std::uint64_t> g_fallbacks{0};
std::atomic<std::uint64_t> g_trace_sequence{0};
std::atomic<std::uint64_t> g_widened{0};
std::atomic<std::uint64_t> g_blends{0};
std::atomic<int> g_aspect_mode{0};
std::atomic<std::int32_t> g_render_width{0};
std::atomic<std::int32_t> g_render_height{0};

// The sum is taken in 64 bits because a 32-bit one would wrap and pass. 0xFFFFFE08 is the highest
// address accepted, as its record ends exactly at 2^32.
void CheckCamera(std::uint32_t camera) {
  if (std::uint64_t{camera} + kCameraEnd > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
}

std::array<float, 16> Matrix(const std::uint8_t* bytes) {
  std::array<float, 16> m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(kuv::LoadBE32(bytes + 4 * i));
  return m;
}

// Compares bits, not values: 0.0 and -0.0 differ here, while identical NaN patterns match.
bool SameMatrices(const NativeScenePassCamera& a, const NativeScenePassCamera& b) {
  return std::memcmp(a.projection.data(), b.projection.data(), 64) == 0 &&
         std::memcmp(a.view.data(), b.view.data(), 64) == 0 &&
         std::memcmp(a.view_projection.data(), b.view_projection.data(), 64) == 0;
}

bool CameraSelectionOn() {
  return FLAGS_qel_native_scene_material_audit_storage_() || NativeGateEnabled(NativeGate::kSceneMaterialOwned);
}

void SelectCamera(const GuestReader& reader, std::uint32_t camera) {
  NativeCameraThreadState& state = ThisThreadCameraState();
  const NativeScenePassCameraMap* table = state.published.get();
  const auto found = table != nullptr ? table->find(camera) : NativeScenePassCameraMap::const_iterator{};
  if (table != nullptr && found != table->end()) {
    state.slot = found->second;
    state.slot_valid = true;
    const bool audit = FLAGS_qel_native_scene_transform_audit_storage_();
    if (audit && !SameMatrices(ReadGuestCameraMatrices(reader, camera), state.slot)) {
      SceneHooksLog("sub_821BE8D0", spdlog::level::err, "Native published camera mismatch: scene={:#x}", camera);
      throw std::runtime_error("native camera changed after producer publication");
    }
    const std::uint64_t reads = g_published_reads.fetch_add(1, std::memory_order_relaxed) + 1;
    if (SceneCountLogged(reads, 1000)) {
      SceneHooksLog("sub_821BE8D0", spdlog::level::info, "Native published camera: reads={} audited={}", reads, audit);
    }
    return;
  }
  state.slot = ReadGuestCameraMatrices(reader, camera);
  state.slot_valid = true;
  // Counted as a fallback only if a table was published and lacks this camera; with no table, the
  // live record is the ordinary source.
  if (table != nullptr) {
    const std::uint64_t misses = g_fallbacks.fetch_add(1, std::memory_order_relaxed) + 1;
    if (SceneCountLogged(misses, 1000)) {
      SceneHooksLog("sub_821BE8D0", spdlog::level::info, "Native camera publication fallback: scene={:#x} misses={}",
                    camera, misses);
    }
  }
}

void TraceCamera(const GuestReader& reader, std::uint32_t camera, std::uint32_t viewport) {
  const std::int32_t limit = FLAGS_qel_native_motion_trace_storage_();
  if (limit <= 0) return;
  // The counter is shared by all threads. With a limit of 3, calls 1 to 3 are logged and call 4
  // returns before the range check and the hashing.
  const std::uint64_t sequence = g_trace_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  if (sequence > static_cast<std::uint64_t>(limit)) return;
  CheckCamera(camera);
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  SceneHooksLog("sub_821BE8D0", spdlog::level::info,
                "Native motion trace: seq={} us={} scene={:#x} viewport={} matrix32={:#x} matrix96={:#x}", sequence, us,
                camera, viewport, Fnv1a64({reader.Bytes(camera + kProjection, 64), 64}),
                Fnv1a64({reader.Bytes(camera + kView, 64), 64}));
}

float AspectFactor(const GuestReader& reader, std::uint32_t camera) {
  const std::uint8_t* viewport = reader.Bytes(camera + kViewportWidth, 8);
  return NativeAspectFactor(
      static_cast<NativeAspectMode>(g_aspect_mode.load(std::memory_order_relaxed)),
      g_render_width.load(std::memory_order_relaxed), g_render_height.load(std::memory_order_relaxed),
      std::bit_cast<float>(kuv::LoadBE32(viewport)), std::bit_cast<float>(kuv::LoadBE32(viewport + 4)));
}

void NoteWidened(std::uint32_t camera, float factor, float before, float after) {
  const std::uint64_t count = g_widened.fetch_add(1, std::memory_order_relaxed) + 1;
  // Logs counts 1 to 4, then powers of two: 8, 16, 32 and so on.
  if (count < 5 || std::has_single_bit(count)) {
    SceneHooksLog("sub_821CDDF8", spdlog::level::info,
                  "Native camera aspect: camera={:#x} factor={} fov={}->{} count={}", camera, factor, before, after,
                  count);
  }
}

// Puts `words` back at `address` however the guest routine ends.
class RestoreGuestWords final {
 public:
  // `size` must not exceed the 68 bytes of `saved_`, enough for the matrix and the field of view,
  // and `host` must stay valid for the object's lifetime. Create it before the first store, or it
  // saves the changed words.
  RestoreGuestWords(std::uint8_t* host, std::size_t size) : host_(host), size_(size) {
    std::memcpy(saved_, host, size);
  }
  // Also overwrites whatever the guest routine itself stored in these words.
  ~RestoreGuestWords() { std::memcpy(host_, saved_, size_); }
  RestoreGuestWords(const RestoreGuestWords&) = delete;
  RestoreGuestWords& operator=(const RestoreGuestWords&) = delete;

 private:
  std::uint8_t* host_;
  std::size_t size_;
  std::uint8_t saved_[68];
};

void RunWithFov(OverrideCall& call, const GuestReader& reader, std::uint32_t camera, float factor, float fov) {
  if (factor == 1.0f) {
    call.CallOriginal();
    return;
  }
  const float widened = WidenNativeFieldOfView(factor, fov);
  std::uint8_t* host = reader.HostAddress(camera + kFov);
  call.MarkGuestVisible();
  RestoreGuestWords restore(host, 4);
  kuv::StoreBE32(host, std::bit_cast<std::uint32_t>(widened));
  if (widened != fov) NoteWidened(camera, factor, fov, widened);
  call.CallOriginal();
}

// Converts the matrix and angle to host floats but keeps the identity as raw guest bytes, which
// SameBlock compares bytewise.
NativeCameraPose ReadBlock(const GuestReader& reader, std::uint32_t camera) {
  NativeCameraPose block{};
  const std::uint8_t* bytes = reader.Bytes(camera + kCameraMatrix, 68);
  for (std::size_t i = 0; i < 16; ++i) block.matrix[i] = std::bit_cast<float>(kuv::LoadBE32(bytes + 4 * i));
  block.angle = std::bit_cast<float>(kuv::LoadBE32(bytes + 64));
  std::memcpy(block.identity, reader.Bytes(camera + kIdentity, 16), 16);
  return block;
}

// Float comparison, unlike SameMatrices: 0.0 equals -0.0, and a NaN in either pose's matrix or
// angle makes the blocks differ, which sends the caller down the path that writes the blend.
bool SameBlock(const NativeCameraPose& a, const NativeCameraPose& b) {
  for (std::size_t i = 0; i < 16; ++i) {
    if (!(a.matrix[i] == b.matrix[i])) return false;
  }
  return a.angle == b.angle && std::memcmp(a.identity, b.identity, 16) == 0;
}

}  // namespace

NativeCameraThreadState& ThisThreadCameraState() {
  static kuv::thread::ThreadSlot<NativeCameraThreadState> slot;
  return slot.Get();
}

NativeScenePassCamera ReadGuestCameraMatrices(const GuestReader& reader, std::uint32_t camera) {
  // Needs just the 224 bytes up to the end of the view-projection matrix, so this check is looser
  // than CheckCamera's 504.
  if (std::uint64_t{camera} + kViewProjection + 64 > 0x100000000ull) {
    throw std::runtime_error("guest shader reference overflow");
  }
  NativeScenePassCamera matrices;
  matrices.projection = Matrix(reader.Bytes(camera + kProjection, 64));
  matrices.view = Matrix(reader.Bytes(camera + kView, 64));
  matrices.view_projection = Matrix(reader.Bytes(camera + kViewProjection, 64));
  return matrices;
}

void SetNativeCameraAspect(NativeAspectMode mode, std::int32_t render_width, std::int32_t render_height) {
  g_aspect_mode.store(static_cast<int>(mode), std::memory_order_relaxed);
  g_render_width.store(render_width, std::memory_order_relaxed);
  g_render_height.store(render_height, std::memory_order_relaxed);
}

void SceneBeginOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_scene_begin, ctx, base, [](OverrideCall& call) {
    HookTiming timing(kPhaseSceneBegin);
    const bool select = CameraSelectionOn();
    if (select || FLAGS_qel_native_motion_trace_storage_() > 0) {
      const GuestReader reader(call.base());
      const std::uint32_t camera = call.ctx().r4.u32;
      if (select) SelectCamera(reader, camera);
      TraceCamera(reader, camera, call.ctx().r5.u32);
    }
    call.CallOriginal();
  });
}

void InterpolateGuestCamera(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_camera, ctx, base, [](OverrideCall& call) {
    const GuestReader reader(call.base());
    const std::uint32_t camera = call.ctx().r3.u32;
    CheckCamera(camera);
    NativeCameraThreadState& state = ThisThreadCameraState();
    const float factor = AspectFactor(reader, camera);
    // The link register tells which call this is: only the frame step's own call is blended, and
    // only in mode 1 while its frame is active.
    const bool interpolate = call.ctx().lr == kFrameStepCameraReturn && state.frame.active && state.frame.mode == 1 &&
                             FLAGS_qel_native_camera_interpolation_storage_();
    if (!interpolate) {
      // Drops the history, so a later blended call for this camera starts anew instead of from an
      // old pose.
      state.interpolation.erase(camera);
      RunWithFov(call, reader, camera, factor, std::bit_cast<float>(kuv::LoadBE32(reader.Bytes(camera + kFov, 4))));
      return;
    }
    const NativeCameraPose current = ReadBlock(reader, camera);
    // Keeps the map at 16 cameras at most. When a 17th arrives, all histories go and each camera
    // starts over with an empty one; a camera already present does not trigger this.
    if (state.interpolation.size() >= kInterpolatedCameras && !state.interpolation.contains(camera)) {
      state.interpolation.clear();
    }
    NativeCameraInterpolator& history = state.interpolation[camera];
    // With two or more steps since the last render, the stored history is marked invalid before
    // the interpolator reads it.
    if (state.frame.steps_since_render > 1) history.valid = false;
    const NativeCameraPose blended = InterpolateNativeCamera(history, current, state.frame.tick, state.frame.alpha);
    // The blend changes nothing, so the matrix is left alone and at most the field of view is
    // rewritten.
    if (SameBlock(blended, current)) {
      RunWithFov(call, reader, camera, factor, current.angle);
      return;
    }
    std::uint8_t* host = reader.HostAddress(camera + kCameraMatrix);
    call.MarkGuestVisible();
    // Saves matrix and angle before the stores below. The restore runs when the lambda ends, after
    // the guest routine has used the blended values.
    RestoreGuestWords restore(host, 68);
    for (std::size_t i = 0; i < 16; ++i) kuv::StoreBE32(host + 4 * i, std::bit_cast<std::uint32_t>(blended.matrix[i]));
    // Widens the blended angle, not the current one, so both adjustments combine in the one stored
    // word.
    const float fov = factor != 1.0f ? WidenNativeFieldOfView(factor, blended.angle) : blended.angle;
    kuv::StoreBE32(host + 64, std::bit_cast<std::uint32_t>(fov));
    const std::uint64_t blends = g_blends.fetch_add(1, std::memory_order_relaxed) + 1;
    if (SceneCountLogged(blends, 1000)) {
      SceneHooksLog("sub_821CDDF8", spdlog::level::info, "Native camera blend: camera={:#x} tick={} alpha={} blends={}",
                    camera, state.frame.tick, state.frame.alpha, blends);
    }
    call.CallOriginal();
  });
}

bool InstallCameraOverrides() {
  bool installed = InstallGuestOverride(g_scene_begin, SceneBeginOverride);
  // The install call stands before `&& installed`, so the second override is attempted even when
  // the first failed.
  installed = InstallGuestOverride(g_camera, InterpolateGuestCamera) && installed;
  return installed;
}

}  // namespace qel::native
