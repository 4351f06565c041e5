/*
 * Draws UI passes straight on a Direct3D 11 immediate context, into whichever render target the
 * caller had bound when Begin ran. Begin holds a reference to that view until End, so rebinding
 * the context in between does not change where the draws go. Within a pass, BeginBatch uploads the
 * geometry, Draw needs that open batch, and EndBatch empties it. Calls out of this order throw,
 * except End, which closes whatever is open.
 */
#include "native_graphics/ui/native_immediate_drawer.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace qel::native {
namespace {

// The owner pointer is only compared with the address of renderer_, never followed.
class Texture final : public kuv::ui::ImmediateTexture {
 public:
  Texture(std::uint32_t width, std::uint32_t height, NativeUiTexture texture, const NativeUiRenderer& owner)
      : ImmediateTexture(width, height), payload(std::move(texture)), renderer(&owner) {}

  NativeUiTexture payload;
  // A texture of another drawer may live on another device.
  const NativeUiRenderer* renderer;
};

}  // namespace

NativeImmediateDrawer::NativeImmediateDrawer(ID3D11Device& device, ID3D11DeviceContext& context)
    : device_(&device), context_(&context), renderer_(&device) {
  Microsoft::WRL::ComPtr<ID3D11Device> owner;
  // GetDevice adds a reference, which the ComPtr releases. A deferred context reports the same
  // device, so the type has to be tested too.
  context.GetDevice(&owner);
  if (owner.Get() != &device || context.GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE) {
    throw std::runtime_error("native immediate drawer context mismatch");
  }
}

NativeImmediateDrawer::~NativeImmediateDrawer() = default;

std::unique_ptr<kuv::ui::ImmediateTexture> NativeImmediateDrawer::CreateTexture(
    std::uint32_t width, std::uint32_t height, kuv::ui::ImmediateTextureFilter filter, bool repeat,
    const std::uint8_t* pixels) {
  // Refuses null pixels and sizes out of range before the span below is formed.
  const bool linear = NativeUiTextureRequestIsLinear(width, height, filter, pixels);
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  NativeUiTexture payload = renderer_.CreateTexture(device_.Get(), width, height, {pixels, size}, linear, repeat);
  return std::make_unique<Texture>(width, height, std::move(payload), renderer_);
}

void NativeImmediateDrawer::Begin(kuv::ui::UIDrawContext& context, float coordinate_width, float coordinate_height) {
  if (draw_context()) throw std::runtime_error("native UI Begin nested");
  CheckNativeUiCoordinateSpace(context, coordinate_width, coordinate_height);
  // Cleared first, so a Begin that throws for lack of a bound target leaves no view from before.
  // OMGetRenderTargets returns the view with a reference added.
  target_.Reset();
  context_->OMGetRenderTargets(1, &target_, nullptr);
  if (!target_) throw std::runtime_error("native UI has no bound target");
  batch_open_ = false;
  ImmediateDrawer::Begin(context, coordinate_width, coordinate_height);
}

void NativeImmediateDrawer::BeginBatch(const kuv::ui::ImmediateDrawBatch& batch) {
  if (!draw_context() || batch_open_) throw std::runtime_error("native UI batch lifecycle violation");
  const std::vector<NativeUiVertex> vertices = NativeUiBatchVertices(batch);
  renderer_.UploadBatch(*context_.Get(), vertices, NativeUiBatchIndices(batch));
  // Set only after the upload, so a batch that throws stays closed and Draw keeps refusing.
  batch_open_ = true;
}

void NativeImmediateDrawer::Draw(const kuv::ui::ImmediateDraw& draw) {
  if (!draw_context() || !batch_open_) throw std::runtime_error("native UI draw outside batch");
  CheckNativeUiDraw(draw);
  const NativeUiTexture* payload = nullptr;
  if (draw.texture) {
    const auto* texture = dynamic_cast<const Texture*>(draw.texture);
    if (!texture || texture->renderer != &renderer_) {
      throw std::runtime_error("native UI received a foreign SDK texture");
    }
    // Points into the caller's texture object, which must therefore live until this call returns.
    payload = &texture->payload;
  }
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!ScissorToRenderTarget(draw, left, top, width, height)) return;
  const NativeD3D11UiDrawCommand command = NativeUiDrawCommandFor(draw, left, top, width, height, payload);
  // A render-target view does not report its width or height, so the size comes from the draw
  // context.
  renderer_.Draw(*context_.Get(), *target_.Get(), static_cast<std::int32_t>(draw_context()->width()),
                 static_cast<std::int32_t>(draw_context()->height()), coordinate_width(), coordinate_height(),
                 command);
}

void NativeImmediateDrawer::EndBatch() {
  if (!draw_context() || !batch_open_) throw std::runtime_error("native UI batch end without begin");
  batch_open_ = false;
  renderer_.UploadBatch(*context_.Get(), {}, {});
}

void NativeImmediateDrawer::End() {
  batch_open_ = false;
  // A reference kept past the pass would hold the target's resource alive.
  target_.Reset();
  ImmediateDrawer::End();
}

}  // namespace qel::native
