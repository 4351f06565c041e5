#pragma once

// The shadow render, a development diagnostic of the native full frame: on
// chosen output frames the same frame is drawn a second time through the
// guest's own render-helper body (the guest route) into offscreen targets,
// and both images and draw lists are written side by side. The guest words
// and host state the extra render disturbs are put back afterwards, so the
// game goes on as if it had not happened. Render-helper thread.

#include <cstdint>
#include <memory>
#include <string>

#include "native_graphics/backend/native_draw_list_recorder.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"

namespace qel::native {

class NativeRenderBackend;
struct NativeFrameContext;

class NativeShadowFrame final {
 public:
  // The frame to shadow, or null: not chosen by the options, or not armed
  // (logged). Bridge locks not held.
  static std::unique_ptr<NativeShadowFrame> Begin(std::uint8_t* base, std::uint32_t owner);
  ~NativeShadowFrame();
  NativeShadowFrame(const NativeShadowFrame&) = delete;
  NativeShadowFrame& operator=(const NativeShadowFrame&) = delete;

  // The label the next recorded draws carry.
  void Label(std::string label);
  // After the native frame, before the HUD phases: the guest route, the
  // restore and the files. A failure of the route ends the shadow frame
  // (logged, in the files), never the frame; only the guest's own thread
  // exit passes through, after the restore.
  void Run(NativeFrameContext& context, std::uint32_t scene_record, std::uint32_t views_begun,
           const NativeFullFrameGuestCall& guest_call);
  // Takes the recorder out of the scene back end; every way out does it.
  void Detach() noexcept;

  std::uint64_t frame() const { return frame_; }

 private:
  NativeShadowFrame(std::uint8_t* base, std::uint32_t owner, std::uint64_t frame);
  void RunGuestRoute(std::uint32_t scene_record, const NativeFullFrameGuestCall& guest_call);
  void Call(const NativeFullFrameGuestCall& guest_call, std::uint32_t object, std::uint32_t slot, std::uint32_t r4,
            std::uint32_t r5, std::uint32_t link);

  std::uint8_t* base_;
  GuestReader reader_;
  std::uint32_t owner_;
  std::uint64_t frame_;
  std::uint32_t serial_ = 0;
  std::string prefix_;
  NativeRenderBackend* backend_ = nullptr;
  NativeDrawListRecorder recorder_;
};

// For tests: frames taken and the last index forgotten, the shadow targets
// dropped. Bridge locks not held.
void ResetNativeShadowRenderForTest();

}  // namespace qel::native
