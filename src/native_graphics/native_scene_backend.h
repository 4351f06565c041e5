#pragma once

// The scene back end and the draw back end inside the bridge: built by name
// on first use, the scene frame opened lazily and split after a number of
// recorder requests, submitted by the frame hooks, and its output published
// to the window through a shared surface and the presentation frame queue.
// Every `Locked` function expects the bridge mutex held.

#include <atomic>
#include <cstdint>
#include <functional>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {

inline constexpr std::uint32_t kNativeFormatRgba8Unorm = 28;

// What publication needs of the guest's output surface.
struct NativeSceneOutput {
  NativeBackendRenderTarget* target = nullptr;
  std::uint32_t format = 0;
  // The surface's resolve texture, when it has one, is the copy source.
  NativeBackendTexture* resolve_texture = nullptr;
  std::uint32_t resolve_format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The process-wide settings back ends read when created: the cache folder
// (once), the D3D12 debug layer, the upload ring (at least 16 MiB), the D3D12
// registrations. Called before every back-end creation.
void ApplyNativeBackendOptions();

// "the scene's resources were asked for but --qel_native_scene_backend is
// empty", "... before the renderer had a device"; creation failures pass
// through. The bridge is unchanged on failure, so a later call tries again.
NativeRenderBackend& EnsureSceneBackendLocked(Bridge& bridge);
// The draw back end named by qel_native_backend; null while that is empty
// or the device is not ready. A refused creation is logged and rethrown.
NativeRenderBackend* EnsureBackendLocked(Bridge& bridge);
// EnsureBackendLocked on the process bridge, taking its mutex itself.
NativeRenderBackend* NativeDrawBackend();

// Opens the scene frame when none is open and splits it once it holds
// qel_native_frame_operations requests; each call counts as one request.
// Returns the back end's recorder tap, pointed at recorder 0, when one is
// installed.
NativeBackendRecorder& SceneRecorderLocked(Bridge& bridge);
// Submits the open frame (nothing when none is open), queues a pending
// publication and writes the periodic statistics.
void SubmitSceneFrameLocked(Bridge& bridge);
// Records the copy of the output into the acquired slot's shared surface and
// marks the frame for publication at its submission. "native scene
// publication requires resolved RGBA8 output" for another format.
void PublishSceneSharedLocked(Bridge& bridge, const NativeSceneOutput& output, NativeFrameKind kind);

// Nanoseconds scene publication waited for a presentation slot while
// qel_native_frame_trace is set; the frame trace reads it.
std::atomic<std::uint64_t>& NativeFrameTracePresentationWaitNs();

// The shader compiler's counters, printed with the scene statistics.
struct NativeShaderCompileTotals {
  std::uint64_t compiled = 0;
  std::uint64_t compile_ns = 0;
  std::uint64_t memory_hits = 0;
  std::uint64_t disk_hits = 0;
  std::uint64_t waits = 0;
  std::uint64_t disk_stores = 0;
  std::uint64_t disk_rejects = 0;
};
// Replaces the shader cache's own counters (tests); unset, the line reads
// the shader cache.
void SetNativeShaderCompileTotalsSource(std::function<NativeShaderCompileTotals()> source);

}  // namespace qel::native
