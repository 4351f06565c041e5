#pragma once

// The native full frame's host: draws one guest frame in place of the render
// helper, through the frame plan, keeping the guest state the rest of the
// frame reads (the owner's view serial and bucket words, the helper's scene
// record, the effect pool's view globals) as the helper would leave it.
// Only the view listeners, the views' own overlays, the finish stage after
// a failed native post, the output bind and the HUD phases stay guest
// calls. Render-helper thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native_graphics/scene/native_scene_pass_camera.h"
#include "native_graphics/upscaler/native_fsr.h"

namespace qel::native {

class NativeFramePlan;
struct Bridge;
struct NativeFullFrameModelsShared;
struct NativeFsrSceneTarget;

// Calls a translated guest function: target, r3, r4, r5, return address.
using NativeFullFrameGuestCall = std::function<void(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                    std::uint32_t)>;

// Called once, before the host's first store to guest memory the guest
// reads again or its first guest call: from there on a failure is the
// guest's to see. Empty: nothing to tell.
using NativeFullFrameGuestVisible = std::function<void()>;

// One native full frame over the render helper's `owner`, with the helper's
// scene record (80 bytes into the guest frame the caller pushed). Throws
// std::runtime_error ("native bridge guest memory mismatch" when `base` is
// not the runtime's memory); the host's destructor ends the thread's
// jittered view state on every way out.
void RunNativeFullFrame(NativeFramePlan& plan, std::uint8_t* base, std::uint32_t owner, std::uint32_t scene_record,
                        const std::shared_ptr<NativeFullFrameModelsShared>& shared, NativeFullFrameGuestCall guest_call,
                        NativeFullFrameGuestVisible guest_visible = {});

// Puts the host in place for the render helper: each full frame then runs
// on the process's frame plan and shared pass state. At start-up.
void InstallNativeFullFrameHost();

// What the host and the frame hooks share on the render thread.
struct NativeViewThreadState {
  std::optional<NativeViewCamera> view_camera;
  // The camera with the FSR jitter; only while FSR is armed for the view.
  std::optional<NativeViewCamera> jittered_camera;
  std::array<float, 4> jitter{};
  // The view's mip bias in 1/32 steps (-512 to 511).
  std::int32_t lod_bias = 0;
  // The thread's frame slot: non-zero qualifies the models frame's tag. It
  // is the view's mip bias as the tag's 10-bit field takes it, so a view
  // drawn below its output size tags its models frame as its samplers.
  std::uint32_t frame_slot = 0;
  bool tick_flag = false;
};
NativeViewThreadState& ThisThreadViewState();
// The view's mip bias and, with it, the frame slot.
void SetNativeViewMipBias(NativeViewThreadState& thread, std::int32_t bias);

// The viewport of a view rectangle on a W x H surface: offsets clamped into
// the surface, the size to what is left of it. Pure.
struct NativeViewViewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
NativeViewViewport NativeViewViewportOf(float left, float top, float width, float height, std::uint32_t surface_width,
                                        std::uint32_t surface_height);

// Arms FSR for the frame of a renderer's open scene, under the bridge gate
// and mutex; true when armed. Unset: FSR is never armed by the full frame.
using NativeFullFrameFsrArm = std::function<bool(Bridge&, std::uint32_t renderer, const NativeFsrSceneTarget&)>;
void SetNativeFullFrameFsrArm(NativeFullFrameFsrArm arm);

// A view FSR draws jittered: its camera with the projection and the
// view-projection moved by the frame's clip-space jitter, the jitter record
// (dispatch x, y, clip x, y) and the FSR camera of the unjittered
// projection. Pure.
struct NativeFsrViewJitter {
  NativeViewCamera camera;
  std::array<float, 4> jitter{};
  NativeFsrCamera fsr_camera;
};
NativeFsrViewJitter MakeNativeFsrViewJitter(const NativeViewCamera& camera, const NativeFsrFrameJitter& jitter);

// A view's viewport (x, y, width, height) in the native size when `scale`
// upscales, else as it is: the edges scaled in double precision. Pure.
std::array<float, 4> ScaleNativeViewViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, const NativeUpscaleSize& scale);

// The hook-timing phase a pass records under, by its index in the plan:
// "frame.native.sky" to "frame.native.post" for 0 to 5, the untimed
// "frame.native" beyond. Pure.
struct NativeFullFramePassPhase {
  int phase = 0;
  bool timed = false;
};
NativeFullFramePassPhase NativeFullFramePassPhaseOf(std::uint64_t index);

// For tests: the native post's outcome in place of the one not built yet
// (empty restores it); true is success, else `error` says why.
void SetNativeFullFramePostForTest(std::function<bool(std::string& error)> post);

}  // namespace qel::native
