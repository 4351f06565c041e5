#pragma once

// Shows the renderer's newest published frame in the application's main
// window on the Direct3D 11 road: every paint composes the frame (or opaque
// black before the first one), draws the overlay over it and presents,
// either through a separate presenting back end from a shared surface or
// directly with the D3D11 presenter. Lives on the window's (UI) thread.

#include <d3d11.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/presentation/native_ui_ticker.h"
#include "native_graphics/presentation/native_display_layout.h"
#include "native_graphics/presentation/native_shared_d3d11_surface.h"

namespace qel::latency {
class PaintLatencyMarks;
}

namespace qel::native {

class NativeD3D11Presenter;
class NativeFrameCompositor;

using NativeHostSurfaceBackendFactory = std::function<std::unique_ptr<NativeRenderBackend>()>;

// Installed by the bridge start-up; the factory may return null or throw.
void SetNativeHostSurfaceBackendFactory(NativeHostSurfaceBackendFactory factory);

class NativeHostSurface final {
  struct Token {};

 public:
  // Draws the overlay into the render target bound when it is called.
  using Overlay = std::function<void(unsigned width, unsigned height)>;
  // Posts a job to the UI thread; false when it was refused.
  using Dispatcher = std::function<bool(std::function<void()>)>;

  // For a window of the calling thread; with a dispatcher the surface is
  // paced by a UI ticker instead of its window timer. Throws
  // std::runtime_error with a fixed text.
  static std::shared_ptr<NativeHostSurface> Create(HWND window, Overlay overlay, Dispatcher dispatcher);

  NativeHostSurface(Token, HWND window, Overlay overlay);
  ~NativeHostSurface();
  NativeHostSurface(const NativeHostSurface&) = delete;
  NativeHostSurface& operator=(const NativeHostSurface&) = delete;

  // Detaches from the window; safe to call more than once.
  void Stop();

  std::uint64_t composed_frames() const { return composed_frames_; }
  std::uint32_t paint_interval_ms() const { return paint_interval_ms_; }
  bool stopped() const { return stopped_; }
  bool ticker_driven() const { return ticker_ != nullptr; }
  std::uint64_t occluded_count() const { return pacing_.occluded; }
  std::uint64_t repeated_images() const { return pacing_.repeated_images; }
  std::uint64_t skipped_sequences() const { return pacing_.skipped_sequences; }

 private:
  // What one paint found out.
  struct PaintResults {
    std::uint64_t sequence = 0;
    bool composed = false;
    bool backend_path = false;
    bool presented = false;
    double acquire_ms = 0.0;
    double present_ms = 0.0;
    NativeCrossDeviceFrame frame{};
  };

  struct Pacing {
    std::int64_t last_present_ns = 0;
    std::int64_t window_start_ns = 0;
    std::uint64_t samples = 0;
    std::uint64_t intervals = 0;
    std::uint64_t repeated_images = 0;
    std::uint64_t skipped_sequences = 0;
    std::uint64_t last_sequence = 0;
    double interval_total_ms = 0.0;
    double interval_max_ms = 0.0;
    double acquire_total_ms = 0.0;
    double acquire_max_ms = 0.0;
    double present_total_ms = 0.0;
    double present_max_ms = 0.0;
    std::uint64_t occluded = 0;
  };

  void Paint();
  void PaintSteps(std::uint32_t width, std::uint32_t height, bool timings, std::int64_t paint_start_ns,
                  PaintResults& results);
  void OfferBackend();
  void FrameStep(ID3D11Device& device, ID3D11DeviceContext& context, ID3D11ShaderResourceView* image,
                 const NativeDisplayGamma* gamma, std::uint32_t width, std::uint32_t height, bool timings,
                 std::int64_t paint_start_ns, PaintResults& results);
  void CaptureIfDue(ID3D11DeviceContext& context, ID3D11RenderTargetView& target, bool image);
  void UpdatePacing(bool timings, const PaintResults& results);
  void AdaptInterval(bool presented);
  void StopAfterError(const char* what);
  void ReleaseResources();

  static LRESULT CALLBACK SubclassProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                            UINT_PTR identifier, DWORD_PTR reference);

  std::weak_ptr<NativeHostSurface> weak_self_;
  HWND window_ = nullptr;
  Overlay overlay_;
  std::unique_ptr<NativeD3D11Presenter> presenter_;
  std::unique_ptr<NativeRenderBackend> backend_;
  std::unique_ptr<NativeFitBlit> fit_blit_;
  NativeSharedD3D11Surface shared_;
  bool backend_given_up_ = false;
  bool backend_announced_ = false;
  bool no_shared_surface_logged_ = false;
  std::unique_ptr<NativeFrameCompositor> compositor_;
  std::unique_ptr<NativeUiTicker> ticker_;
  // The bridge's shutdown stops the surface on the UI thread it runs on.
  NativeBridgeUser bridge_user_;
  std::uint64_t composed_frames_ = 0;
  std::uint32_t paint_interval_ms_ = 16;
  std::int64_t created_ns_ = 0;
  bool first_image_logged_ = false;
  bool painting_ = false;
  // The current paint's latency marks, while it runs.
  latency::PaintLatencyMarks* latency_marks_ = nullptr;
  bool stopped_ = false;
  bool captured_ = false;
  Pacing pacing_;
};

}  // namespace qel::native
