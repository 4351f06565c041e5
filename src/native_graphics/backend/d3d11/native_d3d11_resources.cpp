/*
 * Wraps Direct3D 11 views that a caller already holds in the back end's texture and target
 * classes, and unwraps interface objects to the native pointers inside them. The adopting
 * functions check the back end's name before they build anything, so a wrapper is not handed to a
 * back end that cannot cast it. The accessors rely on a checked cast and return borrowed pointers.
 */
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"

#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

// The refusal text must end where a name can follow: for a back end named "other" the message
// closes with "this one is other".
void RequireD3D11Backend(const NativeRenderBackend& backend, const char* refusal) {
  if (backend.Name() != "d3d11") throw std::runtime_error(std::string(refusal) + std::string(backend.Name()));
}

}  // namespace

std::unique_ptr<NativeBackendTexture> AdoptNativeD3D11Texture(NativeRenderBackend& backend,
                                                              ID3D11ShaderResourceView* view, std::uint32_t width,
                                                              std::uint32_t height) {
  RequireD3D11Backend(backend, "a D3D11 texture can only be adopted by a D3D11 backend; this one is ");
  if (view == nullptr) throw std::runtime_error("adopting a texture needs a view");
  // Building the ComPtr from a raw pointer adds a reference, so the caller still releases its own.
  // AdoptD3D11Ref here would take over the caller's reference instead, and that release would then
  // be one too many.
  return std::make_unique<D3D11Texture>(nullptr, D3D11Ref<ID3D11ShaderResourceView>(view), width, height);
}

std::unique_ptr<NativeBackendRenderTarget> AdoptNativeD3D11RenderTarget(NativeRenderBackend& backend,
                                                                        ID3D11RenderTargetView* render_target_view,
                                                                        ID3D11DepthStencilView* depth_stencil_view,
                                                                        std::uint32_t width, std::uint32_t height) {
  RequireD3D11Backend(backend, "a D3D11 render target can only be adopted by a D3D11 backend; this one is ");
  // One view is enough: a depth-only target passes, and its render target view stays null.
  if (render_target_view == nullptr && depth_stencil_view == nullptr) {
    throw std::runtime_error("adopting a render target needs a view");
  }
  auto target = std::make_unique<D3D11RenderTarget>();
  // Assigning a raw pointer adds a reference as well. The target's resource and texture stay null,
  // so Texture() and NativeD3D11TargetTexture answer null for an adopted target.
  target->render_target_view = render_target_view;
  target->depth_stencil_view = depth_stencil_view;
  target->width = width;
  target->height = height;
  return target;
}

ID3D11Buffer* NativeD3D11Buffer(NativeBackendBuffer* buffer) {
  // The cast yields null for a null pointer and for a foreign class alike, so one test covers
  // both.
  auto* native = dynamic_cast<D3D11Buffer*>(buffer);
  return native != nullptr ? native->buffer.Get() : nullptr;
}

ID3D11SamplerState* NativeD3D11Sampler(NativeBackendSampler* sampler) {
  auto* native = dynamic_cast<D3D11Sampler*>(sampler);
  return native != nullptr ? native->sampler.Get() : nullptr;
}

ID3D11RenderTargetView* NativeD3D11RenderTargetView(NativeBackendRenderTarget* target) {
  auto* native = dynamic_cast<D3D11RenderTarget*>(target);
  return native != nullptr ? native->render_target_view.Get() : nullptr;
}

ID3D11DepthStencilView* NativeD3D11DepthStencilView(NativeBackendRenderTarget* target) {
  auto* native = dynamic_cast<D3D11RenderTarget*>(target);
  return native != nullptr ? native->depth_stencil_view.Get() : nullptr;
}

ID3D11Texture2D* NativeD3D11TargetTexture(NativeBackendRenderTarget* target) {
  auto* native = dynamic_cast<D3D11RenderTarget*>(target);
  return native != nullptr ? native->resource.Get() : nullptr;
}

ID3D11ShaderResourceView* NativeD3D11ShaderResourceView(NativeBackendTexture* texture) {
  auto* native = dynamic_cast<D3D11Texture*>(texture);
  return native != nullptr ? native->view.Get() : nullptr;
}

ID3D11Texture2D* NativeD3D11Texture(NativeBackendTexture* texture) {
  auto* native = dynamic_cast<D3D11Texture*>(texture);
  return native != nullptr ? native->resource.Get() : nullptr;
}

}  // namespace qel::native
