#pragma once

// The indexed draw's bindings and its issue, once the override has a
// validated mesh for an in-scene draw: the render-state object of the
// draw's key, then either the direct path (bound and drawn on the
// Direct3D 11 context, skipping binds the previous draw made) or the seam
// path (recorded through BindRecordedDrawLocked, or handed to the queued
// scene group), occlusion queries into the scene's list, and the reuse and
// batch audit lines. Callers hold the bridge gate and mutex.

#include <cstdint>
#include <functional>
#include <memory>

#include "native_graphics/backend/d3d11/native_d3d11_direct_draw.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/resources/native_indexed_binding_cache.h"
#include "native_graphics/resources/native_recorded_state_memory.h"
#include "native_graphics/resources/native_render_state_cache.h"

namespace qel::native {

struct Bridge;
class GuestReader;
class NativeIndexedMesh;
template <typename Source>
class NativeSceneCpuWindow;

// The binding sets a draw uses: the active vertex shader's (its reversed
// variant, constants mirrored from the main set first, when the viewport
// is reversed and the shader has one) and the active pixel shader's.
struct NativeIndexedBindingSets {
  ShaderBindings* vertex = nullptr;
  ShaderBindings* pixel = nullptr;
};
// "invalid map<K, T> key" when either shader has no registered set.
NativeIndexedBindingSets SelectIndexedBindingSetsLocked(Bridge& bridge, std::uint32_t vertex_shader,
                                                        std::uint32_t pixel_shader, bool reversed);

// One in-scene draw after the range check.
struct NativeIndexedDrawCall {
  std::uint32_t device = 0;
  std::uint32_t caller = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::int32_t base = 0;
  std::uint32_t vertex_buffer = 0;
  std::uint32_t index_buffer = 0;
  std::uint32_t declaration = 0;
  // The active native pair.
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  // depth_inverted is the reversed-depth flag.
  NativeViewport viewport;
  NativeIndexedBindingSets sets;
  NativeIndexedMesh* mesh = nullptr;
  // The mesh's cached draw of (first, count, base) is in use.
  bool cached_draw = false;
  // The override's request count (the audit lines' cadence).
  std::uint64_t request_count = 0;
  // The signature of the constant registers the draw patches.
  std::uint64_t register_signature = 0;
  // Capture-state sampling, after the bindings; the clip probe, direct path
  // only, before the draw. Empty: none.
  std::function<void()> sample_capture_state;
  std::function<void()> clip_probe;
};

// Binds and issues the draw; true when it was drawn, recorded or handed to
// the thread's open queued scene group (the caller at the group draw site:
// DrawQueuedSceneGroupDrawLocked, recording at once as its fallback); the
// override then counts it submitted. Failures of the
// state creation, the binds and the recording are exceptions.
struct NativeIndexedDrawOutcome {
  NativeIndexedRenderKey render_state{};
  bool seam = true;
};
bool BindAndRecordIndexedDrawLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                    const NativeIndexedDrawCall& call, NativeIndexedDrawOutcome* outcome = nullptr);

// The render-state bind of the direct path: advances `bind_generation`,
// then binds the state, with the draw's constant blend factor when it
// blends against one (the guest word at device + 0x2860 read under
// qel_native_render_state_audit; "guest shader reference overflow" past
// the address space).
void BindIndexedRenderState(NativeD3D11StateObject& state, const NativeSceneCpuWindow<GuestReader>& window,
                            std::uint32_t device, std::uint64_t& bind_generation);

// The seam path is on: qel_native_seam_draws or gate bit 2.
bool NativeSeamDrawsEnabled();

// The render-state object of `key` for the indexed draw (the map alone),
// made on the bridge's Direct3D 11 device on first use; the UI paths ask
// as their user, with their reuse-off state.
NativeD3D11StateObject& IndexedRenderStateLocked(Bridge& bridge, const NativeIndexedRenderKey& key,
                                                 NativeRenderStateUser user = NativeRenderStateUser::kMap,
                                                 bool reuse_off = false);

// The direct path's Direct3D 11 work; made from the bridge's device on
// Windows, null elsewhere until a test installs one.
NativeD3D11DirectDraw* NativeDirectDrawLocked(Bridge& bridge);
void InstallNativeDirectDrawForTest(std::unique_ptr<NativeD3D11DirectDraw> direct);

// The process-wide counters and memories of this path (tests and audits).
struct NativeIndexedBindingTotals {
  NativeIndexedBindingCache cache;
  NativeIndexedBindingCounters counters;
  NativeBatchAudit audit;
};
NativeIndexedBindingTotals& IndexedBindingTotalsLockedForTest();
void ResetIndexedBindingTotalsForTest();

}  // namespace qel::native
