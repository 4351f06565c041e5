#pragma once

// Keeps the Direct3D 11 context bindings that the back-end recorders'
// PushState leaves out (render targets, viewport, scissor, vertex buffer 0,
// topology) across a draw made on the caller's behalf. Does nothing for a
// texture of another back end, and nothing off Windows.

#include "native_graphics/backend/native_render_backend.h"

#if defined(_WIN32)
#include <d3d11.h>

#include <array>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#endif

namespace qel::native {

class NativeD3D11BindingScope {
 public:
  // `target` names the device: its Direct3D 11 resource, when it has one.
  explicit NativeD3D11BindingScope(NativeBackendRenderTarget* target);
  ~NativeD3D11BindingScope();
  NativeD3D11BindingScope(const NativeD3D11BindingScope&) = delete;
  NativeD3D11BindingScope& operator=(const NativeD3D11BindingScope&) = delete;

#if defined(_WIN32)
 private:
  D3D11Ref<ID3D11DeviceContext> context_;
  std::array<D3D11Ref<ID3D11RenderTargetView>, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> targets_;
  D3D11Ref<ID3D11DepthStencilView> depth_;
  std::array<D3D11_VIEWPORT, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE> viewports_{};
  UINT viewport_count_ = 0;
  std::array<D3D11_RECT, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE> scissors_{};
  UINT scissor_count_ = 0;
  D3D11Ref<ID3D11Buffer> vertices_;
  UINT stride_ = 0;
  UINT offset_ = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
#endif
};

#if !defined(_WIN32)
inline NativeD3D11BindingScope::NativeD3D11BindingScope(NativeBackendRenderTarget*) {}
inline NativeD3D11BindingScope::~NativeD3D11BindingScope() = default;
#endif

}  // namespace qel::native
