#pragma once

// Shared textures, shared fences and shared surfaces of the Direct3D 12 back
// end, and raw access: caller-written Direct3D 12 commands recorded into the
// open frame with the back end still tracking resource states around them.

#include "native_graphics/backend/d3d12/native_d3d12_raw_access.h"
#include "native_graphics/backend/native_render_backend.h"

#include <windows.h>

#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace qel::native {

class D3D12Backend;
struct TrackedResource;

// A render-target texture and a fence, both shared through NT handles that
// the surface owns.
class D3D12SharedSurface final : public NativeBackendSharedSurface {
 public:
  D3D12SharedSurface(std::shared_ptr<TrackedResource> tracked, Microsoft::WRL::ComPtr<ID3D12Fence> fence,
                     HANDLE texture_handle, HANDLE fence_handle, std::uint32_t width, std::uint32_t height,
                     std::uint32_t format);
  ~D3D12SharedSurface() override;
  D3D12SharedSurface(const D3D12SharedSurface&) = delete;
  D3D12SharedSurface& operator=(const D3D12SharedSurface&) = delete;

  NativeSharedHandle TextureHandle() const override { return texture_handle_; }
  NativeSharedHandle FenceHandle() const override { return fence_handle_; }
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  std::uint32_t Format() const override { return format_; }
  std::uint64_t FenceValue() const override { return fence_value_; }

  const TrackedResource& Tracked() const { return *tracked_; }
  ID3D12Resource* Resource() const;
  ID3D12Fence* Fence() const { return fence_.Get(); }
  void SetFenceValue(std::uint64_t value) { fence_value_ = value; }

 private:
  std::shared_ptr<TrackedResource> tracked_;
  Microsoft::WRL::ComPtr<ID3D12Fence> fence_;
  HANDLE texture_handle_ = nullptr;
  HANDLE fence_handle_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t format_ = 0;
  std::uint64_t fence_value_ = 0;
};

// CompareObjectHandles when the system has it (looked up at run time: older
// systems and Wine may lack it); otherwise null.
using NativeCompareObjectHandles = BOOL(WINAPI*)(HANDLE, HANDLE);
NativeCompareObjectHandles NativeCompareObjectHandlesFunction();

class D3D12Sharing {
 public:
  explicit D3D12Sharing(D3D12Backend& backend);
  ~D3D12Sharing();
  D3D12Sharing(const D3D12Sharing&) = delete;
  D3D12Sharing& operator=(const D3D12Sharing&) = delete;

  // Null, false or null on failure; never throw for a failed open or create.
  std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle handle,
                                                          const NativeBackendTextureDesc& desc);
  bool ImportSharedFence(NativeSharedHandle handle, std::uint64_t value);
  std::unique_ptr<NativeBackendSharedSurface> CreateSharedSurface(const NativeBackendTextureDesc& desc);
  // Throws "D3D12 shared surface signal failed" and keeps the value.
  std::uint64_t SignalSharedSurface(NativeBackendSharedSurface& surface);

  ID3D12Resource* RenderTargetResource(NativeBackendRenderTarget& target);
  ID3D12Resource* TextureResource(NativeBackendTexture& texture);
  void RecordRaw(NativeBackendRecorder& recorder, std::span<const NativeD3D12RawUse> uses,
                 const std::function<void(NativeD3D12RawPass&)>& pass);

  // ", awaiting shared fence <v> which has reached <c>", or empty.
  std::string SharedFenceWaitText() const;
  // Teardown: closes the imported shared fence's handle.
  void CloseFenceHandle();

  ID3D12Fence* ImportedFence() const { return imported_fence_.Get(); }
  std::uint64_t ImportedFenceValue() const { return imported_value_; }

 private:
  bool RefersToImportedFence(HANDLE handle) const;

  D3D12Backend& backend_;
  Microsoft::WRL::ComPtr<ID3D12Fence> imported_fence_;
  // A duplicate of the handle the fence was opened from; owned.
  HANDLE imported_handle_ = nullptr;
  std::uint64_t imported_value_ = 0;
  NativeCompareObjectHandles compare_handles_ = nullptr;
};

}  // namespace qel::native
