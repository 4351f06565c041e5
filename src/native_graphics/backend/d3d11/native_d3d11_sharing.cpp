// Cross-device hand-off of the Direct3D 11 back end: shared textures and
// fences through NT handles. The open and create slots answer null or false
// on failure; a signal that cannot be queued throws, so that no consumer
// waits on a value that never comes.

#include <d3d11_1.h>
#include <d3d11_4.h>
#include <dxgi1_2.h>

#include <stdexcept>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"

namespace qel::native {

std::unique_ptr<NativeBackendSharedSurface> D3D11Backend::CreateSharedSurface(const NativeBackendTextureDesc& desc) {
  auto surface = std::make_unique<D3D11SharedSurface>();
  surface->width = desc.width;
  surface->height = desc.height;
  surface->format = desc.format;
  D3D11_TEXTURE2D_DESC native{};
  native.Width = desc.width;
  native.Height = desc.height;
  native.MipLevels = 1;
  native.ArraySize = 1;
  native.Format = static_cast<DXGI_FORMAT>(desc.format);
  native.SampleDesc.Count = 1;
  native.Usage = D3D11_USAGE_DEFAULT;
  native.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  native.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  if (FAILED(device_->CreateTexture2D(&native, nullptr, &surface->texture))) return nullptr;
  D3D11Ref<IDXGIResource1> resource;
  if (FAILED(surface->texture.As(&resource)) ||
      FAILED(resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr,
                                          &surface->texture_handle))) {
    surface->texture_handle = nullptr;
    return nullptr;
  }
  // The surface's destructor closes whichever handles were made.
  D3D11Ref<ID3D11Device5> device5;
  if (FAILED(device_.As(&device5)) ||
      FAILED(device5->CreateFence(0, D3D11_FENCE_FLAG_SHARED, IID_PPV_ARGS(&surface->fence))) ||
      FAILED(surface->fence->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &surface->fence_handle))) {
    surface->fence_handle = nullptr;
    return nullptr;
  }
  return surface;
}

std::uint64_t D3D11Backend::SignalSharedSurface(NativeBackendSharedSurface& surface) {
  auto* native = dynamic_cast<D3D11SharedSurface*>(&surface);
  D3D11Ref<ID3D11DeviceContext4> context4;
  if (native == nullptr || !native->fence || FAILED(context_.As(&context4)) ||
      FAILED(context4->Signal(native->fence.Get(), native->fence_value + 1))) {
    throw std::runtime_error("D3D11 shared surface signal failed");
  }
  native->fence_value += 1;
  return native->fence_value;
}

std::unique_ptr<NativeBackendTexture> D3D11Backend::OpenSharedTexture(NativeSharedHandle handle,
                                                                      const NativeBackendTextureDesc& desc) {
  if (handle == nullptr) return nullptr;
  D3D11Ref<ID3D11Device1> device1;
  D3D11Ref<ID3D11Texture2D> texture;
  D3D11Ref<ID3D11ShaderResourceView> view;
  if (FAILED(device_.As(&device1)) || FAILED(device1->OpenSharedResource1(handle, IID_PPV_ARGS(&texture))) ||
      FAILED(device_->CreateShaderResourceView(texture.Get(), nullptr, &view))) {
    return nullptr;
  }
  return std::make_unique<D3D11Texture>(std::move(texture), std::move(view), desc.width, desc.height);
}

HRESULT D3D11FenceHandOff::OpenSharedFence(ID3D11Device& device, HANDLE handle, ID3D11Fence** fence) {
  D3D11Ref<ID3D11Device5> device5;
  const HRESULT queried = device.QueryInterface(IID_PPV_ARGS(&device5));
  if (FAILED(queried)) return queried;
  return device5->OpenSharedFence(handle, IID_PPV_ARGS(fence));
}

HRESULT D3D11FenceHandOff::QueueWait(ID3D11DeviceContext& context, ID3D11Fence& fence, std::uint64_t value) {
  D3D11Ref<ID3D11DeviceContext4> context4;
  const HRESULT queried = context.QueryInterface(IID_PPV_ARGS(&context4));
  if (FAILED(queried)) return queried;
  return context4->Wait(&fence, value);
}

bool D3D11Backend::ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) {
  if (handle == nullptr) return false;
  const auto handle_value = reinterpret_cast<std::uint64_t>(handle);
  if (!imported_fence_ || handle_value != imported_fence_handle_) {
    // A failed re-import keeps the fence held so far.
    D3D11Ref<ID3D11Fence> fence;
    if (FAILED(fence_hand_off_->OpenSharedFence(*device_.Get(), handle, fence.GetAddressOf())) || !fence) return false;
    imported_fence_ = std::move(fence);
    imported_fence_handle_ = handle_value;
  }
  // A wait that was not queued leaves the consumer unordered against the
  // producer: that is a failed import, not a success.
  return SUCCEEDED(fence_hand_off_->QueueWait(*context_.Get(), *imported_fence_.Get(), value));
}

}  // namespace qel::native
