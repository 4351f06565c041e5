#pragma once

// The swap chain of the Direct3D 12 back end: window attachment, back
// buffers, presentation, display statistics and the present-slot waiter
// that the presentation host's ticker thread uses.

#include "native_graphics/backend/d3d12/native_present_slot_waiter.h"
#include "native_graphics/backend/native_render_backend.h"

#include <windows.h>

#include <dxgi1_4.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qel::native {

class D3D12Backend;
class D3D12RenderTarget;

inline constexpr std::uint32_t kD3D12SwapChainBuffers = 3;
inline constexpr std::uint32_t kD3D12SwapChainFormat = 28;  // R8G8B8A8_UNORM
inline constexpr DWORD kD3D12PresentWaitMilliseconds = 1000;

// The flip-model description AttachWindow creates.
DXGI_SWAP_CHAIN_DESC1 D3D12SwapChainDescription(std::uint32_t width, std::uint32_t height, bool tearing);
// Allow-tearing exactly when tearing is supported and the interval is 0.
UINT D3D12PresentFlags(bool tearing, std::uint8_t sync_interval);
// Whether the factory reports support for presenting with tearing.
bool D3D12FactorySupportsTearing(IDXGIFactory* factory);
// DuplicateHandle (synchronise access only), WaitForSingleObject, CloseHandle.
NativePresentSlotFunctions NativeWin32PresentSlotFunctions();

class D3D12SwapChain {
 public:
  explicit D3D12SwapChain(D3D12Backend& backend);
  D3D12SwapChain(D3D12Backend& backend, NativePresentSlotFunctions functions);
  ~D3D12SwapChain();
  D3D12SwapChain(const D3D12SwapChain&) = delete;
  D3D12SwapChain& operator=(const D3D12SwapChain&) = delete;

  // Refuses inside a frame, then a null window; waits for the GPU, replaces
  // the swap chain and its back buffers. A failed step leaves no swap chain.
  void AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height);
  // Null without a swap chain.
  NativeBackendRenderTarget* BackBuffer();
  void Present(std::uint8_t sync_interval);
  // Any thread; never throws for a missing or closed handle.
  bool WaitForPresentSlot(std::uint32_t timeout_ms);
  NativeBackendDisplayStatistics DisplayStatistics();

  // The back buffers every Submit returns to the present state.
  std::vector<D3D12RenderTarget*> BackBufferTargets() const;
  // Teardown: closes the frame-latency wait handle under the present lock.
  // The swap chain's own waitable object stays open until the swap chain is
  // released.
  void CloseWaitHandle();

  bool Attached() const { return swap_chain_ != nullptr; }
  bool Tearing() const { return tearing_; }
  IDXGISwapChain3* Swapchain() const { return swap_chain_.Get(); }
  const NativePresentSlotWaiter& PresentSlot() const { return present_slot_; }

 private:
  void DestroyBackBuffers();
  // Takes the chain's waitable object: kept protected from closing while the
  // chain lives, with a duplicate of ours published for the waits.
  void TakeWaitObject(IDXGISwapChain3& chain);
  // Releases the swap chain, then closes the waitable object it handed out.
  void ReleaseSwapChain();
  void CloseChainWaitObject();
  std::vector<std::unique_ptr<D3D12RenderTarget>> FetchBackBuffers(IDXGISwapChain3& chain, std::uint32_t width,
                                                                   std::uint32_t height);

  D3D12Backend& backend_;
  NativePresentSlotWaiter present_slot_;
  Microsoft::WRL::ComPtr<IDXGISwapChain3> swap_chain_;
  std::vector<std::unique_ptr<D3D12RenderTarget>> back_buffers_;
  // Our duplicate of the frame-latency waitable object; owned, published to
  // present_slot_.
  HANDLE wait_object_ = nullptr;
  // The waitable object as the swap chain handed it out. Some DXGIs (Wine's)
  // hand out the chain's own handle and close it with the chain, so closing
  // it as well would close whatever handle took its number in between (the
  // waiter's lock among them). Protected from closing until the chain is
  // released, then closed once here.
  HANDLE chain_wait_object_ = nullptr;
  bool chain_wait_object_protected_ = false;
  bool tearing_ = false;
};

}  // namespace qel::native
