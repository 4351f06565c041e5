#pragma once

// Connects the D3D11 device that composes a window's image with a separate
// presenting back end that owns the window's swap chain: a window-sized RGBA8
// texture and a fence, both shared through NT handles, and the draw that
// fits the texture into the back end's back buffer.

#include <d3d11.h>
#include <d3d11_3.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/presentation/native_frame_handoff.h"

namespace qel::native {

// Its objects belong to one device and are touched only where that device's
// immediate context may be used.
class NativeSharedD3D11Surface final {
 public:
  NativeSharedD3D11Surface() = default;
  ~NativeSharedD3D11Surface();
  NativeSharedD3D11Surface(const NativeSharedD3D11Surface&) = delete;
  NativeSharedD3D11Surface& operator=(const NativeSharedD3D11Surface&) = delete;

  // True when a texture, view, fence and both handles of exactly that size
  // exist afterwards; a failure leaves the surface empty.
  bool Ensure(ID3D11Device& device, std::uint32_t width, std::uint32_t height);
  // Signals the next fence value after the work recorded so far and flushes;
  // nothing without a fence or ID3D11DeviceContext4.
  void Signal(ID3D11DeviceContext& context);
  // Drops everything but the fence value, so values keep rising.
  void Release();

  // The frame a consumer on another device opens; empty without both handles.
  NativeCrossDeviceFrame Frame() const;

  ID3D11Texture2D* texture() const { return texture_.Get(); }
  ID3D11RenderTargetView* view() const { return view_.Get(); }
  ID3D11Fence* fence() const { return fence_.Get(); }
  HANDLE texture_handle() const { return texture_handle_; }
  HANDLE fence_handle() const { return fence_handle_; }
  std::uint64_t last_signalled() const { return last_signalled_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture_;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view_;
  Microsoft::WRL::ComPtr<ID3D11Fence> fence_;
  HANDLE texture_handle_ = nullptr;
  HANDLE fence_handle_ = nullptr;
  std::uint64_t last_signalled_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// The fitted image rectangle's half extent in clip space: the image fills
// the window in one direction and is centred in the other.
struct NativeFitScale {
  float x = 1.0f;
  float y = 1.0f;
};
NativeFitScale ComputeFitScale(std::uint32_t image_width, std::uint32_t image_height, std::uint32_t window_width,
                               std::uint32_t window_height);

class NativeFitBlit final {
 public:
  // The back end must outlive the blit.
  explicit NativeFitBlit(NativeRenderBackend* backend);
  NativeFitBlit(const NativeFitBlit&) = delete;
  NativeFitBlit& operator=(const NativeFitBlit&) = delete;

  // Creates the vertex buffer, pipeline and sampler once; errors propagate.
  void EnsureResources();
  // Whether a present was issued. Marks the blit failed when the shared
  // texture cannot be opened or its fence cannot be waited on.
  bool Present(HWND window, std::uint32_t width, std::uint32_t height, const NativeCrossDeviceFrame& frame,
               std::uint8_t sync_interval);

  // Records one frame of its own: the target cleared black and the image
  // fitted into it. The preview draws through this too, so both windows
  // share one shader and one draw.
  void DrawFitted(NativeBackendRenderTarget& target, std::uint32_t target_width, std::uint32_t target_height,
                  NativeBackendTexture& image, std::uint32_t image_width, std::uint32_t image_height);

  bool failed() const { return failed_; }
  std::uint64_t presented() const { return presented_; }

 private:
  NativeBackendRecorder& FrameRecorder();

  NativeRenderBackend* backend_ = nullptr;
  std::unique_ptr<NativeBackendBuffer> vertices_;
  std::unique_ptr<NativeBackendTexture> texture_;
  NativeBackendPipeline* pipeline_ = nullptr;
  NativeBackendSampler* sampler_ = nullptr;
  HWND window_ = nullptr;
  NativeSharedHandle texture_handle_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t presented_ = 0;
  bool resources_created_ = false;
  bool failed_ = false;
};

// The "Fit" source's entry compiled; "backend present shader compile
// failed: " and the compiler's text on failure.
std::vector<std::uint8_t> CompileFitShader(const char* entry, const char* profile);

}  // namespace qel::native
