#pragma once

// Paints the main window through a back end of its own: on every UI tick it
// copies the next published scene frame, composes it into the swap chain's
// back buffer, lets the application draw its overlays and presents. A
// failure stops the host for good and is reported through the stop callback.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/presentation/native_ui_ticker.h"
#include "native_graphics/presentation/native_display_layout.h"
#include "native_graphics/presentation/native_presentation_queue.h"
#include "native_graphics/presentation/native_renderer_stop.h"
#include "native_graphics/presentation/native_window_compositor.h"

namespace qel::native {

class NativeDisplayTrace;

class NativeBackendHost final : public std::enable_shared_from_this<NativeBackendHost> {
 public:
  using Overlay = std::function<void(NativeBackendRenderTarget&)>;
  using Dispatch = std::function<bool(std::function<void()>)>;

  // UI thread. `window` must be a window of the calling thread.
  static std::shared_ptr<NativeBackendHost> Create(NativeWindowHandle window,
                                                   std::shared_ptr<NativeRenderBackend> backend, Overlay overlay,
                                                   Dispatch dispatch);

  NativeBackendHost(const NativeBackendHost&) = delete;
  NativeBackendHost& operator=(const NativeBackendHost&) = delete;
  ~NativeBackendHost();

  // One paint; the ticker's tick on the UI thread.
  void Paint();
  // Detaches from the queue, the ticker and the window. Idempotent.
  void Stop();

  bool stopped() const { return stopped_; }
  std::uint64_t paint_count() const { return paint_count_; }
  std::uint64_t sequence() const { return sequence_; }
  bool has_image() const { return image_ != nullptr; }
  // The host's copy of the newest frame, null before the first.
  const NativeBackendTexture* image() const { return image_.get(); }
  std::size_t imported_count() const { return imported_.size(); }

 private:
  struct Token {};

 public:
  // Only through Create.
  NativeBackendHost(Token, NativeWindowHandle window, std::shared_ptr<NativeRenderBackend> backend, Overlay overlay);

 private:
  struct Pacing {
    std::int64_t last_paint_ns = 0;
    std::int64_t window_start_ns = 0;
    std::uint64_t samples = 0;
    std::uint64_t interval_samples = 0;
    std::uint64_t repeated_images = 0;
    std::uint64_t skipped_sequences = 0;
    std::uint64_t previous_sequence = 0;
    double interval_sum_ms = 0.0;
    double interval_max_ms = 0.0;
    double acquire_sum_ms = 0.0;
    double acquire_max_ms = 0.0;
    double present_sum_ms = 0.0;
    double present_max_ms = 0.0;
  };

  void PaintBody(std::uint32_t width, std::uint32_t height);
  NativeBackendFrameCopied CopySceneImage(const NativeBackendPublishedFrame& frame);
  NativeBackendRecorder& FrameRecorder();
  bool CaptureIfDue(NativeBackendRenderTarget& target, bool composed);
  void UpdatePacing(double acquire_ms, double present_ms);
  void SetTickerIdle(bool idle);
  void StopOnFailure(const std::string& reason);

  NativeWindowHandle window_ = nullptr;
  std::shared_ptr<NativeRenderBackend> backend_;
  Overlay overlay_;
  NativeBackendCompositor compositor_;
  std::map<std::uint64_t, std::unique_ptr<NativeBackendTexture>> imported_;
  std::unique_ptr<NativeBackendTexture> image_;
  std::uint32_t image_width_ = 0;
  std::uint32_t image_height_ = 0;
  std::uint32_t image_format_ = 0;
  std::unique_ptr<NativeUiTicker> ticker_;
  // The bridge's shutdown stops the host on the UI thread it runs on.
  NativeBridgeUser bridge_user_;
  std::optional<NativeDisplayGamma> gamma_;
  std::uint64_t sequence_ = 0;
  std::uint64_t paint_count_ = 0;
  std::uint32_t attached_width_ = 0;
  std::uint32_t attached_height_ = 0;
  bool painting_ = false;
  bool stopped_ = false;
  bool captured_ = false;
  std::unique_ptr<NativeDisplayTrace> display_trace_;
  Pacing pacing_;
  std::int64_t created_ns_ = 0;
};

}  // namespace qel::native
