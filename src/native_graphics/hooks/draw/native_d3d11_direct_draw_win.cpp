/*
 * Issues draws for the hooks straight on the bridge's Direct3D 11 immediate context. The factory
 * hands out a DirectDraw that holds a reference to the bridge, and its methods fetch the device
 * and context from there on each call, so the bridge has to outlive it. State objects and
 * occlusion queries made here keep their own pointer to the same context. A caller restores the
 * targets before drawing, since the draw calls use whatever targets, viewport, shaders and state
 * are bound at that moment.
 */
#include "native_graphics/hooks/draw/native_d3d11_direct_draw_win.h"

#include <d3d11.h>
#include <wrl/client.h>

#include <utility>

#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/backend/d3d11/native_render_state_d3d11.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_clip_capture.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

class StateObject final : public NativeD3D11StateObject {
 public:
  // The device is needed during construction alone, to build the state from the six words; the
  // context is kept for the later binds.
  StateObject(ID3D11Device* device, ID3D11DeviceContext* context, const std::array<std::uint32_t, 6>& words)
      : state_(device, words), context_(context) {}
  bool UsesBlendFactor() const override { return state_.uses_blend_factor; }
  void Bind() override { state_.Bind(context_); }
  void BindWithBlendFactor(const std::array<float, 4>& factor) override {
    state_.BindWithBlendFactor(context_, factor[0], factor[1], factor[2], factor[3]);
  }
  std::optional<NativeD3D11BlendTarget> BlendTarget() const override {
    // Without a blend state there is no description to read, so the caller gets an empty result
    // rather than default values.
    if (!state_.blend_state) return std::nullopt;
    D3D11_BLEND_DESC desc{};
    state_.blend_state->GetDesc(&desc);
    // Render target 0 is the one described, matching the single colour target that
    // RestoreGuestTargets binds for the scene.
    const D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
    return NativeD3D11BlendTarget{target.BlendEnable != FALSE,
                                  static_cast<std::uint32_t>(target.SrcBlend),
                                  static_cast<std::uint32_t>(target.DestBlend),
                                  static_cast<std::uint32_t>(target.BlendOp),
                                  static_cast<std::uint32_t>(target.SrcBlendAlpha),
                                  static_cast<std::uint32_t>(target.DestBlendAlpha),
                                  static_cast<std::uint32_t>(target.BlendOpAlpha),
                                  target.RenderTargetWriteMask,
                                  state_.uses_blend_factor,
                                  state_.replicate_blend_alpha};
  }

 private:
  NativeRenderState state_;
  // Not owned: the context must outlive this object, unlike in OcclusionQuery, which shares
  // ownership.
  ID3D11DeviceContext* context_ = nullptr;
};

class OcclusionQuery final : public NativeD3D11OcclusionQuery {
 public:
  OcclusionQuery(Microsoft::WRL::ComPtr<ID3D11Query> query, std::shared_ptr<ID3D11DeviceContext> context)
      : query_(std::move(query)), context_(std::move(context)) {}
  void End() override { context_->End(query_.Get()); }
  std::optional<std::uint64_t> TryRead() override {
    UINT64 samples = 0;
    // GetData answers S_FALSE, which is a success code, while the result is pending, so the test
    // is against S_OK and not FAILED. A real error also ends up as an empty result. The flag keeps
    // a poll from flushing the context, so polling alone does not push queued commands to the GPU.
    if (context_->GetData(query_.Get(), &samples, sizeof(samples), D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK) {
      return std::nullopt;
    }
    return samples;
  }

 private:
  Microsoft::WRL::ComPtr<ID3D11Query> query_;
  // Shared ownership lets a query still be ended and read after the bridge has let go of its
  // context.
  std::shared_ptr<ID3D11DeviceContext> context_;
};

class DirectDraw final : public NativeD3D11DirectDraw {
 public:
  explicit DirectDraw(Bridge& bridge) : bridge_(bridge) {}

