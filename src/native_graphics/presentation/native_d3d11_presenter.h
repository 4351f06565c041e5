#pragma once

// A DXGI flip-model swap chain for one window on a given D3D11 device and its
// immediate context: a back-buffer view at the window's client size, presents
// with a chosen sync interval, occlusion reported as false. Strictly
// single-threaded: only the window's thread may use it, and only while the
// window exists.

#include <d3d11.h>
#include <dxgi1_2.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>

namespace qel::native {

struct NativePresenterDescription {
  HRESULT last_present_result = 1;
  std::uint32_t last_sync_interval = 0;
  DXGI_SWAP_CHAIN_DESC swap_chain{};
  HRESULT output_result = E_FAIL;
  DXGI_OUTPUT_DESC output{};
};

class NativeD3D11Presenter final {
 public:
  // Takes a reference on both; throws std::runtime_error with a fixed text.
  NativeD3D11Presenter(HWND window, ID3D11Device* device, ID3D11DeviceContext* context);
  ~NativeD3D11Presenter();
  NativeD3D11Presenter(const NativeD3D11Presenter&) = delete;
  NativeD3D11Presenter& operator=(const NativeD3D11Presenter&) = delete;

  // True when a back-buffer view of that size is ready to draw into.
  bool Resize(std::uint32_t width, std::uint32_t height);
  // False when the window is occluded or no resize has succeeded.
  bool Present(std::uint32_t sync_interval);
  // Whether a present would be visible, without presenting.
  bool TestVisibility();
  NativePresenterDescription Describe();

  ID3D11RenderTargetView* back_buffer_view() const { return view_.Get(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  HRESULT last_present_result() const { return last_present_result_; }

 private:
  void CheckThread() const;
  void WaitForPresentRoom();
  void MarkPresented();

  HWND window_ = nullptr;
  DWORD owner_thread_ = 0;
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  Microsoft::WRL::ComPtr<IDXGISwapChain1> swap_chain_;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool not_ready_ = true;
  HRESULT last_present_result_ = 1;
  std::uint32_t last_sync_interval_ = 0;
  // An event query after the last present: a present first sleeps until
  // that one has left the queue. Wine's Present spins (a busy loop, all of
  // a frame on a software device) until the queue holds fewer presents
  // than the frame latency less one, counting its own: at the default
  // latency of 3, until the previous present is done.
  Microsoft::WRL::ComPtr<ID3D11Query> last_present_;
};

}  // namespace qel::native
