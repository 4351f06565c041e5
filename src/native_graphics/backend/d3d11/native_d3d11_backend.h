#pragma once

// The Direct3D 11 back end: one device, its immediate context and the one
// recorder that issues every command to that context at once. Created with
// a device of its own ("d3d11", "d3d11-warp") or adopted over the
// renderer's device, so that both draw on one device.

#include <d3d11.h>
#include <d3d11sdklayers.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_recorder.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

struct NativeD3D11Options {
  std::uint8_t warp = 0;         // 1: the WARP software rasteriser
  std::uint8_t debug_layer = 0;  // 1: ask for the debug layer
};

// The two device calls of the fence hand-off. Tests put fakes in their
// place: Wine offers no shared fences to try the real ones with.
class D3D11FenceHandOff {
 public:
  virtual ~D3D11FenceHandOff() = default;
  virtual HRESULT OpenSharedFence(ID3D11Device& device, HANDLE handle, ID3D11Fence** fence);
  // Queues the context's wait for the fence to reach the value.
  virtual HRESULT QueueWait(ID3D11DeviceContext& context, ID3D11Fence& fence, std::uint64_t value);
};

class D3D11Backend final : public NativeRenderBackend {
 public:
  // Takes a reference of its own to both; owns_device decides whether the
  // destructor clears the context's state.
  D3D11Backend(D3D11Ref<ID3D11Device> device, D3D11Ref<ID3D11DeviceContext> context, bool owns_device,
               bool debug_layer_missing);
  ~D3D11Backend() override;
  D3D11Backend(const D3D11Backend&) = delete;
  D3D11Backend& operator=(const D3D11Backend&) = delete;

  std::string_view Name() const override { return "d3d11"; }
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override;
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc& desc,
                                                      NativeByteSpan initial) override;
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc& desc) override;
  bool SupportsSampleCount(std::uint32_t format, std::uint32_t sample_count) override;
  std::unique_ptr<NativeBackendQuery> CreateQuery(NativeBackendQueryKind kind) override;
  bool ReadQuery(NativeBackendQuery& query, NativeWritableByteSpan result) override;
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override;
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc& desc) override;
  NativeBackendRecorder& Recorder(std::uint32_t index) override;
  std::uint32_t RecorderCount() const override { return 1; }
  bool HasParallelRecorders() const override { return false; }
  void BeginFrame() override;
  void Submit() override;
  std::vector<std::uint8_t> ReadRenderTarget(const NativeBackendRenderTarget& target) override;
  std::vector<std::uint8_t> ReadTexture(const NativeBackendTexture& texture) override;
  std::vector<std::string> ValidationMessages() override;
  void AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height) override;
  NativeBackendRenderTarget* BackBuffer() override { return back_buffer_.get(); }
  void Present(std::uint8_t sync_interval) override;
  std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle handle,
                                                          const NativeBackendTextureDesc& desc) override;
  // False on a null handle, a fence that cannot be opened, or a wait that
  // cannot be queued.
  bool ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) override;
  std::unique_ptr<NativeBackendSharedSurface> CreateSharedSurface(const NativeBackendTextureDesc& desc) override;
  // Throws "D3D11 shared surface signal failed" when the signal cannot be
  // queued; the surface's value is then unchanged.
  std::uint64_t SignalSharedSurface(NativeBackendSharedSurface& surface) override;
  bool WaitForSubmittedWork(std::uint32_t timeout_ms) override;

  void SetFenceHandOff(std::unique_ptr<D3D11FenceHandOff> hand_off) { fence_hand_off_ = std::move(hand_off); }

  ID3D11Device* device() const { return device_.Get(); }
  ID3D11DeviceContext* context() const { return context_.Get(); }

 private:
  std::vector<std::uint8_t> ReadBackStaging(ID3D11Texture2D* source, std::uint32_t rows_of_pixels);

  D3D11Ref<ID3D11Device> device_;
  D3D11Ref<ID3D11DeviceContext> context_;
  D3D11Ref<ID3D11InfoQueue> info_queue_;
  D3D11Ref<ID3D11Fence> imported_fence_;
  std::uint64_t imported_fence_handle_ = 0;
  std::unique_ptr<D3D11FenceHandOff> fence_hand_off_ = std::make_unique<D3D11FenceHandOff>();
  D3D11Ref<IDXGISwapChain1> swap_chain_;
  std::unique_ptr<D3D11Recorder> recorder_;
  std::unique_ptr<D3D11RenderTarget> back_buffer_;
  std::map<std::string, std::unique_ptr<D3D11Sampler>> sampler_cache_;
  std::map<std::string, std::unique_ptr<D3D11Pipeline>> pipeline_cache_;
  bool frame_open_ = false;
  bool debug_layer_missing_ = false;
  bool owns_device_ = false;
};

// Throws the composed "D3D11 device creation failed: ..." text on failure.
std::unique_ptr<NativeRenderBackend> CreateNativeD3D11Backend(const NativeD3D11Options& options);
// Adds a reference to both; the context should be the device's immediate one.
std::unique_ptr<NativeRenderBackend> AdoptNativeD3D11Backend(ID3D11Device* device, ID3D11DeviceContext* context);
// Registers "d3d11" (hardware) and "d3d11-warp" (WARP, debug layer asked
// for) once per process.
void RegisterD3D11Backends();

// The back end's device, or null for a null pointer or another back end.
ID3D11Device* NativeD3D11Device(NativeRenderBackend* backend);

// Direct3D 11 primitive topology of a back-end topology; "unknown backend
// topology" above 3.
std::uint32_t ToD3D11Topology(std::uint32_t topology);

}  // namespace qel::native