  std::unique_ptr<NativeD3D11StateObject> CreateRenderState(const std::array<std::uint32_t, 6>& words) override {
    return std::make_unique<StateObject>(bridge_.d3d11_device.get(), bridge_.d3d11_context.get(), words);
  }
  void RestoreGuestTargets() override {
    const NativeGuestTargetState state = GuestTargetStateLocked(bridge_);
    // Inside the open native scene, with no guest target active, the draw
    // goes where the recorded draws go: the scene's colour and depth.
    const NativeFullScene* scene = state.current_scope == 0 ? OpenFullSceneLocked(bridge_) : nullptr;
    // Stays null when a guest scope is current, when no scene is open or when the scene's target
    // has no view; the three cases all fall back to the guest targets below.
    ID3D11RenderTargetView* colour =
        scene != nullptr ? NativeD3D11RenderTargetView(scene->render_surface.target.get()) : nullptr;
    if (colour == nullptr) {
      RestoreGuestTargetsLocked(state);
      return;
    }
    // The scene's targets are bound here directly, so this path advances the epoch itself. From
    // here on scene cannot be null, because a colour view came out of it.
    ++bridge_.bound_state_epoch;
    // A null depth view is valid for OMSetRenderTargets and means drawing without a depth buffer.
    ID3D11DepthStencilView* depth = NativeD3D11DepthStencilView(scene->depth_target.target.get());
    bridge_.d3d11_context->OMSetRenderTargets(1, &colour, depth);
  }
  void ApplyViewport(const NativeViewport& viewport) override {
    ApplyNativeViewport(viewport, bridge_.d3d11_context.get());
  }
  void BindShaderSet(ShaderBindings& set) override { set.BindToContext(bridge_.d3d11_context.get()); }
  void BindShaderConstants(ShaderBindings& set) override {
    set.BindConstantBuffersToContext(bridge_.d3d11_context.get());
  }
  void DrawTriangles(const NativeIndexedMesh& mesh, std::uint32_t first, std::uint32_t count,
                     std::int32_t base) override {
    mesh.DrawTrianglesOnContext(*bridge_.d3d11_context, first, count, base);
  }
  void DrawLines(const NativeIndexedMesh& mesh, std::uint32_t first, std::uint32_t count, std::int32_t base) override {
    mesh.DrawLinesOnContext(*bridge_.d3d11_context, first, count, base);
  }
  std::shared_ptr<NativeD3D11OcclusionQuery> BeginOcclusionQuery() override {
    D3D11_QUERY_DESC desc{};
    desc.Query = D3D11_QUERY_OCCLUSION;
    Microsoft::WRL::ComPtr<ID3D11Query> query;
    // On failure nothing has begun on the context, so a null result needs no matching End.
    if (FAILED(bridge_.d3d11_device->CreateQuery(&desc, &query)) || !query) return nullptr;
    // The query counts samples from this point until End is called on the returned object; TryRead
    // has a result to fetch after that.
    bridge_.d3d11_context->Begin(query.Get());
    return std::make_shared<OcclusionQuery>(std::move(query), bridge_.d3d11_context);
  }
  std::vector<std::array<float, 4>> CaptureClipPositions(const NativeIndexedMesh& mesh, const ShaderBindings& vertex,
                                                         std::uint32_t first, std::uint32_t count,
                                                         std::int32_t base) override {
    // The qualified name is required: unqualified, the call would find this member function, which
    // hides the free function of the same name.
    return qel::native::CaptureClipPositions(mesh, *bridge_.d3d11_context, vertex.Shader(), first, count, base);
  }
  // Reports the view's format and the texture's own format separately, because a typeless texture
  // can be read through a typed view. Size and mip count come from the texture, so a view that
  // starts at a lower mip still reports the full size.
  std::optional<NativeD3D11TextureDescription> DescribeTexture(NativeBackendTexture& texture) override {
    ID3D11ShaderResourceView* view = NativeD3D11ShaderResourceView(&texture);
    if (view == nullptr) return std::nullopt;
    D3D11_SHADER_RESOURCE_VIEW_DESC view_desc{};
    view->GetDesc(&view_desc);
    Microsoft::WRL::ComPtr<ID3D11Resource> resource;
    view->GetResource(&resource);
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture_2d;
    // Buffers and 1D or 3D textures fail the cast and give an empty result.
    if (!resource || FAILED(resource.As(&texture_2d))) return std::nullopt;
    D3D11_TEXTURE2D_DESC desc{};
    texture_2d->GetDesc(&desc);
    return NativeD3D11TextureDescription{static_cast<std::uint32_t>(view_desc.Format),
                                         static_cast<std::uint32_t>(desc.Format), desc.Width, desc.Height,
                                         desc.MipLevels};
  }

 private:
  Bridge& bridge_;
};

}  // namespace

std::unique_ptr<NativeD3D11DirectDraw> MakeNativeD3D11DirectDraw(Bridge& bridge) {
  // Both are checked once here because the DirectDraw methods dereference them without a test.
  if (!bridge.d3d11_device || !bridge.d3d11_context) return nullptr;
  return std::make_unique<DirectDraw>(bridge);
}

}  // namespace qel::native
