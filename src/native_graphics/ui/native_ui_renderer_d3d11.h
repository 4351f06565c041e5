#pragma once

// The GPU side of the UI overlay drawn directly with Direct3D 11 on the
// frame hand-off's device and immediate context. Shares the UI shader and
// every portable check with the back-end renderer; each command is checked
// against the uploaded batch and the bound views before the context is
// touched. Windows only.

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "native_graphics/ui/native_ui_renderer.h"

namespace qel::native {

// One reference each.
struct NativeUiTexture {
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view;
  Microsoft::WRL::ComPtr<ID3D11SamplerState> sampler;
};

using NativeD3D11UiDrawCommand = NativeUiDrawCommandOf<NativeUiTexture>;

class NativeUiRenderer final {
 public:
  // Compiles the UI shader and creates the device objects; failures throw.
  explicit NativeUiRenderer(ID3D11Device* device);
  NativeUiRenderer(const NativeUiRenderer&) = delete;
  NativeUiRenderer& operator=(const NativeUiRenderer&) = delete;

  NativeUiTexture CreateTexture(ID3D11Device* device, std::uint32_t width, std::uint32_t height, NativeByteSpan pixels,
                                bool linear, bool repeat);
  // The renderer's device and an immediate context, else "native UI context
  // mismatch".
  void CheckContext(ID3D11DeviceContext& context) const;
  // Replaces the current batch; a refused batch leaves it empty.
  std::uint32_t UploadBatch(ID3D11DeviceContext& context, std::span<const NativeUiVertex> vertices,
                            std::span<const std::uint16_t> indices);
  // Clears the context's whole state before drawing.
  void Draw(ID3D11DeviceContext& context, ID3D11RenderTargetView& target, std::int32_t target_width,
            std::int32_t target_height, float coordinate_width, float coordinate_height,
            const NativeD3D11UiDrawCommand& command);

  ID3D11Device* Device() const { return device_.Get(); }
  std::uint32_t VertexCount() const { return vertex_count_; }
  std::span<const std::uint16_t> Indices() const { return indices_; }
  ID3D11Buffer* VertexBuffer() const { return vertex_buffer_.Get(); }
  ID3D11Buffer* IndexBuffer() const { return index_buffer_.Get(); }
  std::uint32_t VertexCapacity() const { return vertex_capacity_; }
  std::uint32_t IndexCapacity() const { return index_capacity_; }

 private:
  const NativeUiTexture& CheckedTexture(ID3D11RenderTargetView& target, std::int32_t target_width,
                                        std::int32_t target_height, const NativeD3D11UiDrawCommand& command) const;
  void Upload(ID3D11DeviceContext& context, Microsoft::WRL::ComPtr<ID3D11Buffer>& buffer, std::uint32_t& capacity,
              UINT bind, NativeByteSpan bytes);

  // Declared in creation order; released in reverse, the device last.
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  // The two stages with their binding sets; the vertex set owns the
  // Projection buffer and uploads it only when the transform changes.
  std::unique_ptr<ShaderBindings> vertex_;
  std::unique_ptr<ShaderBindings> pixel_;
  Microsoft::WRL::ComPtr<ID3D11InputLayout> input_layout_;
  Microsoft::WRL::ComPtr<ID3D11Buffer> vertex_buffer_;
  Microsoft::WRL::ComPtr<ID3D11Buffer> index_buffer_;
  Microsoft::WRL::ComPtr<ID3D11BlendState> blend_state_;
  Microsoft::WRL::ComPtr<ID3D11RasterizerState> rasterizer_;
  NativeUiTexture white_texture_;
  std::uint32_t vertex_capacity_ = 0;
  std::uint32_t index_capacity_ = 0;
  std::uint32_t vertex_count_ = 0;
  std::vector<std::uint16_t> indices_;
};

}  // namespace qel::native
