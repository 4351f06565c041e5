#pragma once

// The loading and direct frame output of 0x8219C840: a frame the guest ended
// through the ordinary output is published to the window (with the captured
// display gamma), counted when it carried native indexed drawing and handed
// to the output capture; a full scene presented straight into one of the
// owner's four destination buffers is resolved into a converting surface that
// stands in for that buffer in the native texture table. The steps are
// portable and run with the bridge gate and mutex held; the override
// (frame_output_override.cpp) takes them and hands in the services below.

#include <cstdint>
#include <functional>

#include "native_graphics/hooks/frame/native_full_scene.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kGuestFrameOutput = 0x8219C840;
inline constexpr const char* kFrameOutputName = "sub_8219C840";

// The owner's destination buffers and the index of this frame's.
inline constexpr std::uint32_t kOwnerDestinationsOffset = 0x7C;
inline constexpr std::uint32_t kOwnerDestinationIndexOffset = 0x8C;
inline constexpr std::uint32_t kDirectFrameBuffers = 4;
inline constexpr std::uint32_t kDirectFrameFormat = 0x28280106;

// The cumulative draw counts of the utility-draw override.
struct NativeUtilityDrawTotals {
  std::uint64_t xui = 0;
  std::uint64_t font = 0;
  std::uint64_t movie = 0;
  std::uint64_t utility3d = 0;
  std::uint64_t utility2d = 0;
  std::uint64_t final_bloom = 0;
};
// The totals the utility-draw override keeps; under the bridge mutex.
NativeUtilityDrawTotals& NativeUtilityDrawTotalsLocked();

// Process-wide counters of the output; guarded by the bridge mutex.
struct NativeFrameOutputState {
  std::uint64_t loading_frames = 0;
  std::uint64_t eligible = 0;
  std::uint64_t invalid_output = 0;
  std::uint64_t direct_scene = 0;
  std::uint64_t no_scope = 0;
  std::int64_t last_trace_ns = 0;
  std::uint64_t direct_failures = 0;
};

struct NativeFrameOutputOptions {
  bool publish_frames = false;
  bool loading_trace = false;
};

// What the output reaches beyond the scene services. Empty functions are
// absent services.
struct NativeFrameOutputServices {
  // The checked reader of the call's memory; throws "native bridge guest
  // memory mismatch" when the runtime's memory is not the call's.
  std::function<const GuestReader&()> reader;
  // Empty when there is no frame hand-off; else clears its published and
  // gamma-valid flags.
  std::function<void()> empty_handoff;
  // Publishes a ready surface as a scene frame: its Direct3D 11 texture
  // through the hand-off with the captured gamma, else through the shared
  // publication.
  std::function<void(NativeRenderSurface&)> publish;
  std::function<NativeRenderSurface(NativeRenderBackend&, std::uint32_t width, std::uint32_t height)>
      make_direct_surface;
  const NativeGuestKeyMap<NativeTextureAllocation>* texture_allocations = nullptr;
  NativeGuestKeyMap<NativeBridgeTexture>* native_textures = nullptr;
  // The output capture of an indexed output frame (catches its own errors).
  std::function<void(std::uint64_t frame, NativeFullScene&)> capture_output;
  // The scene capture of the owner.
  std::function<void(std::uint32_t owner)> capture_scene;
  std::function<NativeUtilityDrawTotals()> utility_draw_totals;
  std::function<void()> clear_movie_frame;
  // Steady clock in nanoseconds.
  std::function<std::int64_t()> now_ns;
};

// Steps 2 to 6 of the output for `owner`; failures of the publication, the
// capture and the direct frame are caught and logged as the output's; a
// pending output owner without a scene and a failing target restore or
// scene capture pass through.
void OutputNativeFrameLocked(NativeFullSceneState& scenes, NativeFrameOutputState& state,
                             const NativeSceneServices& scene_services, const NativeFrameOutputServices& services,
                             const NativeFrameOutputOptions& options, std::uint32_t owner);

// Whether the nth direct frame failure is logged: below 9, then at powers of
// two.
bool DirectFrameFailureLogged(std::uint64_t failures);

}  // namespace qel::native
