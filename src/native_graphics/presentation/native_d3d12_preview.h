#pragma once

// A second window whose every pixel is drawn and presented by a back end of
// its own, created by name, on a thread of its own: it shows the renderer's
// published frames so that a back end can be tried for presentation without
// touching the renderer's window. It registers as a bridge user, so the
// bridge's shutdown stops it.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/presentation/native_display_layout.h"
#include "native_graphics/presentation/native_frame_handoff.h"
#include "native_graphics/presentation/native_presentation_queue.h"

namespace qel::native {

class NativeBackendCompositor;
class NativeFitBlit;

// Where the preview takes frames from: the bridge's presentation entry
// points unless a test gives its own.
struct NativePreviewFrameSource {
  std::function<bool(std::uint64_t after_sequence, const NativeFrameCopyFunction& copy)> visit_latest;
  std::function<bool(NativeCrossDeviceFrame& out, std::uint64_t& count)> published_shared;
  std::function<bool(const NativeFrameConsumer& consumer)> consume;
  // Tests: sees each drawn back buffer before it is presented, on the
  // preview thread, outside a frame.
  std::function<void(NativeRenderBackend&, NativeBackendRenderTarget& back_buffer, std::uint32_t width,
                     std::uint32_t height)>
      inspect_back_buffer;
};
NativePreviewFrameSource BridgePreviewFrameSource();

class NativeD3D12Preview final {
 public:
  // "the backend preview cannot use the adopted d3d11 backend: ..." for
  // "d3d11"; the registry's error for an unknown name.
  explicit NativeD3D12Preview(const std::string& backend_name,
                              NativePreviewFrameSource source = BridgePreviewFrameSource());
  ~NativeD3D12Preview();
  NativeD3D12Preview(const NativeD3D12Preview&) = delete;
  NativeD3D12Preview& operator=(const NativeD3D12Preview&) = delete;

  // Any thread.
  std::uint64_t Presented() const { return presented_.load(); }
  HWND Window() const { return window_.load(); }
  bool Running() const { return running_.load(); }
  bool SnapshotRouteGivenUp() const { return snapshot_given_up_.load(); }
  bool SharedRouteDisabled() const { return shared_disabled_.load(); }
  void Stop();

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void Run();
  bool Tick();
  bool DrawShared();
  void DrawCopied(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                  std::uint32_t format);
  void DrawTexture(NativeBackendTexture& texture, std::uint32_t width, std::uint32_t height);
  NativeBackendFrameCopied CopyPublishedFrame(const NativeBackendPublishedFrame& frame);
  NativeBackendRecorder& FrameRecorder();

  // The registry's name: "d3d11-warp" names itself "d3d11", and only the
  // name "d3d12" takes the owned snapshot.
  std::string name_;
  std::unique_ptr<NativeRenderBackend> backend_;
  NativePreviewFrameSource source_;
  std::atomic<HWND> window_{nullptr};
  std::unique_ptr<NativeFitBlit> fit_;
  std::unique_ptr<NativeBackendTexture> frame_texture_;
  std::unique_ptr<NativeBackendTexture> opened_texture_;
  NativeSharedHandle opened_handle_ = nullptr;
  std::uint64_t surface_generation_ = 0;
  std::unique_ptr<NativeBackendSharedSurface> copy_fence_;
  std::unique_ptr<NativeBackendCompositor> compositor_;
  std::optional<NativeDisplayGamma> gamma_;
  std::uint32_t frame_width_ = 0;
  std::uint32_t frame_height_ = 0;
  std::uint32_t frame_format_ = 0;
  std::uint32_t window_width_ = 0;
  std::uint32_t window_height_ = 0;
  std::uint64_t last_sequence_ = 0;
  std::atomic<std::uint64_t> presented_{0};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> snapshot_given_up_{false};
  std::atomic<bool> shared_disabled_{false};
  bool close_requested_ = false;
  bool attached_ = false;
  std::thread thread_;
  NativeBridgeUser user_;
};

// Start-up's preview; the bridge keeps it, and its thread stops with the
// bridge's users.
std::shared_ptr<NativeD3D12Preview> StartNativeBackendPreview(const std::string& backend_name);

}  // namespace qel::native
