#pragma once

// A development window on the UI thread that shows the renderer's newest
// published frame through Direct3D 11, painted from a 16 ms timer (250 ms
// while occluded). It draws only what the native renderer produced.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "native_graphics/presentation/native_frame_handoff.h"

namespace qel::native {

class NativeD3D11Presenter;
class NativeFrameCompositor;

// Where the window takes frames from: the bridge's presentation entry
// points unless a test gives its own.
struct NativePreviewWindowSource {
  std::function<bool(const NativeFrameConsumer& consumer)> consume;
  std::function<bool(const NativeContextConsumer& consumer)> consume_context;
};
NativePreviewWindowSource BridgePreviewWindowSource();

class NativePreviewWindow final {
 public:
  // "native preview window class registration failed", "native preview
  // window creation failed", "native preview timer creation failed".
  explicit NativePreviewWindow(NativePreviewWindowSource source = BridgePreviewWindowSource());
  ~NativePreviewWindow();
  NativePreviewWindow(const NativePreviewWindow&) = delete;
  NativePreviewWindow& operator=(const NativePreviewWindow&) = delete;

  void Paint();

  HWND window() const { return window_; }
  std::uint64_t attempts() const { return attempts_; }
  std::uint64_t last_presented() const { return last_presented_; }
  std::uint64_t presents() const { return presents_; }
  bool stopped() const { return stopped_; }
  bool has_graphics() const { return presenter_ != nullptr; }

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void PresentFrame(ID3D11Device& device, ID3D11DeviceContext& context, ID3D11ShaderResourceView& image,
                    std::uint64_t sequence, NativeFrameKind kind, const NativeDisplayGamma* gamma,
                    std::uint32_t width, std::uint32_t height, bool& unchanged, bool& occluded);
  void ReleaseGraphics();

  NativePreviewWindowSource source_;
  HWND window_ = nullptr;
  std::unique_ptr<NativeD3D11Presenter> presenter_;
  std::unique_ptr<NativeFrameCompositor> compositor_;
  std::uint64_t last_presented_ = 0;
  std::uint64_t attempts_ = 0;
  std::uint64_t presents_ = 0;
  std::uint32_t last_width_ = 0;
  std::uint32_t last_height_ = 0;
  bool stopped_ = false;
};

}  // namespace qel::native
