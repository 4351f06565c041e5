#pragma once

// Raw Direct3D 12 access for the passes that need it, through the back end's
// RawAccess (null on other back ends). Code that includes this header means
// to leave the neutral interface.

#include <cstdint>
#include <functional>
#include <span>

#include "native_graphics/backend/native_render_backend.h"

struct ID3D12Device;
struct ID3D12CommandQueue;
struct ID3D12Resource;
struct ID3D12GraphicsCommandList;

namespace qel::native {

// One resource a raw pass uses: exactly one of the two pointers is set.
struct NativeD3D12RawUse {
  NativeBackendTexture* texture = nullptr;
  NativeBackendRenderTarget* target = nullptr;
  std::uint32_t state = 0;
};

// Valid only during a RecordRaw call.
class NativeD3D12RawPass {
 public:
  virtual ID3D12Device* Device() = 0;
  virtual ID3D12GraphicsCommandList* CommandList() = 0;
  virtual ID3D12CommandQueue* Queue() = 0;
  virtual void TransitionTarget(NativeBackendRenderTarget& target, std::uint32_t state) = 0;
  virtual void TransitionTexture(NativeBackendTexture& texture, std::uint32_t state) = 0;

 protected:
  ~NativeD3D12RawPass() = default;
};

// Thread safety: the thread that drives the back end; no lock.
class NativeD3D12RawAccess {
 public:
  virtual ID3D12Device* Device() = 0;
  virtual ID3D12CommandQueue* Queue() = 0;
  virtual ID3D12Resource* RenderTargetResource(NativeBackendRenderTarget& target) = 0;
  virtual ID3D12Resource* TextureResource(NativeBackendTexture& texture) = 0;
  virtual void RecordRaw(NativeBackendRecorder& recorder, std::span<const NativeD3D12RawUse> uses,
                         const std::function<void(NativeD3D12RawPass&)>& pass) = 0;

 protected:
  ~NativeD3D12RawAccess() = default;
};

}  // namespace qel::native
